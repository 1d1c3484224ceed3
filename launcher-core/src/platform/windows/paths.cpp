#include "platform/paths.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {
namespace {

bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 text as UTF-8, except that a lone surrogate keeps its three-byte form, which is not
// valid UTF-8: the caller can then tell a value that is not Unicode from one that merely holds
// a replacement character.
std::string utf8_keeping_lone_surrogates(std::wstring_view text) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            ++i;
            continue;
        }
        if (!is_high_surrogate(c) && !is_low_surrogate(c)) continue;
        out += win32::narrow(text.substr(start, i - start));
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
        start = i + 1;
    }
    out += win32::narrow(text.substr(start));
    return out;
}

}  // namespace

std::optional<std::string> local_app_data_text() {
    // The variable is the only source: set but blank means "no folder".
    const auto value = win32::environment_value(L"LOCALAPPDATA");
    if (!value) return std::nullopt;
    return utf8_keeping_lone_surrogates(*value);
}

std::string path_text(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.empty()) return std::string();
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), length,
                          nullptr, nullptr);
    return out;
}

}  // namespace launcher_core::platform
