// What the shared part of the platform layer asks of each system's back end, and the helpers
// both back ends use. Not for use outside platform/.
#pragma once

#include "platform/fs.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace launcher_core::platform {

// The replacing move itself, after the test seam of `replace_file` has had its say.
std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability);

// The move itself, after the test seam of `move_without_replacing` has had its say.
std::error_code move_without_replacing_native(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// The hard link itself, after the test seam of `create_hard_link` has had its say.
std::error_code create_hard_link_native(const std::filesystem::path& existing, const std::filesystem::path& link);

// The folder sync itself, after the test seam of `sync_folder` has had its say.
std::error_code sync_folder_native(const std::filesystem::path& folder);

// The final form itself, after the test seam of `final_path` has had its say.
std::expected<std::filesystem::path, std::error_code> final_path_native(const std::filesystem::path& path,
                                                                        VolumeName volume);

// What each back end keeps open for one held install root (platform/folder_guard.hpp).
struct NativeGuard;
std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(const std::filesystem::path& root);
// The answer of `FolderGuard::volume_holds_junctions` itself, after its test seam has had its say.
std::expected<bool, std::error_code> native_guard_holds_junctions(const NativeGuard& guard);

// A path below a held install root: the guard and the path relative to its root (lexically
// normal, never empty, never starting with "..").
struct GuardedPath {
    std::shared_ptr<NativeGuard> native;
    std::filesystem::path rel;
};
// The held root `path` lies below, if any, after the test seam of guarded calls has seen the
// path; an error (`folder_link_error`) when it names a place below a held root in a form that
// cannot be brought back to the root's (platform/folder_guard.hpp). The root itself is no path
// below it. Every writing call of the back ends asks this first.
std::expected<std::optional<GuardedPath>, std::error_code> guarded_path(const std::filesystem::path& path);

// Shows a call that acts through a folder already open to the test seam of guarded calls, as
// every call by path below a held root is shown, so that a test can swap a folder at that moment.
inline void show_to_guard_seam(const std::filesystem::path& path) { (void)guarded_path(path); }

// `path` without a prefix that only changes how the system parses it: on Windows the "\\?\"
// prefix ("\\?\UNC\server" becomes "\\server"); the path unchanged elsewhere.
std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path);

// Whether two components of paths name the same entry by their text: the same bytes on POSIX
// systems; on Windows the same text once letter case is set aside, as the file system takes it.
bool same_component_name(const std::filesystem::path& a, const std::filesystem::path& b);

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
