/*
 * Scales the design size to a display and centres it.
 */
#include "app/window_scale.hpp"

#include <cmath>

namespace launcher_ui {

float window_scale(std::optional<DisplayBounds> display) {
    if (!display) return 1.0F;
    // 1366 x 768: min(1334/1024 = 1.30, 712/768 = 0.927) gives 0.927; `fmin` returns the other
    // operand when one is NaN.
    const float fit = std::fmin((display->width - 32.0F) / kDesignWidth, (display->height - 56.0F) / kDesignHeight);
    return std::fmin(std::fmax(fit, 0.5F), 1.0F);
}

DisplayBounds launcher_window_bounds(std::optional<DisplayBounds> display) {
    const float scale = window_scale(display);
    DisplayBounds bounds{0.0F, 0.0F, kDesignWidth * scale, kDesignHeight * scale};
    if (display) {
        // A 1920-wide display at x 0 with a 1024-wide window gives x = 448.
        bounds.x = display->x + (display->width - bounds.width) / 2.0F;
        bounds.y = display->y + (display->height - bounds.height) / 2.0F;
    }
    return bounds;
}

}  // namespace launcher_ui
