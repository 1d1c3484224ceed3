/*
 * Offers the reading interface of the text `Reader` over a `Value` that is already parsed.
 * `current_` points at the value the next read takes. `begin_array` and `begin_object` store a
 * pointer to the container in the caller's frame. `next_element` and `next_key` move `current_` to
 * the next child and advance the frame's index, so each child must be reached through them before
 * it is read. Each method checks `failed_` first: once one call fails, every later one returns
 * false or `Next::error`, and the first error is the one kept.
 */
#include "json/value_reader.hpp"

#include "value_names.hpp"

namespace launcher_core::json {

Kind ValueReader::peek() const {
    switch (current_->type()) {
        case Value::Type::null: return Kind::null;
        case Value::Type::boolean: return Kind::boolean;
        // All three number kinds are one kind to the caller; `read_number` restores which one it
        // is.
        case Value::Type::u64:
        case Value::Type::i64:
        case Value::Type::f64: return Kind::number;
        case Value::Type::string: return Kind::string;
        case Value::Type::array: return Kind::array;
        case Value::Type::object: return Kind::object;
    }
    // Reached only for a type outside the cases above.
    return Kind::invalid;
}

bool ValueReader::read_null() {
    if (failed_) return false;
    if (!current_->is_null()) return invalid_type(value_names::kFoundNull);
    return true;
}

bool ValueReader::read_bool(bool& out) {
    if (failed_) return false;
    if (current_->type() != Value::Type::boolean) return invalid_type(value_names::kBoolean);
    out = current_->as_bool();
    return true;
}

bool ValueReader::read_number(Number& out) {
    if (failed_) return false;
    switch (current_->type()) {
        case Value::Type::u64: out = Number::of_u64(current_->as_u64()); return true;
        case Value::Type::i64: out = Number::of_i64(current_->as_i64()); return true;
        case Value::Type::f64: out = Number::of_f64(current_->as_f64()); return true;
        default: return invalid_type("a number");
    }
}

bool ValueReader::read_string_view(std::string_view& out) {
    if (failed_) return false;
    if (current_->type() != Value::Type::string) return invalid_type(value_names::kString);
    // The view points into the string held by the value, so it stays valid only as long as that
    // value does.
    out = current_->as_string();
    return true;
}

bool ValueReader::read_string(std::string& out) {
    std::string_view view;
    if (!read_string_view(view)) return false;
    out.assign(view);
    return true;
}

bool ValueReader::begin_array(ArrayFrame& frame) {
    if (failed_) return false;
    if (current_->type() != Value::Type::array) return invalid_type(value_names::kSequence);
    // The frame holds a pointer into the container, not a copy.
    frame.items = &current_->as_array();
    frame.index = 0;
    return true;
}

Next ValueReader::next_element(ArrayFrame& frame) {
    if (failed_) return Next::error;
    if (frame.index == frame.items->size()) return Next::end;
    // `current_` now points at the element and is left there after the array ends. The enclosing
    // frame's next call moves it on.
    current_ = &(*frame.items)[frame.index++];
    return Next::item;
}

// Nothing to check: elements are only reached through `next_element`, which stops at the size.
bool ValueReader::end_array(ArrayFrame& /*frame*/) { return !failed_; }

bool ValueReader::end_array_of_fields(ArrayFrame& frame) {
    if (failed_) return false;
    // Fails when elements remain unread. Example: a four-element array read as a record of three
    // fields stops with index 3 < 4, and the message carries the length 4.
    if (frame.index < frame.items->size()) {
        return fail(value_names::invalid_length(frame.items->size(), value_names::kFewerElements));
    }
    return true;
}

bool ValueReader::begin_object(ObjectFrame& frame) {
    if (failed_) return false;
    if (current_->type() != Value::Type::object) return invalid_type(value_names::kMap);
    frame.object = &current_->as_object();
    frame.index = 0;
    return true;
}

Next ValueReader::next_key(ObjectFrame& frame, std::string_view& key) {
    if (failed_) return Next::error;
    if (frame.index == frame.object->size()) return Next::end;
    const auto& member = frame.object->members()[frame.index++];
    key = member.first;
    current_ = &member.second;
    return Next::item;
}

// Unread members are not an error here.
bool ValueReader::end_object(ObjectFrame& /*frame*/) { return !failed_; }

bool ValueReader::fail(std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    // Values carry no text position, so line and column are both 0.
    error_ = JsonError{std::string(message), 0, 0};
    return false;
}

bool ValueReader::invalid_type(std::string_view expected) {
    if (failed_) return false;
    std::string found;
    // Describes the value actually found, to pair it with what the caller expected in the message.
    switch (current_->type()) {
        case Value::Type::null: found = value_names::kFoundNull; break;
        case Value::Type::boolean: found = value_names::found_bool(current_->as_bool()); break;
        case Value::Type::u64: found = value_names::found_unsigned(current_->as_u64()); break;
        case Value::Type::i64: found = value_names::found_signed(current_->as_i64()); break;
        case Value::Type::f64: found = value_names::found_float(current_->as_f64()); break;
        case Value::Type::string: found = value_names::found_string(current_->as_string()); break;
        case Value::Type::array: found = value_names::kFoundSequence; break;
        case Value::Type::object: found = value_names::kFoundMap; break;
    }
    return fail(value_names::invalid_type(found, expected));
}

}  // namespace launcher_core::json
