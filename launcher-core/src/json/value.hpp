// An ordered JSON value: what the `signed` member of an envelope is held as, exactly as received.
//
// Objects keep their keys in the order they were first received; a key repeated in the text keeps
// the position of its first occurrence and the value of its last, so an object holds each key
// once. Numbers keep their kind (see `json::Number`): unsigned and signed 64-bit integers, and
// 64-bit floating point for everything else. A copy is a deep copy.
#pragma once

#include "json/reader.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace launcher_core::json {

class Writer;
class Value;

// The members of a JSON object, in received order, each key once.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object() = default;

    // Builds an object from members as received, where a key may repeat: the repeated key keeps
    // the position of its first occurrence and the value of its last.
    static Object from_members(std::vector<Member> members);

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Replaces the value of an existing key where it stands, or appends a new member.
    void insert_or_assign(std::string key, Value value);

    // Defined after `Value`: the member type must be complete where these are compiled.
    std::size_t size() const;
    bool empty() const;
    const std::vector<Member>& members() const { return members_; }
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;

    // Same members in the same order.
    bool operator==(const Object& other) const;

private:
    std::vector<Member> members_;
};

class Value {
public:
    using Array = std::vector<Value>;
    enum class Type : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };

    Value() = default;
    Value(std::nullptr_t) {}  // NOLINT: implicit by design, as are the ones below
    Value(bool value) : data_(value) {}
    // Integers are held as unsigned when not negative, so equal numbers compare equal.
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I value) {
        if constexpr (std::is_signed_v<I>) {
            if (value < 0) {
                data_ = static_cast<std::int64_t>(value);
                return;
            }
        }
        data_ = static_cast<std::uint64_t>(value);
    }
    Value(double value) : data_(value) {}
    Value(const Number& number);
    Value(std::string value) : data_(std::move(value)) {}
    Value(std::string_view value) : data_(std::string(value)) {}
    Value(const char* value) : data_(std::string(value)) {}
    Value(Array value) : data_(std::move(value)) {}
    Value(Object value) : data_(std::move(value)) {}

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::null; }

    // Accessors; each requires the value to be of that type (std::bad_variant_access otherwise).
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(data_); }
    double as_f64() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Same type and same content (objects: same members in the same order).
    bool operator==(const Value& other) const = default;

private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }

// Reads one JSON value from the text, keeping key order (the codec of `Value` reading from bytes).
bool read_value(Reader& in, Value& out);

// Writes the value as held: objects in their kept key order, numbers in the kind they were read as
// (a floating-point number always with a "." or an exponent, so that it reads back as one).
void write_value(Writer& out, const Value& value);

}  // namespace launcher_core::json
