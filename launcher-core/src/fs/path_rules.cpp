#include "fs/path_rules.hpp"

#include "byte_class.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace launcher_core {
namespace {

constexpr std::size_t kMaxManifestPathBytes = 1024;
constexpr std::size_t kMaxChannelNameBytes = 32;

// COM0 and LPT0 open devices on Windows as well, and so do the console and clock names. The
// superscript-digit forms (COM¹ ...) are not listed: manifest paths are printable ASCII only.
constexpr std::array<std::string_view, 27> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1",   "COM2",    "COM3",  "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT0",   "LPT1",    "LPT2",  "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",   "CONIN$",  "CONOUT$", "CLOCK$"};
constexpr std::size_t kLongestDeviceName = 7;

// The reason a manifest path segment is refused, or none.
std::optional<std::string> segment_fault(std::string_view segment) {
    if (segment.empty()) return "empty path segment or trailing slash";
    if (segment == "." || segment == "..") return "dot or parent traversal segment not allowed";
    if (segment.back() == '.' || segment.back() == ' ') return "segment may not end with space or dot";
    if (segment.find_first_of("\"*:<>?|") != std::string_view::npos) return "illegal Windows filename character";
    // Windows drops the spaces at the end of the stem, so "CON .txt" names the device too.
    std::string_view stem_text = segment.substr(0, segment.find('.'));
    while (!stem_text.empty() && stem_text.back() == ' ') stem_text.remove_suffix(1);
    if (stem_text.size() >= 3 && stem_text.size() <= kLongestDeviceName) {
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

}  // namespace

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

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path) {
    constexpr std::string_view kVerbatimPrefix = R"(\\?\)";
    auto text = path_display(path);
    if (text.starts_with(kVerbatimPrefix)) return path_from_utf8(std::string_view(text).substr(kVerbatimPrefix.size()));
    return path;
}

}  // namespace launcher_core
