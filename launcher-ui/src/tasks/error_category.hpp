// The category number (0 to 9) the view shows for a core error.
#pragma once

#include "error.hpp"

#include <cstdint>

namespace launcher_ui {

// 0 network, 1 HTTP status, 2 disk space, 3 file or process in the way, 4 corrupt download,
// 5 bad or untrusted metadata, 6 metadata out of date, 7 apply, 8 finalize, 9 everything else.
// Never fails.
std::uint8_t error_category(const launcher_core::CoreError& error);

}  // namespace launcher_ui
