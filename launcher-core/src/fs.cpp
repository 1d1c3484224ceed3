#include "fs.hpp"

#include "platform/file_reader.hpp"
#include "platform/fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace launcher_core {
namespace {

constexpr std::size_t kMaxManifestPathBytes = 1024;
constexpr std::size_t kMaxChannelNameBytes = 32;

// The waits between the six attempts of a replacing move: 1550 ms at most in all.
constexpr std::array<std::chrono::milliseconds, 5> kRetryDelays = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Numbers the temporary files of this process; with the process id it keeps the names of
// concurrent and successive writes apart.
std::atomic<std::uint64_t> g_temp_sequence{0};

std::mutex g_retry_sleep_mutex;
RetrySleep g_retry_sleep;

void retry_sleep(std::chrono::milliseconds delay) {
    RetrySleep sleep;
    {
        std::lock_guard lock(g_retry_sleep_mutex);
        sleep = g_retry_sleep;
    }
    if (sleep) {
        sleep(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

char ascii_lower(char b) { return (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b; }
char ascii_upper(char b) { return (b >= 'a' && b <= 'z') ? static_cast<char>(b - 'a' + 'A') : b; }

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::optional<CoreError> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return io_path_error(folder, error);
    return std::nullopt;
}

// The reason a manifest path segment is refused, or none.
std::optional<std::string> segment_fault(std::string_view segment) {
    if (segment.empty()) return "empty path segment or trailing slash";
    if (segment == "." || segment == "..") return "dot or parent traversal segment not allowed";
    if (segment.back() == '.' || segment.back() == ' ') return "segment may not end with space or dot";
    if (segment.find_first_of("\"*:<>?|") != std::string_view::npos) return "illegal Windows filename character";
    // Windows drops the spaces at the end of the stem, so "CON .txt" names the device too.
    std::string_view stem_text = segment.substr(0, segment.find('.'));
    while (!stem_text.empty() && stem_text.back() == ' ') stem_text.remove_suffix(1);
    if (stem_text.size() == 3 || stem_text.size() == 4) {  // no reserved name is longer or shorter
        std::string stem(stem_text);
        std::ranges::transform(stem, stem.begin(), ascii_upper);
        if (std::ranges::find(kReservedDeviceNames, stem) != kReservedDeviceNames.end()) {
            return fmt::format("reserved Windows device name '{}'", segment);
        }
    }
    // A short (8.3) name such as PROGRA~1 may be another name of a file with a long name, which
    // would slip past the duplicate check and the preserve patterns.
    for (std::size_t tilde = segment.find('~'); tilde != std::string_view::npos; tilde = segment.find('~', tilde + 1)) {
        if (tilde + 1 < segment.size() && is_decimal_digit(segment[tilde + 1])) {
            return fmt::format("short name alias '{}' not allowed ('~' followed by a digit)", segment);
        }
    }
    return std::nullopt;
}

// "Does not exist": also a folder missing under a part that is a file, which is a plain
// file-not-found on Windows.
bool is_not_found(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// What stands at one part of a join, read without following a link: none when it is not there
// yet; a link refuses the whole join (`rel`).
Result<std::optional<platform::FileInfo>> examine_part(const std::filesystem::path& part, std::string_view rel) {
    auto info = platform::entry_info(part);
    if (!info) {
        // Only a part that is not there yet is safe to pass; one that cannot be examined might
        // be a link, so the join fails closed.
        if (is_not_found(info.error())) return std::optional<platform::FileInfo>();
        return fail(io_path_error(part, info.error()));
    }
    if (info->is_reparse_point) return fail(CoreError::PathEscapesRoot{std::string(rel)});
    return std::optional(*info);
}

// True when the junction at `link` already resolves to the same folder as `target`.
bool junction_leads_to(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto stored = platform::read_junction(link);
    if (!stored) return false;
    // A stored relative target counts from the link's folder, as the system follows it.
    auto stored_from_here = stored->is_absolute() ? *stored : link.parent_path() / *stored;
    auto stored_final = platform::final_path(stored_from_here);
    auto target_final = platform::final_path(target);
    if (!stored_final || !target_final) return false;
    return equal_ignoring_ascii_case(path_display(strip_verbatim_prefix(*stored_final)),
                                     path_display(strip_verbatim_prefix(*target_final)));
}

// None when the folder cannot be listed.
std::optional<bool> folder_is_empty(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    return it == std::filesystem::directory_iterator();
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto folder = target.parent_path();
    if (!folder.empty()) {
        if (auto error = create_folders(folder)) return fail(std::move(*error));
    }
    std::string name = target.has_filename() ? path_display(target.filename()) : std::string("file");
    auto temp = folder / path_from_utf8(fmt::format(".{}.tmp.{}.{}", name, platform::current_process_id(),
                                                    g_temp_sequence.fetch_add(1)));

    auto file = platform::NewFile::create(temp);
    if (!file) return fail(io_path_error(temp, file.error()));
    // A failed write or flush leaves the temporary file where it is: it is never the target.
    if (auto error = file->write_all(bytes)) return fail(io_path_error(temp, error));
    if (auto error = file->sync()) return fail(io_path_error(temp, error));
    if (auto error = file->close()) return fail(io_path_error(temp, error));

    auto replaced = replace_with_retry(temp, target);
    if (!replaced) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
    }
    return replaced;
}

Result<void> replace_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                                platform::MoveDurability durability) {
    auto folder = target.parent_path();
    if (!folder.empty()) {
        if (auto error = create_folders(folder)) return fail(std::move(*error));
    }
    for (std::size_t attempt = 0;; ++attempt) {
        auto error = move_file_replace(source, target, durability);
        if (!error) return {};
        if (!is_retryable_share_error(error)) return fail(io_path_error(target, error));
        if (attempt == kRetryDelays.size()) return fail(CoreError::FileLocked{target});
        retry_sleep(kRetryDelays[attempt]);
    }
}

std::error_code move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                  platform::MoveDurability durability) {
    return platform::replace_file(source, target, durability);
}

bool is_retryable_share_error(const std::error_code& error) {
    auto code = platform::windows_error_code(error);
    return code == platform::kErrorAccessDenied || code == platform::kErrorSharingViolation ||
           code == platform::kErrorLockViolation;
}

ScopedRetrySleep::ScopedRetrySleep(RetrySleep sleep) {
    std::lock_guard lock(g_retry_sleep_mutex);
    previous_ = std::exchange(g_retry_sleep, std::move(sleep));
}

ScopedRetrySleep::~ScopedRetrySleep() {
    std::lock_guard lock(g_retry_sleep_mutex);
    g_retry_sleep = std::move(previous_);
}

Result<void> check_manifest_path(std::string_view text) {
    auto invalid = [&](std::string reason) { return fail(CoreError::InvalidPath{std::string(text), std::move(reason)}); };
    if (text.empty()) return invalid("empty path");
    if (text.size() > kMaxManifestPathBytes) return invalid(fmt::format("exceeds {} bytes", kMaxManifestPathBytes));
    if (text.front() == '/' || text.front() == '\\') return invalid("absolute or UNC path not allowed");
    if (text.find('\\') != std::string_view::npos) {
        return invalid("backslashes not allowed in manifest paths (use '/')");
    }
    if (!every_byte(text, is_printable_ascii)) {
        return invalid("only printable ASCII characters (0x20..=0x7E) are allowed in manifest paths");
    }
    std::string_view rest = text;
    while (true) {
        auto slash = rest.find('/');
        if (auto reason = segment_fault(rest.substr(0, slash))) return invalid(std::move(*reason));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return {};
}

Result<std::filesystem::path> validate_manifest_path(std::string_view text) {
    if (auto checked = check_manifest_path(text); !checked) return fail(std::move(checked.error()));
    // Built at once rather than segment by segment (a plan checks every path of a release): the
    // same parts, with the system's preferred separator between them.
    auto result = path_from_utf8(text);
    result.make_preferred();

    // What the file system makes of the joined segments must still be plain names only. The
    // checks above leave no text that fails here (no leading separator, no empty, "." or ".."
    // segment, no ':' or '\\'); this stays as the last word on the path actually built.
    if (result.has_root_name() || result.has_root_directory() ||
        std::ranges::any_of(result, [](const std::filesystem::path& component) {
            return component.empty() || component == "." || component == "..";
        })) {
        return fail(CoreError::InvalidPath{std::string(text), "non-normal path component"});
    }
    return result;
}

Result<std::string> validate_channel_name(std::string_view text) {
    auto invalid = [&](std::string reason) {
        return fail(CoreError::InvalidChannelName{std::string(text), std::move(reason)});
    };
    if (text.empty()) return invalid("channel name must not be empty");
    if (text.size() > kMaxChannelNameBytes) {
        return invalid(fmt::format("channel name exceeds {} characters", kMaxChannelNameBytes));
    }
    if (!is_lower_alnum(text.front())) return invalid("channel name must start with a lowercase letter or digit");
    if (!is_lower_alnum(text.back())) return invalid("channel name must end with a lowercase letter or digit");
    if (!every_byte(text, [](char b) { return is_lower_alnum(b) || b == '-'; })) {
        return invalid("only lowercase ASCII letters, digits, and '-' are allowed");
    }
    return std::string(text);
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel) {
    return SafeJoiner(root).join(rel);
}

Result<std::filesystem::path> SafeJoiner::join(std::string_view rel) {
    auto entry = examine(rel);
    if (!entry) return fail(std::move(entry.error()));
    return std::move(entry->path);
}

Result<JoinedEntry> SafeJoiner::examine(std::string_view rel) {
    auto relative = validate_manifest_path(rel);
    if (!relative) return fail(std::move(relative.error()));

    // A known parent folder vouches for every part above the last: it was remembered only after
    // each of them had been found to be a real folder.
    const std::size_t last_slash = rel.rfind('/');
    if (last_slash != std::string_view::npos && real_folders_.contains(rel.substr(0, last_slash))) {
        auto joined = root_ / *relative;
        auto last = examine_part(joined, rel);
        if (!last) return fail(std::move(last.error()));
        return JoinedEntry{std::move(joined), *last};
    }

    auto joined = root_;
    std::optional<platform::FileInfo> last;
    bool real_so_far = true;  // every part so far is a real folder
    std::size_t segment_start = 0;
    for (const auto& segment : *relative) {
        // The checked path has one part per '/'-separated segment of `rel`.
        const std::size_t segment_end = rel.find('/', segment_start);
        segment_start = segment_end + 1;
        joined /= segment;
        auto part = examine_part(joined, rel);
        if (!part) return fail(std::move(part.error()));
        if (segment_end == std::string_view::npos) {
            last = *part;
        } else if (real_so_far && *part && (*part)->is_directory) {
            real_folders_.emplace(rel.substr(0, segment_end));
        } else {
            real_so_far = false;
        }
    }
    return JoinedEntry{std::move(joined), last};
}

bool preserve_pattern_matches(std::string_view rel_path, std::string_view pattern) {
    auto path = ascii_lowercase(rel_path);
    auto pat = ascii_lowercase(pattern);
    if (pat.ends_with("/**")) {
        std::string_view prefix(pat.data(), pat.size() - 3);
        return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
    }
    if (pat.starts_with('*')) return path.ends_with(std::string_view(pat).substr(1));
    return path == pat;
}

void remove_tree_quietly(const std::filesystem::path& path) {
    // Not std::filesystem::remove_all: where the standard library cannot tell a junction from a
    // folder, it empties the folder the junction leads to.
    const auto kind = platform::entry_kind(path);
    if (!kind) return;
    std::error_code ignored;
    if (*kind == platform::EntryKind::Directory) {
        std::vector<std::filesystem::path> entries;
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        for (const auto& entry : entries) remove_tree_quietly(entry);
        (void)platform::remove_empty_folder(path);
        return;
    }
    // A link to a folder goes as a folder entry (a junction on Windows) and takes nothing with it.
    if (*kind == platform::EntryKind::ReparsePoint && !platform::remove_empty_folder(path)) return;
    std::filesystem::remove(path, ignored);
}

Result<void> ensure_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (auto error = create_folders(target)) return fail(std::move(*error));
    auto link_folder = link.parent_path();
    if (!link_folder.empty()) {
        if (auto error = create_folders(link_folder)) return fail(std::move(*error));
    }

    auto kind = platform::entry_kind(link);
    if (kind && *kind == platform::EntryKind::ReparsePoint) {
        if (junction_leads_to(link, target)) return {};
        if (auto error = platform::delete_reparse_point(link)) return fail(io_path_error(link, error));
        // Where a junction leaves a plain empty folder behind, it goes too; where the link was the
        // whole entry there is nothing left to remove.
        (void)platform::remove_empty_folder(link);
    } else if (kind && *kind == platform::EntryKind::Directory) {
        auto empty = folder_is_empty(link);
        if (!empty.value_or(false)) {
            return fail(CoreError::InvalidLaunchState{
                "layout",
                fmt::format("cannot create junction at '{}': non-empty regular directory exists", path_display(link))});
        }
        if (auto error = platform::remove_empty_folder(link)) return fail(io_path_error(link, error));
    }
    // Nothing there, or a file: in the latter case the creation below fails and says so.

    auto resolved = platform::final_path(target);
    auto destination = strip_verbatim_prefix(resolved ? *resolved : target);
    if (auto error = platform::create_junction(link, destination)) return fail(io_path_error(link, error));
    return {};
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
    constexpr std::string_view kVerbatimPrefix = R"(\\?\)";
    auto text = path_display(path);
    if (text.starts_with(kVerbatimPrefix)) return path_from_utf8(std::string_view(text).substr(kVerbatimPrefix.size()));
    return path;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    auto file = platform::FileReader::open(path);
    if (!file) return fail(io_path_error(path, file.error()));
    // Read straight into the result: at the size found plus one byte, so that the usual file
    // takes one read and one call that finds its end, and a file that grew since still grows
    // the result rather than being cut.
    const auto size = file->size();
    std::string bytes(size ? static_cast<std::size_t>(*size) + 1 : std::size_t{65536}, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        const auto n =
            file->read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
        if (!n) return fail(io_path_error(path, n.error()));
        if (*n == 0) break;
        filled += *n;
    }
    bytes.resize(filled);
    return bytes;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace launcher_core
