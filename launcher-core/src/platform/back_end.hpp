// What the shared part of the platform layer asks of each system's back end, and the helpers
// both back ends use. Not for use outside platform/.
#pragma once

#include "platform/fs.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher_core::platform {

// The replacing move itself, after the test seam of `replace_file` has had its say.
std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability);

// The folder sync itself, after the test seam of `sync_folder` has had its say.
std::error_code sync_folder_native(const std::filesystem::path& folder);

// The Windows code of a generic (errno) condition, for both back ends' `windows_error_code`:
// EACCES and EPERM are 5, EBUSY and ETXTBSY 32, EAGAIN 33; none for any other value.
std::optional<std::uint32_t> windows_code_of_errno(int value);

// Fills `out` from the system's random source, after the test seam of `random_bytes` has had its
// say.
std::error_code random_bytes_native(std::span<std::uint8_t> out);

// Appends `text` to a URI's path: ASCII letters, digits, "-._~" and the bytes of `also_plain`
// as they are, every other byte as %XX (upper-case hex).
void append_uri_path(std::string& out, std::string_view text, std::string_view also_plain);

}  // namespace launcher_core::platform
