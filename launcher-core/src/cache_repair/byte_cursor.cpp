#include "cache_repair/byte_cursor.hpp"

#include "utf8.hpp"

#include <fmt/format.h>

namespace launcher_core {

ByteCursor::Read<std::string_view> ByteCursor::take(std::size_t n) {
    if (n > remaining()) return std::unexpected(fmt::format("unexpected EOF (need {} bytes, {} left)", n, remaining()));
    auto out = bytes_.substr(position_, n);
    position_ += n;
    return out;
}

ByteCursor::Read<std::string_view> ByteCursor::read_string() {
    const std::size_t start = position_;
    std::uint32_t length = 0;
    for (unsigned index = 0;; ++index) {
        if (index == 5) {
            position_ = start;
            return std::unexpected(std::string("malformed 7-bit string length"));
        }
        auto byte = u8();
        if (!byte) {
            position_ = start;
            return std::unexpected(std::move(byte.error()));
        }
        // The fifth byte's upper bits fall outside 32 bits and are dropped.
        length |= static_cast<std::uint32_t>(*byte & 0x7f) << (7 * index);
        if ((*byte & 0x80) == 0) break;
    }
    if (length > kMaxStringLength) {
        position_ = start;
        return std::unexpected(fmt::format("string length {} exceeds limit", length));
    }
    auto text = take(length);
    if (!text) {
        position_ = start;
        return text;
    }
    if (!utf8::is_valid(*text)) {
        position_ = start;
        return std::unexpected(std::string("invalid UTF-8 string in ZIDX"));
    }
    return text;
}

}  // namespace launcher_core
