// A bounds-checked little-endian reader over a byte buffer, for the game client's binary cache
// formats. Every read either returns the value and moves on, or returns a reason text and
// leaves the position where it was; nothing is ever read past the buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace launcher_core {

class ByteCursor {
public:
    template <typename T>
    using Read = std::expected<T, std::string>;

    // Longest string `read_string` accepts.
    static constexpr std::uint32_t kMaxStringLength = 16384;

    explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

    // The next `n` bytes, or "unexpected EOF (need {n} bytes, {left} left)".
    Read<std::string_view> take(std::size_t n);

    Read<std::uint8_t> u8() { return fixed<std::uint8_t>(); }
    Read<std::uint16_t> u16() { return fixed<std::uint16_t>(); }
    Read<std::uint32_t> u32() { return fixed<std::uint32_t>(); }
    Read<std::int32_t> i32() { return fixed<std::int32_t>(); }
    Read<std::uint64_t> u64() { return fixed<std::uint64_t>(); }

    // A string: a length of 7 bits per byte, least significant group first, bit 0x80 on every
    // byte but the last (at most 5 bytes, kept in 32 bits), then that many bytes of UTF-8.
    // Reasons: "malformed 7-bit string length", "string length {} exceeds limit",
    // "invalid UTF-8 string in ZIDX", or the EOF text of `take`.
    Read<std::string_view> read_string();

private:
    // Integers are stored little-endian, like the host this is built for.
    template <typename T>
    Read<T> fixed() {
        static_assert(std::endian::native == std::endian::little);
        auto bytes = take(sizeof(T));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        T value;
        std::memcpy(&value, bytes->data(), sizeof(T));
        return value;
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

}  // namespace launcher_core
