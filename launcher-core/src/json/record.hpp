// JSON records: each record declares its fields once, and reading (object form, array form, error
// texts) and writing all follow from that one declaration. No record writes its own parse loop.
//
// Declaring a record: a plain struct with a static `json_record()` listing the fields in
// declaration order, which is the order of the keys written, of the array form's elements and of
// the missing-field check:
//
//   struct Sample {
//       std::string name;
//       std::uint64_t size = 0;
//       bool hidden = false;                  // a defaulted field keeps this value when absent
//       std::optional<std::string> note;
//       std::vector<std::string> tags;
//
//       bool operator==(const Sample&) const = default;
//
//       static constexpr auto json_record() {
//           return json::record("Sample",     // "struct Sample" in messages
//                               json::required("name", &Sample::name),
//                               json::required("size", &Sample::size),
//                               json::defaulted("hidden", &Sample::hidden),
//                               json::optional("note", &Sample::note),
//                               json::defaulted("tags", &Sample::tags));
//       }
//   };
//
//   Result<Sample> a = json::from_json<Sample>(bytes);       // text: one document, nothing after it
//   Result<Sample> b = json::from_value<Sample>(value);      // a parsed json::Value
//   std::string text = json::to_pretty_json(*a);             // or json::to_compact_json
//
// Presence of a field (`member` is `T`, or `std::optional<T>` for the two optional kinds):
//
//   kind                        key absent            explicit null   array form: element missing
//   json::required              "missing field `k`"   read as T       "invalid length {index}, ..."
//   json::defaulted             keeps its default      read as T       keeps its default, goes on
//   json::optional              none                   none            "invalid length {index}, ..."
//   json::optional_defaulted    none                   none            none, goes on
//
// "Read as T" means null fails like any other wrong type ("invalid type: null, expected u32"):
// a default applies only to an absent key. A default is the member's value in a default-constructed
// record, so the struct's member initialisers are the defaults.
//
// Further choices in a declaration:
//   json::strict_record("Name", ...)         refuse a key that names no field ("unknown field `k`,
//                                            expected one of `a`, `b`, ..."); json::record skips it.
//   json::required<json::Usize>("n", &R::n)  read and write the member with another codec than
//                                            json::Codec<T> (see json/codec.hpp).
//   json::optional(...).omitted_when_none()  the writer leaves the key out when the value is none
//                                            (otherwise a none is written as null).
//
// Reading rules that follow from the declaration, for both sources:
//   - A JSON object is the object form, a JSON array the array form; any other value fails with
//     "invalid type: {found}, expected struct Name".
//   - Object form: keys compared byte for byte after unescaping; a field key seen twice fails with
//     "duplicate field `k`"; after the object, the first required field not seen fails with
//     "missing field `k`".
//   - Array form: element i is field i; a missing element fails with "invalid length {i}, expected
//     struct Name with {N} elements", i being the index of the field that is missing. More elements
//     than fields fail with "trailing characters" (or "trailing comma") from text, with
//     "invalid length {n}, expected fewer elements in array" from a value.
//   - Read from text, every message ends with " at line {l} column {c}" (see json/reader.hpp for
//     the token each error points at); read from a value, it carries no position.
// Writing always uses the object form, every field in declaration order.
//
// Field types with a codec (json/codec.hpp): bool, std::string, std::uint32_t, std::uint64_t,
// std::int64_t, UtcTime, json::Value (any JSON, key order kept: the `signed` payload),
// std::vector<T>, std::map<std::string, T> (a JSON object; a repeated key keeps the later entry),
// other records, and enumerations named by `json_variant_names`. Nested records, lists and maps
// read with the same rules at every depth.
//
// A record's own operations are thin wrappers over the generic calls, for example:
//   static Result<TrustState> from_json(std::string_view text) { return json::from_json<TrustState>(text); }
//   static Result<RootMetadata> from_value(const json::Value& v) { return json::from_value<RootMetadata>(v); }
#pragma once

#include "error.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"
#include "value_names.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace launcher_core::json {

enum class Presence : std::uint8_t { required, defaulted, optional, optional_defaulted };

// One field of a record: its key, its member, how it is read and written, and its presence.
template <class Record, class Member, class ValueCodec, Presence kPresence>
struct Field {
    using record_type = Record;
    using member_type = Member;
    using codec = ValueCodec;
    static constexpr Presence presence = kPresence;
    static constexpr bool is_optional = kPresence == Presence::optional || kPresence == Presence::optional_defaulted;
    static constexpr bool is_required = kPresence == Presence::required;
    static constexpr bool may_end_array = kPresence == Presence::defaulted || kPresence == Presence::optional_defaulted;

    std::string_view key;
    Member Record::*member;
    bool omit_when_none = false;

    constexpr Field omitted_when_none() const
        requires is_optional
    {
        Field field = *this;
        field.omit_when_none = true;
        return field;
    }
};

namespace detail {

template <class C, class T>
using CodecOr = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;

}  // namespace detail

template <class C = void, class Record, class T>
constexpr auto required(std::string_view key, T Record::*member) {
    return Field<Record, T, detail::CodecOr<C, T>, Presence::required>{key, member};
}

template <class C = void, class Record, class T>
constexpr auto defaulted(std::string_view key, T Record::*member) {
    return Field<Record, T, detail::CodecOr<C, T>, Presence::defaulted>{key, member};
}

template <class C = void, class Record, class T>
constexpr auto optional(std::string_view key, std::optional<T> Record::*member) {
    return Field<Record, std::optional<T>, detail::CodecOr<C, T>, Presence::optional>{key, member};
}

template <class C = void, class Record, class T>
constexpr auto optional_defaulted(std::string_view key, std::optional<T> Record::*member) {
    return Field<Record, std::optional<T>, detail::CodecOr<C, T>, Presence::optional_defaulted>{key, member};
}

// A record's declaration: its name ("struct {name}"), whether unknown keys are refused, its fields.
template <class Record, class... Fields>
struct RecordDecl {
    std::string_view name;
    bool strict = false;
    std::tuple<Fields...> fields;
};

namespace detail {

template <class... Fields>
constexpr auto make_record(std::string_view name, bool strict, Fields... fields) {
    static_assert(sizeof...(Fields) > 0, "a record has at least one field");
    static_assert(sizeof...(Fields) <= 64, "the reader tracks seen fields in 64 bits");
    using Record = typename std::tuple_element_t<0, std::tuple<Fields...>>::record_type;
    static_assert((std::is_same_v<Record, typename Fields::record_type> && ...),
                  "every field belongs to the same record");
    return RecordDecl<Record, Fields...>{name, strict, std::tuple<Fields...>{fields...}};
}

template <class Declaration>
struct DeclInfo;

template <class Record, class... Fields>
struct DeclInfo<RecordDecl<Record, Fields...>> {
    static constexpr std::size_t kFieldCount = sizeof...(Fields);
    template <std::size_t I>
    using FieldAt = std::tuple_element_t<I, std::tuple<Fields...>>;
};

}  // namespace detail

// A record that skips keys naming no field.
template <class... Fields>
constexpr auto record(std::string_view name, Fields... fields) {
    return detail::make_record(name, false, fields...);
}

// A record that refuses keys naming no field.
template <class... Fields>
constexpr auto strict_record(std::string_view name, Fields... fields) {
    return detail::make_record(name, true, fields...);
}

// A type declared as a record (it has a static `json_record()`).
template <class T>
concept DeclaredRecord = requires { T::json_record(); };

template <DeclaredRecord T>
struct Codec<T> {
    using Decl = decltype(T::json_record());
    using Info = detail::DeclInfo<Decl>;
    static constexpr Decl kDecl = T::json_record();
    static constexpr std::size_t kFieldCount = Info::kFieldCount;
    using Indices = std::make_index_sequence<kFieldCount>;

    template <class Source>
    static bool read(Source& in, T& out) {
        switch (in.peek()) {
            case Kind::object: return read_object(in, out);
            case Kind::array: return read_array(in, out);
            default: return in.invalid_type(value_names::record(kDecl.name));
        }
    }

    static void write(Writer& out, const T& value) {
        out.begin_object();
        [&]<std::size_t... I>(std::index_sequence<I...>) { (write_field<I>(out, value), ...); }(Indices{});
        out.end_object();
    }

private:
    enum class MemberOutcome : std::uint8_t { read, failed, unknown };

    template <std::size_t I>
    using FieldAt = typename Info::template FieldAt<I>;

    template <std::size_t I>
    static constexpr const FieldAt<I>& field() {
        return std::get<I>(kDecl.fields);
    }

    static constexpr std::array<std::string_view, kFieldCount> keys() {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<std::string_view, kFieldCount>{field<I>().key...};
        }(Indices{});
    }

    // The value of field I, at the source's current position.
    template <std::size_t I, class Source>
    static bool read_field(Source& in, T& out) {
        using F = FieldAt<I>;
        auto& member = out.*(field<I>().member);
        if constexpr (F::is_optional) {
            if (in.peek() == Kind::null) {
                member.reset();
                return in.read_null();
            }
            return F::codec::read(in, member.emplace());
        } else {
            return F::codec::read(in, member);
        }
    }

    template <std::size_t I, class Source>
    static MemberOutcome read_member(Source& in, T& out, std::string_view key, std::uint64_t& seen) {
        constexpr std::uint64_t kBit = std::uint64_t{1} << I;
        if ((seen & kBit) != 0) {
            in.fail(value_names::duplicate_field(key));
            return MemberOutcome::failed;
        }
        seen |= kBit;
        return read_field<I>(in, out) ? MemberOutcome::read : MemberOutcome::failed;
    }

    template <class Source>
    static MemberOutcome read_member_by_key(Source& in, T& out, std::string_view key, std::uint64_t& seen) {
        MemberOutcome outcome = MemberOutcome::unknown;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((key == field<I>().key ? (outcome = read_member<I>(in, out, key, seen), true) : false) || ...);
        }(Indices{});
        return outcome;
    }

    template <std::size_t I, class Source>
    static bool check_present(Source& in, std::uint64_t seen) {
        if constexpr (FieldAt<I>::is_required) {
            if ((seen & (std::uint64_t{1} << I)) == 0) return in.fail(value_names::missing_field(field<I>().key));
        }
        return true;
    }

    template <class Source>
    static bool read_object(Source& in, T& out) {
        typename Source::ObjectFrame frame;
        if (!in.begin_object(frame)) return false;
        std::uint64_t seen = 0;
        for (;;) {
            std::string_view key;
            const Next next = in.next_key(frame, key);
            if (next == Next::error) return false;
            if (next == Next::end) break;
            switch (read_member_by_key(in, out, key, seen)) {
                case MemberOutcome::read: continue;
                case MemberOutcome::failed: return false;
                case MemberOutcome::unknown: break;
            }
            if (kDecl.strict) {
                static constexpr auto kKeys = keys();
                return in.fail(value_names::unknown_field(key, kKeys));
            }
            if (!in.skip_value()) return false;
        }
        const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (check_present<I>(in, seen) && ...);
        }(Indices{});
        return complete && in.end_object(frame);
    }

    // Element I of the array form; `ended` once the array has closed.
    template <std::size_t I, class Source>
    static bool read_element(Source& in, T& out, typename Source::ArrayFrame& frame, bool& ended) {
        if (!ended) {
            const Next next = in.next_element(frame);
            if (next == Next::error) return false;
            ended = next == Next::end;
        }
        if (!ended) return read_field<I>(in, out);
        if constexpr (FieldAt<I>::may_end_array) {
            return true;
        } else {
            return in.fail(value_names::invalid_length(I, value_names::record_with_elements(kDecl.name, kFieldCount)));
        }
    }

    template <class Source>
    static bool read_array(Source& in, T& out) {
        typename Source::ArrayFrame frame;
        if (!in.begin_array(frame)) return false;
        bool ended = false;
        const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (read_element<I>(in, out, frame, ended) && ...);
        }(Indices{});
        if (!complete) return false;
        return ended ? in.end_array(frame) : in.end_array_of_fields(frame);
    }

    template <std::size_t I>
    static void write_field(Writer& out, const T& value) {
        using F = FieldAt<I>;
        const auto& member = value.*(field<I>().member);
        if constexpr (F::is_optional) {
            if (!member) {
                if (field<I>().omit_when_none) return;
                out.key(field<I>().key);
                out.null();
                return;
            }
            out.key(field<I>().key);
            F::codec::write(out, *member);
        } else {
            out.key(field<I>().key);
            F::codec::write(out, member);
        }
    }
};

// One JSON document in `text` (whitespace around it allowed) read as a T; CoreError::Json whose
// message ends with the position (" at line {} column {}") on failure. Nothing partly read escapes.
template <class T>
Result<T> from_json(std::string_view text) {
    Reader in(text);
    T out{};
    if (!Codec<T>::read(in, out) || !in.finish()) return fail(CoreError::Json{in.error()});
    return out;
}

// A parsed value read as a T; CoreError::Json (without a position) on failure.
template <class T>
Result<T> from_value(const Value& value) {
    ValueReader in(value);
    T out{};
    if (!Codec<T>::read(in, out)) return fail(CoreError::Json{in.error()});
    return out;
}

// The pretty text of a T: two spaces of indent per level (see json/writer.hpp).
template <class T>
std::string to_pretty_json(const T& value) {
    Writer out(Writer::Style::pretty);
    Codec<T>::write(out, value);
    return out.take();
}

// The compact text of a T: no whitespace.
template <class T>
std::string to_compact_json(const T& value) {
    Writer out(Writer::Style::compact);
    Codec<T>::write(out, value);
    return out.take();
}

}  // namespace launcher_core::json
