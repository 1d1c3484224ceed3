#include "json/canonical.hpp"

#include "json/writer.hpp"

#include <algorithm>
#include <vector>

namespace launcher_core::json {

namespace {

void write_canonical(Writer& out, const Value& value) {
    switch (value.type()) {
        case Value::Type::array:
            out.begin_array();
            for (const Value& element : value.as_array()) write_canonical(out, element);
            out.end_array();
            return;
        case Value::Type::object: {
            std::vector<const Object::Member*> sorted;
            sorted.reserve(value.as_object().size());
            for (const auto& member : value.as_object()) sorted.push_back(&member);
            // std::string compares as unsigned bytes: byte order of the UTF-8 keys.
            std::sort(sorted.begin(), sorted.end(),
                      [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
            out.begin_object();
            for (const Object::Member* member : sorted) {
                out.key(member->first);
                write_canonical(out, member->second);
            }
            out.end_object();
            return;
        }
        default: write_value(out, value); return;
    }
}

}  // namespace

std::string canonical_json(const Value& value) {
    Writer out(Writer::Style::compact);
    write_canonical(out, value);
    return out.take();
}

}  // namespace launcher_core::json
