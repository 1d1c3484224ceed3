// The two embedded font families: "Charm" (the brand title) and "Be Vietnam Pro" (all other
// text), registered from the program's static data without copying.
#pragma once

#include <QString>

#include <optional>

namespace launcher_ui {

inline constexpr const char* kDisplayFontFamily = "Charm";
inline constexpr const char* kBodyFontFamily = "Be Vietnam Pro";

// Registers both fonts with the application's font database, Charm first. Returns the error
// text when either cannot be registered (the caller logs it and goes on).
std::optional<QString> register_embedded_fonts();

}  // namespace launcher_ui
