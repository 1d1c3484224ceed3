// File-system safety: atomic replacement of files, bounded retries of a file held by another
// program, checks of relative paths and channel names taken from signed metadata, the joins
// that refuse junctions and links under a root, the component junctions, and the byte classes
// that validators across the core share.
#pragma once

#include "error.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace launcher_core {

// Replaces `target` with exactly `bytes`: the file is either the old or the new complete file,
// never a torn one. Writes a new temporary file ".{name}.tmp.{pid}.{seq}" beside the target,
// flushes it to the disk and moves it over the target with `replace_with_retry`. Fails with
// `CoreError::IoPath` naming the step's path (parent folder, temporary file or target) or with
// `CoreError::FileLocked`; the target then keeps its previous content (or stays absent).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Moves `source` over `target`, creating the target's folders first. A move refused because the
// file is in use (`is_retryable_share_error`) is tried again after 50, 100, 200, 400 and 800 ms
// on the calling thread; still refused on the sixth attempt gives `CoreError::FileLocked`. Any
// other failure gives `CoreError::IoPath` naming the target at once.
// `durability`: write-through unless every reader of the target proves its content again.
Result<void> replace_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                                platform::MoveDurability durability = platform::MoveDurability::WriteThrough);

// One replacing move (write-through unless asked otherwise), no retry. Returns the operating
// system's error, if any.
[[nodiscard]] std::error_code move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                                platform::MoveDurability durability = platform::MoveDurability::WriteThrough);

// The path that UTF-8 `text` names (on Windows the text is not read in the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// True for an operating-system error meaning access denied, sharing violation or lock violation
// (Windows codes 5, 32, 33); false for every other error and for errors without an OS code.
bool is_retryable_share_error(const std::error_code& error);

// Test seam of the waits of `replace_with_retry`: while installed, each wait calls this instead
// of sleeping. Process-wide; the destructor puts the previous one back.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
class ScopedRetrySleep {
public:
    explicit ScopedRetrySleep(RetrySleep sleep);
    ~ScopedRetrySleep();
    ScopedRetrySleep(const ScopedRetrySleep&) = delete;
    ScopedRetrySleep& operator=(const ScopedRetrySleep&) = delete;

private:
    RetrySleep previous_;
};

// Checks a relative '/'-separated path from a manifest or signed metadata: printable ASCII, at
// most 1024 bytes, no empty, ".", ".." or Windows-illegal segment, no reserved device name (also
// with spaces before its dot, which Windows drops), no short-name alias ('~' and a digit).
// Returns the same segments as a relative path, or `CoreError::InvalidPath` with the reason.
Result<std::filesystem::path> validate_manifest_path(std::string_view text);

// The verdict of `validate_manifest_path` alone, with the same error, without building the path:
// for checking the many paths of a release manifest.
Result<void> check_manifest_path(std::string_view text);

// Checks a release channel name: 1 to 32 bytes of 'a'-'z', '0'-'9' and '-', starting and ending
// with a letter or digit. Returns the name, or `CoreError::InvalidChannelName` with the reason.
Result<std::string> validate_channel_name(std::string_view text);

// Appends a checked manifest path to `root`, refusing (`CoreError::PathEscapesRoot`) when any
// existing part at or below its first segment is a junction, link or other reparse point. The
// root itself is not examined. A part whose attributes cannot be read fails closed with
// `CoreError::IoPath` naming it, unless it simply does not exist yet.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);

// A joined path and what stands there: the entry's own attributes (never a link, those are
// refused), or none when nothing is there yet.
struct JoinedEntry {
    std::filesystem::path path;
    std::optional<platform::FileInfo> info;
};

// `safe_join` for many paths under one root. A folder found to be a real folder (neither a
// link nor below a part that was missing or a file) is remembered and not examined again, so
// a pass over a tree examines each folder once and each file once. Meant for one pass over a
// tree nothing else changes meanwhile: a folder replaced by a link after it was examined is not
// seen again. One joiner per thread.
class SafeJoiner {
public:
    explicit SafeJoiner(std::filesystem::path root) : root_(std::move(root)) {}

    // As `safe_join(root, rel)`, with the same path or the same error, except that the folders
    // it remembers are not examined again.
    Result<std::filesystem::path> join(std::string_view rel);

    // As `join`, and also what stands at the path, read without following a link: the
    // attributes `join` examined anyway, so nothing is read twice.
    Result<JoinedEntry> examine(std::string_view rel);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    std::filesystem::path root_;
    // Install-relative folder paths, spelled as in the release paths, known to be real folders.
    std::unordered_set<std::string, TextHash, std::equal_to<>> real_folders_;
};

// True when the relative path is covered by the preserve pattern, ignoring ASCII case:
// "dir/**" covers dir and everything under it, "*suffix" every path ending in suffix, any other
// pattern only the equal path.
bool preserve_pattern_matches(std::string_view rel_path, std::string_view pattern);

// Removes `path` with everything below it; failures are ignored. A link or junction, at `path` or
// below it, is removed as one entry and never followed.
void remove_tree_quietly(const std::filesystem::path& path);

// Makes `link` a directory junction to `target`, creating both folders' ancestors (and the
// target) as needed. A junction already pointing there is left untouched; another junction or
// an empty folder is replaced. A folder with content is refused with
// `CoreError::InvalidLaunchState` and left as it is; other failures are `CoreError::IoPath`.
Result<void> ensure_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// The path without a leading "\\?\", else the path unchanged.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

// Reads a whole file into memory. Failure: `CoreError::IoPath` naming the path (a folder
// included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Byte classes shared by the validators. Each tests one byte; `every_byte` applies one to a
// whole text (the empty text passes).
namespace byte_class_detail {
constexpr bool is_ascii_alnum(char b) {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
}
}  // namespace byte_class_detail

constexpr bool is_decimal_digit(char b) { return b >= '0' && b <= '9'; }
constexpr bool is_control_byte(char b) { return static_cast<unsigned char>(b) < 0x20 || b == 0x7F; }
constexpr bool is_visible_ascii(char b) { return b >= 0x21 && b <= 0x7E; }
constexpr bool is_printable_ascii(char b) { return b >= 0x20 && b <= 0x7E; }
constexpr bool is_pack_name_byte(char b) {
    return byte_class_detail::is_ascii_alnum(b) || b == '-' || b == '.' || b == '_';
}
constexpr bool is_hex_digit(char b) {
    return is_decimal_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
constexpr bool is_host_byte(char b) {
    return byte_class_detail::is_ascii_alnum(b) || b == '-' || b == '.' || b == ':' || b == '_';
}
constexpr bool is_txn_id_byte(char b) { return byte_class_detail::is_ascii_alnum(b) || b == '-' || b == '_'; }
constexpr bool is_lower_hex_digit(char b) { return is_decimal_digit(b) || (b >= 'a' && b <= 'f'); }
constexpr bool is_lower_alnum(char b) { return (b >= 'a' && b <= 'z') || is_decimal_digit(b); }

constexpr bool every_byte(std::string_view text, bool (*test)(char)) {
    for (char b : text) {
        if (!test(b)) return false;
    }
    return true;
}

}  // namespace launcher_core
