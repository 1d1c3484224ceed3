// The fast path of every string scan of the JSON code: eight bytes tested at a time for the bytes
// a scan must stop at, as strings are most of a large document's text.
#pragma once

#include <cstdint>
#include <cstring>

namespace launcher_core::json::byte_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The high bit set in each byte of `word` that is zero (and possibly in bytes above one that is,
// which only matters for where, never for whether).
constexpr std::uint64_t zero_bytes(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// Whether one of the 8 bytes is a quotation mark or a backslash.
constexpr bool has_quote_or_backslash(std::uint64_t word) {
    return (zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'))) != 0;
}

// Whether one of the 8 bytes is a quotation mark, a backslash, below 0x20 or above 0x7f: the
// bytes a string scan that also validates must look at one by one.
constexpr bool needs_attention(std::uint64_t word) {
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    return ((below_space | zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\')) | word) & kHighs) != 0;
}

// The next 8 bytes at `p` as one word (any alignment).
inline std::uint64_t load_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The first quotation mark or backslash from `from`, or `end`.
inline const char* quote_or_backslash(const char* from, const char* end) {
    const char* q = from;
    while (end - q >= 8 && !has_quote_or_backslash(load_word(q))) q += 8;
    while (q != end && *q != '"' && *q != '\\') ++q;
    return q;
}

}  // namespace launcher_core::json::byte_scan
