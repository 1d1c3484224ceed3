// The verified-files cache (state/verified_files.json): for each installed file that was last
// hashed and found equal to the release, or last written by an apply, its digests, size and
// last-write time. Planning trusts an entry only while the file's size and last-write time are
// unchanged, so a check of an untouched install hashes nothing.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"
#include "update/recover_and_load.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {

// The cache key of an installed file: mount_dir "/" path with 'A'-'Z' lower-cased.
std::string verified_files_key(std::string_view mount_dir, std::string_view path);

// The most bytes `verified_files.json` is read for: an entry for each installed file (a key, a
// size, a time and two digests), about as long as that file's entry in the installed state.
inline constexpr std::uint64_t kVerifiedFilesMaxBytes = kActiveStateMaxBytes;

// The cache of `install_root`. A file that is missing, unreadable (longer than
// `kVerifiedFilesMaxBytes` included, and whatever stops its name being looked at), unparsable or
// of another schema_version gives an empty cache with schema_version 1; it never fails.
VerifiedFileRecord load_verified_files(const std::filesystem::path& install_root);

// Pieces of a large cache text read on different threads hold about this many bytes.
inline constexpr std::size_t kVerifiedFilesPieceBytes = std::size_t{1} << 20;

// Reads the text of a cache file as `VerifiedFileRecord::from_json` does, with the same record
// or the same error. A text in the form `save_verified_files` writes is read in pieces of about
// `piece_bytes` on several threads: a large install's cache takes most of a check's time.
Result<VerifiedFileRecord> read_verified_files(std::string_view text,
                                               std::size_t piece_bytes = kVerifiedFilesPieceBytes);

// Writes `record` (schema_version set to 1) as pretty JSON, atomically, creating the state
// folder when missing. Failure: CoreError::Json, or the error of write_file_atomic (the old
// file then stays as it was).
Result<void> save_verified_files(const std::filesystem::path& install_root, const VerifiedFileRecord& record);

// A last-write time as the cache stores it: seconds from 1970-01-01 UTC toward zero (negative
// before) and the remaining nanoseconds counted away from 1970 (1.5 s before 1970 is -1 and
// 500000000). Only compared for equality.
struct UnixFileTime {
    std::int64_t mtime_secs = 0;
    std::uint32_t mtime_nanos = 0;

    bool operator==(const UnixFileTime&) const = default;
};

// Converts a last-write time in 100-nanosecond units since 1601-01-01 UTC.
UnixFileTime filetime_to_unix(std::uint64_t file_time);

// The entry for a file that has just been written and verified: the digests and size given and
// the file's current last-write time; none when its attributes cannot be read (links followed)
// or its size is not `size`.
std::optional<VerifiedFileEntry> verified_entry_for(const std::filesystem::path& path, std::uint64_t size,
                                                    std::string_view blake3, std::string_view sha256);

}  // namespace launcher_core
