/*
 * Checks whether update metadata is still valid in time, allowing for a given clock skew, and
 * whether received bytes match an expected size and SHA-256 digest. `add_allowance` adds the skew
 * to a time and reports when the sum cannot be represented; both time checks then compare against
 * that limit and pass when there is no limit. The byte checks test the size first and only then
 * the digest, so the first mismatch found is the one returned.
 */
#include "trust/checks.hpp"

#include "byte_class.hpp"
#include "crypto.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace launcher_core {

namespace {

// Used both to carry whole seconds out of the nanosecond sum and to keep its remainder.
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

// `time` plus the allowance, or none when the sum lies beyond what a UtcTime can hold.
std::optional<UtcTime> add_allowance(UtcTime time, ClockSkewAllowance skew) {
    // Added in 64 bits, so the sum of two sub-second parts cannot overflow; for example 700000000
    // + 500000000 = 1200000000 carries 1 second and leaves 200000000.
    const std::uint64_t nanos = std::uint64_t{time.subsec_nanos()} + skew.nanos;
    std::uint64_t extra_seconds = 0;
    std::int64_t seconds = 0;
    // The builtins compute the exact sum of mixed-sign operands and report when it does not fit.
    if (__builtin_add_overflow(skew.seconds, nanos / kNanosPerSecond, &extra_seconds) ||
        __builtin_add_overflow(time.unix_seconds(), extra_seconds, &seconds)) {
        return std::nullopt;
    }
    // The remainder is below one second, so it fits the 32-bit nanosecond field.
    return UtcTime::from_unix(seconds, static_cast<std::uint32_t>(nanos % kNanosPerSecond));
}

}  // namespace

Result<void> check_not_expired(std::string_view name, UtcTime expires, UtcTime now, ClockSkewAllowance skew) {
    const auto limit = add_allowance(expires, skew);
    // Passes when `now` equals the limit exactly, and when the limit could not be represented.
    if (!limit || now <= *limit) return {};
    return fail(CoreError::MetadataExpired{std::string(name), expires.to_error_text(), now.to_error_text()});
}

Result<void> check_not_from_future(std::string_view name, UtcTime issued, UtcTime now, ClockSkewAllowance skew) {
    const auto limit = add_allowance(now, skew);
    // The skew is added to `now`, not taken from `issued`, so one helper serves both checks.
    if (!limit || issued <= *limit) return {};
    return fail(CoreError::MetadataFromFuture{std::string(name), issued.to_error_text(), now.to_error_text()});
}

Result<void> check_size_and_hash(std::string_view name, std::span<const std::uint8_t> bytes,
                                 std::uint64_t expected_size, std::string_view expected_sha256) {
    // A document of the wrong length is refused without hashing it.
    std::string sha256 = bytes.size() == expected_size ? sha256_hex(bytes) : std::string();
    // When the size differs the digest is an empty string, which is never compared because the
    // size test comes first.
    return check_size_and_digest(name, bytes.size(), std::move(sha256), expected_size, expected_sha256);
}

Result<void> check_size_and_digest(std::string_view name, std::uint64_t size, std::string sha256,
                                   std::uint64_t expected_size, std::string_view expected_sha256) {
    // A wrong size is reported ahead of any hash comparison.
    if (size != expected_size) return fail(CoreError::SizeMismatch{std::string(name), expected_size, size});
    // Case is ignored, so an uppercase expected digest matches the computed one.
    if (!equal_ignoring_ascii_case(sha256, expected_sha256)) {
        return fail(CoreError::HashMismatch{std::string(name), std::string(expected_sha256), std::move(sha256)});
    }
    return {};
}

Result<void> check_size_and_hash(std::string_view name, std::string_view bytes, std::uint64_t expected_size,
                                 std::string_view expected_sha256) {
    // Views the text's bytes as unsigned bytes without copying, then runs the same check.
    return check_size_and_hash(
        name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        expected_size, expected_sha256);
}

}  // namespace launcher_core
