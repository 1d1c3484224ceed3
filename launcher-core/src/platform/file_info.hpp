// What the core reads of a file's attributes: size, kind and last-write time, links followed or
// not.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace launcher_core::platform {

// 100-nanosecond units from 1601-01-01 00:00:00 UTC to 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000;

struct FileInfo {
    std::uint64_t size = 0;
    bool is_directory = false;
    // Last-write time in 100-nanosecond units since 1601-01-01 UTC (the Windows file time).
    // Here it is st_mtim cut to 100 ns, so two reads of an unchanged file give the same value;
    // times before 1601 read as 0.
    std::uint64_t last_write_time = 0;
    // The entry is a link: a junction, symbolic link or other name surrogate (only `entry_info` reports
    // one; the other fields then describe the link itself).
    bool is_reparse_point = false;
};

// The attributes of `path`, following links. Errors are the operating system's.
std::expected<FileInfo, std::error_code> file_info(const std::filesystem::path& path);

// The attributes of the entry `path` names itself: a link at its last component is reported as
// a reparse point, not followed. Errors are the operating system's.
std::expected<FileInfo, std::error_code> entry_info(const std::filesystem::path& path);

}  // namespace launcher_core::platform
