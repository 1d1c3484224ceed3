#include "json/canonical.hpp"

#include "json/canonical_output.hpp"
#include "json/canonical_reference.hpp"
#include "json/canonical_writer.hpp"
#include "json/read_text_scanner.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::json {

namespace {

using detail::CanonicalWriter;
using detail::InPlaceOut;
using detail::ReadTextScanner;
using detail::StringOut;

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

// Beyond this much text outside the arrays cut into runs, the canonical text is not given to
// sinks while it is made.
constexpr std::size_t kMaxTextAroundStreamedRuns = std::size_t{1} << 20;

// The canonical text of `text` (read whole without error) around the arrays that `splits` cut,
// in the order the canonical text has it: the text before the first cut array, between each
// two, and after the last. None when the cut arrays do not come out in the canonical text in
// their text order, each once.
std::vector<std::string> pieces_around_splits(std::string_view text, std::span<const ArraySplit> splits) {
    ReadTextScanner in(text);
    std::string skeleton;
    StringOut out(skeleton);
    CanonicalWriter<ReadTextScanner, StringOut> writer(in, out);
    writer.mark_splits(splits);
    if (!writer.value(0) || !in.finish() || writer.splits_written() != splits.size()) return {};
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t k = 0; k < splits.size(); ++k) {
        const std::size_t mark = skeleton.find('\x01', at);
        if (mark == std::string::npos) return {};
        const std::size_t end = skeleton.find('\x02', mark);
        if (end == std::string::npos || skeleton.substr(mark + 1, end - mark - 1) != std::to_string(k)) return {};
        pieces.push_back(skeleton.substr(at, mark - at));
        at = end + 1;
    }
    if (skeleton.find('\x01', at) != std::string::npos) return {};
    pieces.push_back(skeleton.substr(at));
    return pieces;
}

}  // namespace

std::string canonical_json(const Value& value) {
    Writer out(Writer::Style::compact);
    write_canonical(out, value);
    return out.take();
}

bool append_canonical_json(Reader& in, std::string& out) {
    StringOut sink(out);
    return CanonicalWriter<Reader, StringOut>(in, sink).value(0);
}

Result<std::string> canonical_json_of_text(std::string_view text) {
    Reader in(text);
    std::string out;
    // Without floating-point numbers the canonical text is never longer than the text.
    out.reserve(text.size());
    if (!append_canonical_json(in, out) || !in.finish()) return fail(CoreError::Json{in.error()});
    return out;
}

Result<std::string_view> canonicalize_in_place(std::span<char> text, std::string& spill) {
    Reader in(std::string_view(text.data(), text.size()));
    InPlaceOut<Reader> out(text, in, spill);
    if (!CanonicalWriter<Reader, InPlaceOut<Reader>>(in, out).value(0) || !in.finish()) {
        return fail(CoreError::Json{in.error()});
    }
    return out.text();
}

Result<std::string_view> canonicalize_read_text_in_place(std::span<char> text, std::string& spill) {
    return canonicalize_read_text_in_place(text, spill, {}, RunJobs{});
}

Result<std::string_view> canonicalize_read_text_in_place(std::span<char> text, std::string& spill,
                                                         std::span<const ArraySplit> splits, const RunJobs& run,
                                                         CanonicalStreams* streams) {
    std::vector<std::string> pieces;
    if (streams != nullptr) {
        streams->whole = false;
        // The text around the cut arrays is made twice, once ahead to give it in order: only
        // while it is small beside them (a manifest's fields around its lists of files).
        std::size_t around = text.size();
        for (const ArraySplit& split : splits) around -= std::min(around, split.close + 1 - split.open);
        if (run && !splits.empty() && around <= kMaxTextAroundStreamedRuns) {
            pieces = pieces_around_splits(std::string_view(text.data(), text.size()), splits);
        }
    }
    ReadTextScanner in(std::string_view(text.data(), text.size()));
    InPlaceOut<ReadTextScanner> out(text, in, spill);
    CanonicalWriter<ReadTextScanner, InPlaceOut<ReadTextScanner>> writer(in, out);
    if (run) writer.split_at(splits, &run);
    if (!pieces.empty()) writer.stream_to(streams, pieces);
    if (!writer.value(0) || !in.finish()) return fail(CoreError::Json{in.error()});
    if (!pieces.empty()) {
        for (const auto& sink : streams->sinks) sink(pieces.back());
        // What was given is the canonical text only if it lies as the pieces say: each piece,
        // then a cut array of the size given, in turn, to the end.
        const std::string_view made = out.text();
        const std::span<const std::size_t> sizes = writer.streamed_sizes();
        bool whole = writer.splits_written() == splits.size() && sizes.size() == splits.size();
        std::size_t at = 0;
        for (std::size_t k = 0; whole && k < pieces.size(); ++k) {
            whole = made.substr(at).starts_with(pieces[k]);
            at += pieces[k].size();
            if (!whole || k == sizes.size()) break;
            whole = at + sizes[k] <= made.size() && made[at] == '[' && made[at + sizes[k] - 1] == ']';
            at += sizes[k];
        }
        streams->whole = whole && at == made.size();
    }
    return out.text();
}

}  // namespace launcher_core::json
