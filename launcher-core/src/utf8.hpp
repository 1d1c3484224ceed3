// UTF-8 well-formedness, decoding and lossy display: the one place that knows the byte ranges
// (no overlong forms, no surrogates, nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace launcher_core::utf8 {

// How much of the sequence starting at `text[0]` is well formed: `expected` is the length its lead
// byte announces (0 for a byte that cannot start a sequence), `valid` how many of its bytes are
// well formed (equal to `expected` for a complete sequence).
struct SequenceCheck {
    std::size_t expected = 0;
    std::size_t valid = 0;
};

inline SequenceCheck check_sequence(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = s[0];
    if (lead < 0x80) return {1, 1};
    std::size_t expected = 0;
    unsigned char min = 0x80;
    unsigned char max = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        expected = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        expected = 3;
        if (lead == 0xe0) min = 0xa0;  // no overlong forms
        if (lead == 0xed) max = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        expected = 4;
        if (lead == 0xf0) min = 0x90;
        if (lead == 0xf4) max = 0x8f;  // nothing above U+10FFFF
    } else {
        return {0, 0};
    }
    std::size_t valid = 1;
    for (; valid < expected && valid < text.size(); ++valid) {
        const unsigned char c = s[valid];
        if (c < (valid == 1 ? min : 0x80) || c > (valid == 1 ? max : 0xbf)) break;
    }
    return {expected, valid};
}

// Length of the well-formed sequence at the start of non-empty `text` (1 to 4), or 0.
inline std::size_t sequence_length(std::string_view text) {
    const SequenceCheck check = check_sequence(text);
    return check.valid == check.expected ? check.expected : 0;
}

bool is_valid(std::string_view text);

// Decodes the well-formed sequence of `length` bytes at the start of `text`.
char32_t decode(std::string_view text, std::size_t length);

// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append(std::string& out, char32_t code_point);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD.
std::string lossy(std::string_view text);

// Whether `code_point` has Unicode's White_Space property (tab to carriage return, space, U+0085,
// no-break space, U+1680, U+2000 to U+200A, the line and paragraph separators, U+202F, U+205F,
// U+3000).
bool is_white_space(char32_t code_point);

// `text` without the white space (Unicode's) at its start, its end or both. Trimming stops at
// the first byte that does not begin a well-formed sequence.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace launcher_core::utf8
