// The crash bundles of the game client and their markers: where the crash folders are, which
// bundles are pending, the launcher's markers in a bundle, and pruning a folder.
//
// A bundle is a direct sub-folder of a crash folder ("CrashReports" of the client's folder, and
// of the ZOKA folder in the local application data). Names order bundles: the smallest names
// are the oldest. A name ending ".writing" is a bundle the client is still writing. The
// launcher writes three markers into a bundle: ".attempts" (failed uploads so far), ".sent"
// (the server's reply) and ".abandoned" (why it was given up). An entry of a crash folder that
// is a link is never a bundle, and removing a bundle never follows a link inside it. Nor is a
// file of a bundle read through a link: each is opened without following one and read through
// that handle only, so a linked "meta.json" leaves the bundle unreadable (it is abandoned) and a
// linked dump or log tail is left out. A crash folder that is itself a link has no bundles.
//
// Everything is done through open folders: the crash folder is opened once without following a
// link, and each bundle is opened from it the same way; listing, reading, marking and pruning
// then look up names in those open folders only. A crash folder or bundle swapped for a link
// at any moment afterwards sends no read, write or removal outside. The functions taking paths
// open the folders first and then do the same.
#pragma once

#include "platform/open_folder.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace launcher_core {

// How often an upload is tried, and how many finished bundles a crash folder keeps.
inline constexpr std::uint32_t kCrashMaxAttempts = 5;
inline constexpr std::size_t kCrashBundlesKept = 20;

// The root's "CrashReports", then "ZOKA/CrashReports" of the local application data folder
// (its name trimmed) when that is known, valid UTF-8, not blank and a different path.
std::vector<std::filesystem::path> crash_report_dirs(const std::filesystem::path& root);

// The pending bundles of one folder (a real folder, not ".writing", holding "meta.json", neither
// sent nor abandoned, last written at most 7 days ago or in the future), sorted by name. A
// folder that cannot be listed has none.
std::vector<std::filesystem::path> list_pending_bundles(const std::filesystem::path& folder);
// The names of the pending bundles of an open crash folder, by the same rules, sorted.
std::vector<std::string> pending_bundle_names(const platform::OpenFolder& folder);
// The bundle folder opened: the crash folder and then the bundle in it, each refused when it is
// a link or junction (or no folder) by now.
std::expected<platform::OpenFolder, std::error_code> open_bundle_folder(const std::filesystem::path& bundle);

// The pending bundles of each folder, folder by folder in the given order.
std::vector<std::filesystem::path> all_pending_bundles(const std::vector<std::filesystem::path>& folders);

// Removes ".writing" bundles last written more than an hour ago, then the bundles with the
// smallest names beyond `keep` (in-progress ones not counted). Failures are ignored. A removal
// opens no folder more than 16 levels below its bundle: a bundle nested deeper is left (the
// deeper folders and those on the way to them; the rest of it gone) and the others are removed.
void prune_crash_dir(const std::filesystem::path& folder, std::size_t keep);
void prune_crash_dir(const platform::OpenFolder& folder, std::size_t keep);

// The number in the bundle's ".attempts" (white space trimmed, an optional "+"); 0 when the
// file is missing or unreadable (a link, or a file with other names, included), longer than 64
// bytes (never read further than that) or the text is not a u32.
std::uint32_t read_attempt_count(const std::filesystem::path& bundle);
std::uint32_t read_attempt_count(const platform::OpenFolder& bundle);

// Creates or replaces a marker file with `bytes` (`path`: the bundle and the marker's name); a
// failure is ignored (the bundle simply stays in its earlier state).
void write_marker_file(const std::filesystem::path& path, std::string_view bytes);
void write_marker_file(const platform::OpenFolder& bundle, std::string_view name, std::string_view bytes);

// True when some bundle of the root's crash folders holds a ".sent" last written at or after
// `since`.
bool crash_report_sent_since(const std::filesystem::path& root, std::chrono::system_clock::time_point since);

}  // namespace launcher_core
