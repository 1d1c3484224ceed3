// Which file or folder a path names, as a value: two paths with equal identities reach the same
// object, whatever links or junctions lie between them (Windows: volume serial and file index).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher_core::platform {

struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    auto operator<=>(const FileIdentity&) const = default;
};

// The identity of what `path` names, following links. Errors are the operating system's.
std::expected<FileIdentity, std::error_code> file_identity(const std::filesystem::path& path);

}  // namespace launcher_core::platform
