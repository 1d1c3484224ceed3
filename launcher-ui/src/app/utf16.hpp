// UTF-8 to UTF-16, for the window titles the desktop compares in UTF-16 code units.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher_ui {

// None when `text` is not well-formed UTF-8.
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

}  // namespace launcher_ui
