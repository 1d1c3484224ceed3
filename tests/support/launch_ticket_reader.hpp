// The game client's side of the launch ticket: reading standard input to its end and checking
// the layout ("ZKAF", version 1, n, the n-byte name, 16 id bytes, 32 key bytes, nothing after).
// Header-only and free of the core, so any stand-in game program can include it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>

#include <unistd.h>

namespace launcher_test {

struct ReceivedTicket {
    std::string account;
    std::array<std::uint8_t, 16> id{};
    std::array<std::uint8_t, 32> key{};
};

// Everything on a descriptor up to the end of input; none on a read failure.
inline std::expected<std::string, std::string> read_to_end(int fd) {
    std::string bytes;
    std::array<char, 4096> buffer{};
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) return bytes;
        if (got < 0) return std::unexpected(std::string("read failed"));
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// The ticket in `bytes`, or what is wrong with it.
inline std::expected<ReceivedTicket, std::string> parse_launch_ticket(std::string_view bytes) {
    if (bytes.size() < 6) return std::unexpected(std::string("short header"));
    if (bytes.substr(0, 4) != "ZKAF") return std::unexpected(std::string("bad magic"));
    if (static_cast<std::uint8_t>(bytes[4]) != 1) return std::unexpected(std::string("bad version"));
    const std::size_t n = static_cast<std::uint8_t>(bytes[5]);
    const std::size_t total = 6 + n + 16 + 32;
    if (bytes.size() < total) return std::unexpected(std::string("short ticket"));
    if (bytes.size() > total) return std::unexpected(std::string("bytes after the ticket"));
    ReceivedTicket ticket;
    ticket.account.assign(bytes.substr(6, n));
    for (std::size_t i = 0; i < 16; ++i) ticket.id[i] = static_cast<std::uint8_t>(bytes[6 + n + i]);
    for (std::size_t i = 0; i < 32; ++i) ticket.key[i] = static_cast<std::uint8_t>(bytes[22 + n + i]);
    return ticket;
}

inline std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : bytes) {
        auto b = static_cast<std::uint8_t>(c);
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 15]);
    }
    return hex;
}

}  // namespace launcher_test
