// The upload body of a crash bundle: its files read without following a link and within their
// caps, as one multipart/form-data body.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_core {

namespace platform {
class OpenFolder;
}

// Limits of the upload body and its parts.
inline constexpr std::uint64_t kCrashMetaCap = 65536;
inline constexpr std::uint64_t kCrashDumpCap = 3145728;
inline constexpr std::uint64_t kCrashLogTailCap = 131072;
inline constexpr std::uint64_t kCrashPayloadCap = 4194304;

// The whole file, or "stat {path}: {error}", "read {path}: {error}" or
// "{path} exceeds cap ({size} > {cap})".
std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap);

// `read_file_capped` of the file `name` of an open bundle, looked up in that folder only (the
// texts name the bundle's path and `name`). A link there, or a file with other names, is not
// read ("read ...": the open's error).
std::expected<std::string, std::string> read_bundle_file(const platform::OpenFolder& bundle, std::string_view name,
                                                         std::uint64_t cap);

struct CrashMultipart {
    std::string boundary;  // "----ZokaCrashReport" and 16 lower-case hex digits
    std::string body;
};

// The upload body of a bundle: "meta" (required JSON), "minidump" (only a "crash.dmp" that
// starts with "MDMP"), "game_tail" and "fairy_tail" (readable UTF-8 logs within their cap).
// Failure: why the bundle is unreadable (a missing or oversized meta.json or crash.dmp, meta.json
// that is not JSON, a body over 4 MiB).
// The bundle folder is opened without following a link there ("open {bundle}: {error}" when it
// cannot be), and every file is looked up in that open folder only: a bundle swapped for a link
// after it was listed is not read through the link. A file with more than one name is treated
// like a link: a "meta.json" like that makes the bundle unreadable, an optional part is left out.
std::expected<CrashMultipart, std::string> build_crash_multipart(const std::filesystem::path& bundle);
std::expected<CrashMultipart, std::string> build_crash_multipart(const platform::OpenFolder& bundle);

}  // namespace launcher_core
