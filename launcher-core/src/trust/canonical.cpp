#include "trust/canonical.hpp"

#include "json/canonical.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace launcher_core {

namespace {

bool all_numbers_finite(const json::Value& value) {
    switch (value.type()) {
        case json::Value::Type::f64: return std::isfinite(value.as_f64());
        case json::Value::Type::array:
            return std::ranges::all_of(value.as_array(), [](const json::Value& v) { return all_numbers_finite(v); });
        case json::Value::Type::object:
            return std::ranges::all_of(value.as_object(),
                                       [](const json::Object::Member& m) { return all_numbers_finite(m.second); });
        default: return true;
    }
}

}  // namespace

json::Value canonicalize_json(const json::Value& value) {
    switch (value.type()) {
        case json::Value::Type::array: {
            json::Value::Array elements;
            elements.reserve(value.as_array().size());
            for (const json::Value& element : value.as_array()) elements.push_back(canonicalize_json(element));
            return json::Value(std::move(elements));
        }
        case json::Value::Type::object: {
            std::vector<json::Object::Member> members;
            members.reserve(value.as_object().size());
            for (const auto& [key, member] : value.as_object()) members.emplace_back(key, canonicalize_json(member));
            // std::string compares as unsigned bytes: byte order of the UTF-8 keys. An object
            // holds each key once, so the order is total.
            std::ranges::sort(members, {}, &json::Object::Member::first);
            return json::Value(json::Object::from_members(std::move(members)));
        }
        default: return value;
    }
}

Result<std::string> canonical_signed_bytes(const json::Value& signed_value) {
    // The writer would put null in place of such a number; signing that would sign something
    // other than the value held.
    if (!all_numbers_finite(signed_value)) {
        return fail(CoreError::Json{JsonError{"a number that is not finite has no canonical form"}});
    }
    return json::canonical_json(signed_value);
}

}  // namespace launcher_core
