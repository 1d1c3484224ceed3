// The vocabulary shared by every reader of stored or signed data (the JSON records and the
// settings file): the names of expected values and the descriptions of values found, so that
// "invalid type: {found}, expected {name}" reads the same wherever it comes from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher_core::value_names {

inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kDateTime = "an RFC 3339 formatted date and time string";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kPathString = "path string";
inline constexpr std::string_view kOption = "option";

// "struct ActiveState" for a record named ActiveState.
std::string record(std::string_view name);
// "enum ClientKind" for an enumeration named ClientKind.
std::string enumeration(std::string_view name);

// Descriptions of a value found where something else was expected.
std::string found_unsigned(std::uint64_t value);  // integer `5`
std::string found_signed(std::int64_t value);     // integer `-5`
std::string found_float(double value);            // floating point `1.5`
std::string found_string(std::string_view value); // string "abc" (quoted, escaped)
std::string found_bool(bool value);               // boolean `true`
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundSequence = "sequence";

// The reader messages built from those parts.
std::string invalid_type(std::string_view found, std::string_view expected);   // invalid type: {}, expected {}
std::string invalid_value(std::string_view found, std::string_view expected);  // invalid value: {}, expected {}
std::string invalid_length(std::uint64_t length, std::string_view expected);   // invalid length {}, expected {}
std::string missing_field(std::string_view field);                             // missing field `{}`
std::string duplicate_field(std::string_view field);                           // duplicate field `{}`

// "struct ActiveState with 5 elements": what the array form of a record expects.
std::string record_with_elements(std::string_view name, std::size_t count);
// What an array read from a parsed value expects when it holds more elements than the record.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// unknown field `{}`, expected one of `a`, `b`, `c` (one name: expected `a`; two: expected `a` or `b`;
// none: there are no fields).
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
// unknown variant `{}`, expected `zstd` or `none` (same joining as `unknown_field`).
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace launcher_core::value_names
