#include "crash_report/bundles.hpp"

#include "byte_class.hpp"
#include "crash_report/multipart.hpp"
#include "error.hpp"
#include "fs/path_rules.hpp"
#include "platform/file_info.hpp"
#include "platform/paths.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWritingSuffix = ".writing";
constexpr std::uint64_t kPendingMaxAgeSecs = 604800;
constexpr std::uint64_t kWritingMaxAgeSecs = 3600;
constexpr std::uint64_t kFileTicksPerSecond = 10'000'000;
// A marker holds a count or a short reason; anything longer is not one the launcher wrote.
constexpr std::size_t kMarkerCap = 64;
// How far below a bundle its removal goes. The client writes its files straight into the bundle:
// a tree nested deeper than this is none of its, and is left rather than walked.
constexpr std::size_t kBundleDepthWalked = 16;

// Now as a Windows file time (100 ns units since 1601), the unit of `FileInfo`.
std::uint64_t file_time_now() {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return platform::kFileTimeUnixEpoch + static_cast<std::uint64_t>(since_unix.count() / 100);
}

std::uint64_t to_file_time(std::chrono::system_clock::time_point time) {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const auto ticks = since_unix / 100;
    if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > platform::kFileTimeUnixEpoch) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(platform::kFileTimeUnixEpoch) + ticks);
}

std::string file_name_of(const fs::path& path) {
    const std::u8string text = path.filename().u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

struct FolderEntry {
    std::string name;
    std::uint64_t last_write_time = 0;
};

// The real sub-folders of an open folder with their last-write times as the listing reports
// them; none when it cannot be listed. A link is never one, whatever it leads to.
std::vector<FolderEntry> sub_folders(const platform::OpenFolder& folder) {
    std::vector<FolderEntry> out;
    auto entries = folder.entries();
    if (!entries) return out;
    for (auto& entry : *entries) {
        if (entry.info.is_directory) out.push_back({std::move(entry.name), entry.info.last_write_time});
    }
    return out;
}

// Anything of that name in the open folder, a dangling link included.
bool has_entry(const platform::OpenFolder& folder, std::string_view name) { return folder.entry_info(name).has_value(); }

bool by_name(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

// Removes the bundle `name` of the crash folder with everything in it, never following a link (one
// in the bundle's place goes as one entry). A folder more than `kBundleDepthWalked` levels below
// the bundle is never opened: it stays, with the folders on the way to it, and the rest goes.
void remove_bundle(const platform::OpenFolder& crash_folder, const std::string& name) {
    (void)crash_folder.remove_tree(name, kBundleDepthWalked);
}

}  // namespace

std::vector<fs::path> crash_report_dirs(const fs::path& root) {
    std::vector<fs::path> dirs{root / "CrashReports"};
    const auto text = platform::local_app_data_text();
    if (!text || !utf8::is_valid(*text)) return dirs;
    const std::string_view trimmed = utf8::trim(*text);
    if (trimmed.empty()) return dirs;
    fs::path second = path_from_utf8(trimmed) / "ZOKA" / "CrashReports";
    if (second != dirs.front()) dirs.push_back(std::move(second));
    return dirs;
}

std::vector<std::string> pending_bundle_names(const platform::OpenFolder& folder) {
    const std::uint64_t now = file_time_now();
    const std::uint64_t oldest = now - std::min(now, kPendingMaxAgeSecs * kFileTicksPerSecond);
    std::vector<FolderEntry> entries = sub_folders(folder);
    std::erase_if(entries, [&](const FolderEntry& entry) {
        if (entry.name.ends_with(kWritingSuffix) || entry.last_write_time < oldest) return true;
        const auto bundle = folder.open_folder(entry.name);
        return !bundle || !has_entry(*bundle, "meta.json") || has_entry(*bundle, ".sent") ||
               has_entry(*bundle, ".abandoned");
    });
    std::sort(entries.begin(), entries.end(), by_name);
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (auto& entry : entries) out.push_back(std::move(entry.name));
    return out;
}

std::vector<fs::path> list_pending_bundles(const fs::path& folder) {
    std::vector<fs::path> out;
    const auto opened = platform::OpenFolder::open_no_follow(folder);
    if (!opened) return out;
    for (const auto& name : pending_bundle_names(*opened)) out.push_back(folder / path_from_utf8(name));
    return out;
}

std::expected<platform::OpenFolder, std::error_code> open_bundle_folder(const fs::path& bundle) {
    auto crash_folder = platform::OpenFolder::open_no_follow(bundle.parent_path());
    if (!crash_folder) return std::unexpected(crash_folder.error());
    return crash_folder->open_folder(file_name_of(bundle));
}

std::vector<fs::path> all_pending_bundles(const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    for (const auto& folder : folders) {
        auto bundles = list_pending_bundles(folder);
        out.insert(out.end(), std::make_move_iterator(bundles.begin()), std::make_move_iterator(bundles.end()));
    }
    return out;
}

void prune_crash_dir(const fs::path& folder, std::size_t keep) {
    if (const auto opened = platform::OpenFolder::open_no_follow(folder)) prune_crash_dir(*opened, keep);
}

void prune_crash_dir(const platform::OpenFolder& folder, std::size_t keep) {
    const std::uint64_t now = file_time_now();
    std::vector<FolderEntry> finished;
    for (auto& entry : sub_folders(folder)) {
        if (entry.name.ends_with(kWritingSuffix)) {
            if (entry.last_write_time < now && now - entry.last_write_time > kWritingMaxAgeSecs * kFileTicksPerSecond) {
                remove_bundle(folder, entry.name);
            }
            continue;
        }
        finished.push_back(std::move(entry));
    }
    if (finished.size() <= keep) return;
    std::sort(finished.begin(), finished.end(), by_name);
    for (std::size_t i = 0; i < finished.size() - keep; ++i) remove_bundle(folder, finished[i].name);
}

std::uint32_t read_attempt_count(const fs::path& bundle) {
    const auto folder = open_bundle_folder(bundle);
    return folder ? read_attempt_count(*folder) : 0;
}

std::uint32_t read_attempt_count(const platform::OpenFolder& bundle) {
    const auto bytes = read_bundle_file(bundle, ".attempts", kMarkerCap);
    if (!bytes) return 0;
    std::string_view text = utf8::trim(*bytes);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !every_byte(text, is_decimal_digit)) return 0;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

void write_marker_file(const fs::path& path, std::string_view bytes) {
    if (const auto bundle = open_bundle_folder(path.parent_path())) write_marker_file(*bundle, file_name_of(path), bytes);
}

void write_marker_file(const platform::OpenFolder& bundle, std::string_view name, std::string_view bytes) {
    // Markers are small and rewritten whole; a torn one reads as no marker (attempts 0) or as
    // a marker (sent, abandoned), both of which the next sweep handles.
    (void)bundle.write_file_atomic(name, bytes);
}

bool crash_report_sent_since(const fs::path& root, std::chrono::system_clock::time_point since) {
    const std::uint64_t threshold = to_file_time(since);
    for (const auto& dir : crash_report_dirs(root)) {
        const auto folder = platform::OpenFolder::open_no_follow(dir);
        if (!folder) continue;
        for (const auto& entry : sub_folders(*folder)) {
            const auto bundle = folder->open_folder(entry.name);
            if (!bundle) continue;
            const auto marker = bundle->entry_info(".sent");
            if (!marker) continue;
            if (marker->last_write_time >= threshold) return true;
        }
    }
    return false;
}

}  // namespace launcher_core
