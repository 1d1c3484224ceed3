// Checks of fetched metadata that need no key: the validity window of a document (expiry and
// issue time, each with the caller's clock-skew allowance) and the exact size and SHA-256 that
// one metadata file names for the next. The caller passes the current time; nothing here reads
// a clock, a file or the network.
#pragma once

#include "error.hpp"
#include "utc_time.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace launcher_core {

// A non-negative duration by which the local clock may differ from the publisher's.
struct ClockSkewAllowance {
    std::uint64_t seconds = 0;
    std::uint32_t nanos = 0;  // below 1'000'000'000

    // A setting in whole seconds; a negative value allows no skew.
    static constexpr ClockSkewAllowance from_setting_secs(std::int64_t secs) {
        return ClockSkewAllowance{secs < 0 ? 0 : static_cast<std::uint64_t>(secs), 0};
    }

    bool operator==(const ClockSkewAllowance&) const = default;
};

// Passes while `now` is not after `expires` plus the allowance (compared to the nanosecond; equal
// is still valid). Otherwise `CoreError::MetadataExpired` {name, expires, now}, both times in
// the RFC 3339 text of error messages (offset +00:00). An allowance that reaches past the last
// representable instant never expires.
Result<void> check_not_expired(std::string_view name, UtcTime expires, UtcTime now, ClockSkewAllowance skew);

// Passes while `issued` is not after `now` plus the allowance (equal is still valid). Otherwise
// `CoreError::MetadataFromFuture` {name, issued, now}, the times written as above.
Result<void> check_not_from_future(std::string_view name, UtcTime issued, UtcTime now, ClockSkewAllowance skew);

// Passes when `bytes` has exactly `expected_size` bytes and its SHA-256 equals `expected_sha256`
// ignoring ASCII case. The size is compared first, without hashing: `CoreError::SizeMismatch`
// {name, expected, actual}; then `CoreError::HashMismatch` {name, expected text as given,
// computed lowercase hex}.
Result<void> check_size_and_hash(std::string_view name, std::span<const std::uint8_t> bytes,
                                 std::uint64_t expected_size, std::string_view expected_sha256);
Result<void> check_size_and_hash(std::string_view name, std::string_view bytes, std::uint64_t expected_size,
                                 std::string_view expected_sha256);
// The same verdict, with the same errors, for bytes whose size and SHA-256 (lowercase hex) were
// taken as they arrived.
Result<void> check_size_and_digest(std::string_view name, std::uint64_t size, std::string sha256,
                                   std::uint64_t expected_size, std::string_view expected_sha256);

}  // namespace launcher_core
