/*
 * Builds objects from members as received and moves values between text and the `Value` tree.
 * `read_value` looks at the kind the reader peeks at and recurses into arrays and objects. It
 * collects an object's members in received order and hands them to `Object::from_members`, which
 * merges repeated keys: member by member for up to eight members, through a sorted index of
 * positions above that. `find` and `insert_or_assign` scan the members in order. `write_value`
 * walks a value the other way, writing members in their kept order.
 */
#include "json/value.hpp"

#include "json/writer.hpp"

#include <algorithm>
#include <numeric>

namespace launcher_core::json {

namespace {

// Below this size a repeated key is looked for member by member; above it, through a sorted index,
// so that a large object cannot make reading quadratic.
constexpr std::size_t kLinearDedupLimit = 8;

void merge_linear(std::vector<Object::Member>& members) {
    // Members at positions below `kept` are the distinct keys found so far, in order of first
    // occurrence. Example: [a:1, b:2, a:3] keeps a and b, then finds a at j = 0 and moves 3 into
    // it, giving [a:3, b:2].
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::size_t j = 0;
        while (j < kept && members[j].first != members[i].first) ++j;
        if (j < kept) {
            members[j].second = std::move(members[i].second);
        } else {
            if (kept != i) members[kept] = std::move(members[i]);
            ++kept;
        }
    }
    // Drops the moved-from tail left by the merged repeats.
    members.resize(kept);
}

void merge_sorted(std::vector<Object::Member>& members) {
    // Sorts positions rather than members, so that each group of equal keys can be found while the
    // members stay where they were received.
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
    std::vector<bool> removed(members.size(), false);
    bool any = false;
    // Because `order` starts as 0, 1, 2, … and the sort is stable, `order[g]` is the earliest
    // position of its key and `order[h - 1]` is the latest. Example: keys c, a, c, b, c sort to
    // positions 1, 3, 0, 2, 4; the c group moves the value at 4 into 0 and marks 2 and 4 removed.
    for (std::size_t g = 0; g < order.size();) {
        std::size_t h = g + 1;
        while (h < order.size() && members[order[h]].first == members[order[g]].first) ++h;
        if (h - g > 1) {
            // Stable sort keeps received order within the group: first position, last value.
            members[order[g]].second = std::move(members[order[h - 1]].second);
            for (std::size_t k = g + 1; k < h; ++k) removed[order[k]] = true;
            any = true;
        }
        g = h;
    }
    // With no repeated key there is nothing to remove, so the compaction pass is skipped.
    if (!any) return;
    // Compacts in position order, so the kept members keep their received order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (removed[i]) continue;
        if (kept != i) members[kept] = std::move(members[i]);
        ++kept;
    }
    members.resize(kept);
}

}  // namespace

Object Object::from_members(std::vector<Member> members) {
    if (members.size() <= kLinearDedupLimit) {
        merge_linear(members);
    } else {
        merge_sorted(members);
    }
    Object object;
    object.members_ = std::move(members);
    return object;
}

// Returns the first member with this key. Keys are held once, because `from_members` merges
// repeats and `insert_or_assign` looks for the key before appending.
const Value* Object::find(std::string_view key) const {
    for (const auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& member : members_) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

void Object::insert_or_assign(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

bool Object::operator==(const Object& other) const { return members_ == other.members_; }

Value::Value(const Number& number) {
    switch (number.tag) {
        case Number::Tag::u64: data_ = number.u; break;
        case Number::Tag::i64: data_ = number.i; break;
        case Number::Tag::f64: data_ = number.f; break;
    }
}

bool read_value(Reader& in, Value& out) {
    switch (in.peek()) {
        case Kind::null:
            out = Value();
            return in.read_null();
        case Kind::boolean: {
            bool value = false;
            if (!in.read_bool(value)) return false;
            out = Value(value);
            return true;
        }
        case Kind::number: {
            Number number;
            if (!in.read_number(number)) return false;
            out = Value(number);
            return true;
        }
        // The view is copied into an owned `std::string` by the `Value` constructor.
        case Kind::string: {
            std::string_view text;
            if (!in.read_string_view(text)) return false;
            out = Value(text);
            return true;
        }
        case Kind::array: {
            Reader::ArrayFrame frame;
            // For arrays and objects, `out` is assigned only after the closing bracket has been
            // read. A failure partway leaves it as it was.
            if (!in.begin_array(frame)) return false;
            Value::Array elements;
            Next next;
            while ((next = in.next_element(frame)) == Next::item) {
                if (!read_value(in, elements.emplace_back())) return false;
            }
            if (next == Next::error || !in.end_array(frame)) return false;
            out = Value(std::move(elements));
            return true;
        }
        case Kind::object: {
            Reader::ObjectFrame frame;
            if (!in.begin_object(frame)) return false;
            std::vector<Object::Member> members;
            Next next;
            std::string_view key;
            while ((next = in.next_key(frame, key)) == Next::item) {
                // The key is copied into the member before its value is read. The value is then
                // read in place.
                auto& member = members.emplace_back(std::string(key), Value());
                if (!read_value(in, member.second)) return false;
            }
            if (next == Next::error || !in.end_object(frame)) return false;
            out = Value(Object::from_members(std::move(members)));
            return true;
        }
        case Kind::invalid: break;
    }
    // `Kind::invalid` falls through to here and is reported as a type error.
    return in.invalid_type("any valid JSON value");
}

void write_value(Writer& out, const Value& value) {
    switch (value.type()) {
        case Value::Type::null: out.null(); break;
        case Value::Type::boolean: out.boolean(value.as_bool()); break;
        case Value::Type::u64: out.u64(value.as_u64()); break;
        case Value::Type::i64: out.i64(value.as_i64()); break;
        case Value::Type::f64: out.f64(value.as_f64()); break;
        case Value::Type::string: out.string(value.as_string()); break;
        case Value::Type::array:
            out.begin_array();
            for (const Value& element : value.as_array()) write_value(out, element);
            out.end_array();
            break;
        case Value::Type::object:
            out.begin_object();
            for (const auto& [key, member] : value.as_object()) {
                out.key(key);
                write_value(out, member);
            }
            out.end_object();
            break;
    }
}

}  // namespace launcher_core::json
