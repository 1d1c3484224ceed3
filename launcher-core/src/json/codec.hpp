// How each kind of field value is read and written: `json::Codec<T>`.
//
// A codec is a struct with
//   template <class Source> static bool read(Source& in, T& out);   // false: error recorded in `in`
//   static void write(Writer& out, const T& value);
// where Source is `json::Reader` (text) or `json::ValueReader` (a parsed value); see
// json/reader.hpp for what a source offers. Codecs exist for bool, std::string, std::uint32_t,
// std::uint64_t, std::int64_t, std::vector<T>, std::map<std::string, T> (a JSON object; a key
// given twice keeps the later value), json::Value, UtcTime, every record (json/record.hpp) and
// every enumeration that names its variants with `json_variant_names` (below). `json::Usize` is a
// codec to name in a field declaration for a 64-bit count reported as "usize".
//
// The names in messages ("u32", "a sequence", ...) come from value_names.hpp.
#pragma once

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "utc_time.hpp"
#include "value_names.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace launcher_core::json {

template <class T>
struct Codec;  // specialised below and in json/record.hpp

namespace detail {

// An integer field of the range [min, max], reported as `name`.
template <class Source>
bool read_integer(Source& in, std::string_view name, std::int64_t min, std::uint64_t max, Number& out) {
    if (in.peek() != Kind::number) return in.invalid_type(name);
    if (!in.read_number(out)) return false;
    switch (out.tag) {
        case Number::Tag::u64:
            if (out.u > max) return in.fail(value_names::invalid_value(value_names::found_unsigned(out.u), name));
            return true;
        case Number::Tag::i64:
            if (out.i < min) return in.fail(value_names::invalid_value(value_names::found_signed(out.i), name));
            return true;
        case Number::Tag::f64: break;
    }
    return in.fail(value_names::invalid_type(value_names::found_float(out.f), name));
}

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint32_t>) return value_names::kU32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return value_names::kU64;
    else return value_names::kI64;
}

}  // namespace detail

template <>
struct Codec<bool> {
    template <class Source>
    static bool read(Source& in, bool& out) {
        return in.read_bool(out);
    }
    static void write(Writer& out, bool value) { out.boolean(value); }
};

template <>
struct Codec<std::string> {
    template <class Source>
    static bool read(Source& in, std::string& out) {
        return in.read_string(out);
    }
    static void write(Writer& out, const std::string& value) { out.string(value); }
};

// u32, u64 and i64: JSON integers only (1.0 is refused), within the type's range.
template <class T>
    requires(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
struct Codec<T> {
    template <class Source>
    static bool read(Source& in, T& out) {
        constexpr std::int64_t kMin = std::is_signed_v<T> ? std::numeric_limits<std::int64_t>::min() : 0;
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
        Number number;
        if (!detail::read_integer(in, detail::integer_name<T>(), kMin, kMax, number)) return false;
        out = number.tag == Number::Tag::u64 ? static_cast<T>(number.u) : static_cast<T>(number.i);
        return true;
    }
    static void write(Writer& out, T value) {
        if constexpr (std::is_signed_v<T>) {
            out.i64(value);
        } else {
            out.u64(value);
        }
    }
};

// An unsigned 64-bit count reported as "usize": name it in the field,
// `json::required<json::Usize>("threshold", &RolePolicy::threshold)`.
struct Usize {
    template <class Source>
    static bool read(Source& in, std::uint64_t& out) {
        Number number;
        if (!detail::read_integer(in, value_names::kUsize, 0, std::numeric_limits<std::uint64_t>::max(), number)) {
            return false;
        }
        out = number.u;
        return true;
    }
    static void write(Writer& out, std::uint64_t value) { out.u64(value); }
};

// A list: a JSON array, every element read by the element's codec.
template <class T>
struct Codec<std::vector<T>> {
    template <class Source>
    static bool read(Source& in, std::vector<T>& out) {
        // A source that reads large lists on several threads (json/split_reader.hpp).
        if constexpr (requires { in.read_split(out); }) {
            if (const std::optional<bool> read = in.read_split(out)) return *read;
        }
        typename Source::ArrayFrame frame;
        if (!in.begin_array(frame)) return false;
        out.clear();
        Next next;
        while ((next = in.next_element(frame)) == Next::item) {
            if (!Codec<T>::read(in, out.emplace_back())) return false;
        }
        return next == Next::end && in.end_array(frame);
    }
    static void write(Writer& out, const std::vector<T>& values) {
        out.begin_array();
        for (const T& value : values) Codec<T>::write(out, value);
        out.end_array();
    }
};

// A map: a JSON object whose keys are the map's keys; a key given twice keeps the later value.
// Held, and written, in ascending byte order of the keys.
template <class T>
struct Codec<std::map<std::string, T>> {
    template <class Source>
    static bool read(Source& in, std::map<std::string, T>& out) {
        typename Source::ObjectFrame frame;
        if (!in.begin_object(frame)) return false;
        out.clear();
        Next next;
        std::string_view key_view;
        while ((next = in.next_key(frame, key_view)) == Next::item) {
            std::string key(key_view);  // the view does not outlive the next read
            T value{};
            if (!Codec<T>::read(in, value)) return false;
            // Files are written sorted, so the end is nearly always the right place.
            out.insert_or_assign(out.end(), std::move(key), std::move(value));
        }
        return next == Next::end && in.end_object(frame);
    }
    static void write(Writer& out, const std::map<std::string, T>& values) {
        out.begin_object();
        for (const auto& [key, value] : values) {
            out.key(key);
            Codec<T>::write(out, value);
        }
        out.end_object();
    }
};

// Any JSON value, held as received (see json/value.hpp).
template <>
struct Codec<Value> {
    template <class Source>
    static bool read(Source& in, Value& out) {
        if constexpr (Source::kFromBytes) {
            return read_value(in, out);
        } else {
            if (in.failed()) return false;
            out = in.current();
            return true;
        }
    }
    static void write(Writer& out, const Value& value) { write_value(out, value); }
};

// A date and time: an RFC 3339 string; a text that does not parse fails with the parser's reason.
template <>
struct Codec<UtcTime> {
    template <class Source>
    static bool read(Source& in, UtcTime& out) {
        if (in.peek() != Kind::string) return in.invalid_type(value_names::kDateTime);
        std::string_view text;
        if (!in.read_string_view(text)) return false;
        const auto time = UtcTime::parse_rfc3339(text);
        if (!time) return in.fail(time.error());
        out = *time;
        return true;
    }
    static void write(Writer& out, const UtcTime& value) { out.string(value.to_rfc3339()); }
};

// An enumeration of unit variants. It names its variants, in enumerator order (0, 1, ...), with a
// function found next to it:
//
//   enum class ChunkCompression : std::uint8_t { zstd, none };
//   constexpr std::array<std::string_view, 2> json_variant_names(ChunkCompression) { return {"zstd", "none"}; }
//
// Read from the name as a JSON string, or from an object whose one key is the name and whose value
// is null; written as the string. Names are compared byte for byte.
template <class E>
concept UnitEnum = std::is_enum_v<E> && requires { json_variant_names(E{}); };

template <UnitEnum E>
struct Codec<E> {
    static constexpr auto kNames = json_variant_names(E{});

    template <class Source>
    static bool read(Source& in, E& out) {
        const Kind kind = in.peek();
        if (kind == Kind::string) {
            std::string_view name;
            return in.read_string_view(name) && match(in, name, out);
        }
        if (kind != Kind::object) return in.invalid_type(value_names::kVariantIdentifier);
        typename Source::ObjectFrame frame;
        if (!in.begin_object(frame)) return false;
        std::string_view name;
        Next next = in.next_key(frame, name);
        if (next == Next::error) return false;
        if (next == Next::end) return in.fail(value_names::invalid_length(0, "map with a single key"));
        if (!match(in, name, out)) return false;
        if (in.peek() != Kind::null) return in.invalid_type("unit variant");
        if (!in.read_null()) return false;
        next = in.next_key(frame, name);
        if (next == Next::error) return false;
        if (next == Next::item) return in.fail("expected `}`");
        return in.end_object(frame);
    }

    static void write(Writer& out, E value) { out.string(kNames[static_cast<std::size_t>(value)]); }

private:
    template <class Source>
    static bool match(Source& in, std::string_view name, E& out) {
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            if (kNames[i] == name) {
                out = static_cast<E>(i);
                return true;
            }
        }
        return in.fail(value_names::unknown_variant(name, kNames));
    }
};

}  // namespace launcher_core::json
