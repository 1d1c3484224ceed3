// Crash reports of the game client: finding its crash bundles, uploading each one to the crash
// server as a multipart/form-data POST, marking it sent or abandoned, counting failed attempts
// and keeping the crash folders small.
//
// A bundle is a direct sub-folder of a crash folder ("CrashReports" of the client's folder, and
// of the ZOKA folder in the local application data). Names order bundles: the smallest names
// are the oldest. A name ending ".writing" is a bundle the client is still writing. The
// launcher writes three markers into a bundle: ".attempts" (failed uploads so far), ".sent"
// (the server's reply) and ".abandoned" (why it was given up). An entry of a crash folder that
// is a link is never a bundle, and removing a bundle never follows a link inside it. Nor is a
// file of a bundle read through a link: each is opened without following one and read through
// that handle only, so a linked "meta.json" leaves the bundle unreadable (it is abandoned) and a
// linked dump or log tail is left out.
#pragma once

// A standard header first: Asio chooses aligned_alloc or operator new for its coroutine frames
// by what the standard library has defined when Asio is first seen, and every file must agree.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// The counts of one sweep.
struct CrashSweepSummary {
    std::uint64_t attempted = 0;  // uploads begun (fewer than 5 recorded attempts), unreadable bundles included
    std::uint64_t uploaded = 0;   // accepted by the server (2xx)
    std::uint64_t deferred = 0;   // left pending for a later sweep
    std::uint64_t abandoned = 0;  // marked ".abandoned" in this sweep

    bool operator==(const CrashSweepSummary&) const = default;
};

// Limits of the crash upload.
inline constexpr std::uint64_t kCrashMetaCap = 65536;
inline constexpr std::uint64_t kCrashDumpCap = 3145728;
inline constexpr std::uint64_t kCrashLogTailCap = 131072;
inline constexpr std::uint64_t kCrashPayloadCap = 4194304;
// The part of a success reply kept in ".sent"; a longer reply counts as unreadable.
inline constexpr std::size_t kCrashReplyCap = 65536;
inline constexpr std::uint32_t kCrashMaxAttempts = 5;
inline constexpr std::size_t kCrashBundlesKept = 20;

// How the sweep talks to the crash server. The defaults are the launcher's; tests shorten the
// time-outs and add their own certificate authority.
struct CrashUploadSettings {
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds request_timeout{20'000};
    std::string extra_ca_pem;
};

// Uploads every pending bundle of the root's crash folders, one after the other, then prunes
// each folder to its 20 newest bundles. Runs on the shared runtime (spawned, or driven with
// `block_on` from a thread outside it); file work is done as blocking calls, the request on the
// blocking pool. Never fails: what cannot be done is counted as deferred or abandoned.
asio::awaitable<CrashSweepSummary> sweep_crash_reports(std::filesystem::path root, CrashUploadSettings settings = {});

// The start-up task: runs the sweep and logs its summary when anything was attempted or
// deferred.
asio::awaitable<void> crash_sweep_task(std::filesystem::path root, CrashUploadSettings settings = {});

// True when some bundle of the root's crash folders holds a ".sent" last written at or after
// `since`.
bool crash_report_sent_since(const std::filesystem::path& root, std::chrono::system_clock::time_point since);

// The root's "CrashReports", then "ZOKA/CrashReports" of the local application data folder
// (its name trimmed) when that is known, valid UTF-8, not blank and a different path.
std::vector<std::filesystem::path> crash_report_dirs(const std::filesystem::path& root);

// The pending bundles of one folder (a real folder, not ".writing", holding "meta.json", neither
// sent nor abandoned, last written at most 7 days ago or in the future), sorted by name. A
// folder that cannot be listed has none.
std::vector<std::filesystem::path> list_pending_bundles(const std::filesystem::path& folder);
// The pending bundles of each folder, folder by folder in the given order.
std::vector<std::filesystem::path> all_pending_bundles(const std::vector<std::filesystem::path>& folders);

// Removes ".writing" bundles last written more than an hour ago, then the bundles with the
// smallest names beyond `keep` (in-progress ones not counted). Failures are ignored.
void prune_crash_dir(const std::filesystem::path& folder, std::size_t keep);

// The number in the bundle's ".attempts" (white space trimmed, an optional "+"); 0 when the
// file is missing or unreadable or the text is not a u32.
std::uint32_t read_attempt_count(const std::filesystem::path& bundle);

// Creates or replaces a marker file with `bytes`; a failure is ignored (the bundle simply stays
// in its earlier state).
void write_marker_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or "stat {path}: {error}", "read {path}: {error}" or
// "{path} exceeds cap ({size} > {cap})".
std::expected<std::string, std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t cap);

struct CrashMultipart {
    std::string boundary;  // "----ZokaCrashReport" and 16 lower-case hex digits
    std::string body;
};

// The upload body of a bundle: "meta" (required JSON), "minidump" (only a "crash.dmp" that
// starts with "MDMP"), "game_tail" and "fairy_tail" (readable UTF-8 logs within their cap).
// Failure: why the bundle is unreadable (a missing or oversized meta.json or crash.dmp, meta.json
// that is not JSON, a body over 4 MiB).
std::expected<CrashMultipart, std::string> build_crash_multipart(const std::filesystem::path& bundle);

// The upload address: ZOKA_CRASH_SERVER when it is a usable setting, else the first usable
// "crashreport.cfg" of root/Patch, the root's parent/Patch and the root; none without one.
std::optional<std::string> resolve_crash_server(const std::filesystem::path& root);

// The upload address "{scheme}://{host}[:{port}]/v1/crashes" of one setting line ("host",
// "host:port", with an optional "server=", "host=" or "url=" and an optional scheme, a path of
// "/" or "/v1/crashes", and a comment after "#" or ";"), or none. Plain http is only accepted
// for "127.0.0.1" and "localhost".
std::optional<std::string> parse_crash_server_spec(std::string_view text);

}  // namespace launcher_core
