// The launcher window's scale and place: the 1024 x 768 design shrunk to fit the primary
// display (never below half size, never enlarged) and centred on it.
#pragma once

#include <optional>

namespace launcher_ui {

inline constexpr float kDesignWidth = 1024.0F;
inline constexpr float kDesignHeight = 768.0F;

// A display's full bounds in logical pixels.
struct DisplayBounds {
    float x = 0.0F;
    float y = 0.0F;
    float width = 0.0F;
    float height = 0.0F;
};

// min(max(min((W - 32) / 1024, (H - 56) / 768), 0.5), 1.0); a quotient that is not a number
// is ignored. Without a display: 1.0.
float window_scale(std::optional<DisplayBounds> display);

// The window's bounds: 1024·s by 768·s centred on the display, at 0,0 without one.
DisplayBounds launcher_window_bounds(std::optional<DisplayBounds> display);

}  // namespace launcher_ui
