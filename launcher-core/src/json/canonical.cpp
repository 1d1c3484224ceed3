#include "json/canonical.hpp"

#include "json/byte_scan.hpp"
#include "json/canonical_reference.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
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

void append_number(std::string& out, const Number& number) {
    switch (number.tag) {
        case Number::Tag::u64: append_json_u64(out, number.u); return;
        case Number::Tag::i64: append_json_i64(out, number.i); return;
        case Number::Tag::f64: append_json_f64(out, number.f); return;
    }
}

// Output appended to a string.
class StringOut {
public:
    explicit StringOut(std::string& text) : text_(text) {}

    void put(char c) { text_ += c; }
    void put_string(std::string_view raw) { append_json_string(text_, raw); }
    void put_number(const Number& number) { append_number(text_, number); }
    void put_token(std::string_view token) { text_.append(token); }

    char* data() { return text_.data(); }
    std::size_t size() const { return text_.size(); }
    void truncate(std::size_t size) { text_.resize(size); }

private:
    std::string& text_;
};

// Output written over the text that `in` reads, behind the reader. Each token's canonical text is
// no longer than the token as written (whitespace goes, an escape becomes at most as long as
// itself, "-0" becomes "0"), so what is written never reaches what is still to be read; the one
// exception, a floating-point number, moves the output to `spill` when it would.
template <class In>
class InPlaceOut {
public:
    InPlaceOut(std::span<char> text, const In& in, std::string& spill) : text_(text), in_(in), spill_(spill) {}

    void put(char c) {
        if (spilled_) {
            spill_ += c;
        } else {
            text_[size_++] = c;
        }
    }

    void put_string(std::string_view raw) {
        if (spilled_) {
            append_json_string(spill_, raw);
            return;
        }
        if (raw.data() >= text_.data() && raw.data() < text_.data() + text_.size()) {
            // Read in place, so it held no escape: its bytes are already their canonical text.
            text_[size_++] = '"';
            std::memmove(text_.data() + size_, raw.data(), raw.size());
            size_ += raw.size();
            text_[size_++] = '"';
            return;
        }
        token_.clear();
        append_json_string(token_, raw);
        std::memcpy(text_.data() + size_, token_.data(), token_.size());
        size_ += token_.size();
    }

    // A token of the text being read that is its own canonical text.
    void put_token(std::string_view token) {
        if (spilled_) {
            spill_ += token;
            return;
        }
        std::memmove(text_.data() + size_, token.data(), token.size());
        size_ += token.size();
    }

    void put_number(const Number& number) {
        token_.clear();
        append_number(token_, number);
        if (!spilled_ && size_ + token_.size() > in_.offset()) {
            spill_.assign(text_.data(), size_);
            spilled_ = true;
        }
        if (spilled_) {
            spill_ += token_;
            return;
        }
        std::memcpy(text_.data() + size_, token_.data(), token_.size());
        size_ += token_.size();
    }

    // Canonical text made elsewhere (in the text, or in a run's own spill), written here unless
    // it would reach `limit`, where text not yet moved into place lies.
    void put_moved(std::string_view made, std::size_t limit) {
        if (!spilled_ && size_ + made.size() > limit) {
            spill_.assign(text_.data(), size_);
            spilled_ = true;
        }
        put_token(made);
    }

    bool spilled() const { return spilled_; }

    char* data() { return spilled_ ? spill_.data() : text_.data(); }
    std::size_t size() const { return spilled_ ? spill_.size() : size_; }
    void truncate(std::size_t size) {
        if (spilled_) {
            spill_.resize(size);
        } else {
            size_ = size;
        }
    }

    std::string_view text() const { return spilled_ ? std::string_view(spill_) : std::string_view(text_.data(), size_); }

    // The whole text written over, read and unread.
    std::span<char> whole() const { return text_; }

private:
    std::span<char> text_;
    const In& in_;
    std::string& spill_;
    std::string token_;  // the text of one escaped string or one number
    std::size_t size_ = 0;
    bool spilled_ = false;
};

// The bytes of a key as the canonical text spells it (between its quotation marks, with the
// writer's escapes), read back one at a time; -1 at the closing quotation mark.
class KeyBytes {
public:
    explicit KeyBytes(const char* opening_quote) : p_(opening_quote + 1) {}

    int next() {
        const char c = *p_;
        if (c == '"') return -1;
        if (c != '\\') {
            ++p_;
            return static_cast<unsigned char>(c);
        }
        const char escape = p_[1];
        p_ += 2;
        switch (escape) {
            case 'b': return '\b';
            case 't': return '\t';
            case 'n': return '\n';
            case 'f': return '\f';
            case 'r': return '\r';
            case 'u': {  // "\u00" and two lowercase hex digits: a byte below 0x20
                const auto digit = [](char h) { return h <= '9' ? h - '0' : h - 'a' + 10; };
                const int byte = digit(p_[2]) * 16 + digit(p_[3]);
                p_ += 4;
                return byte;
            }
            default: return static_cast<unsigned char>(escape);  // '"' or '\\'
        }
    }

private:
    const char* p_;
};

// The members of `Reader` that `CanonicalWriter` calls, over a text that a `Reader` has already
// read whole without error (a signed document's payload, read into records). It only finds where
// each token ends, without checking the text again: most tokens are their own canonical text. The
// few that are not, a string holding an escape and a number other than a short integer, are read
// by a `Reader` over that token, so their values are the ones the reader gives. Bytes a read text
// cannot hold fail rather than being read past.
class ReadTextScanner {
public:
    struct ArrayFrame {
        bool first = true;
    };
    struct ObjectFrame {
        bool first = true;
    };

    explicit ReadTextScanner(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Kind peek() {
        skip_whitespace();
        return p_ == end_ ? Kind::invalid : kind_of_first_byte(*p_);
    }

    bool read_null() { return literal("null"); }
    bool read_bool(bool& out) {
        skip_whitespace();
        out = p_ != end_ && *p_ == 't';
        return literal(out ? "true" : "false");
    }

    bool read_number(Number& out) {
        skip_whitespace();
        const char* const start = p_;
        const char* q = p_;
        const bool negative = q != end_ && *q == '-';
        if (negative) ++q;
        const char* const digits = q;
        std::uint64_t magnitude = 0;
        for (; q != end_ && *q >= '0' && *q <= '9'; ++q) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*q - '0');
        const auto count = static_cast<std::size_t>(q - digits);
        const bool fraction_or_exponent = q != end_ && (*q == '.' || *q == 'e' || *q == 'E');
        // Up to 18 digits always fit both integer kinds.
        if (count >= 1 && count <= 18 && !fraction_or_exponent && !(count > 1 && *digits == '0')) {
            p_ = q;
            out = !negative || magnitude == 0 ? Number::of_u64(magnitude)
                                               : Number::of_i64(-static_cast<std::int64_t>(magnitude));
            return true;
        }
        while (q != end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '+' || *q == '-')) {
            ++q;
        }
        Reader token(std::string_view(start, static_cast<std::size_t>(q - start)));
        if (!token.read_number(out) || !token.finish()) return fail();
        p_ = q;
        return true;
    }

    bool read_string_view(std::string_view& out) {
        skip_whitespace();
        if (p_ == end_ || *p_ != '"') return fail();
        const char* const start = p_ + 1;
        const char* const stop = byte_scan::quote_or_backslash(start, end_);
        if (stop == end_) return fail();
        if (*stop == '"') {
            out = std::string_view(start, static_cast<std::size_t>(stop - start));
            p_ = stop + 1;
            return true;
        }
        Reader token(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        std::string_view unescaped;
        if (!token.read_string_view(unescaped)) return fail();
        unescaped_.assign(unescaped);
        out = unescaped_;
        p_ += token.offset();
        return true;
    }

    bool begin_array(ArrayFrame& frame) {
        frame.first = true;
        return expect('[');
    }
    Next next_element(ArrayFrame& frame) {
        if (failed_) return Next::error;
        skip_whitespace();
        if (p_ == end_) return fail(), Next::error;
        if (*p_ == ']') return Next::end;
        if (frame.first) {
            frame.first = false;
            return Next::item;
        }
        return expect(',') ? Next::item : Next::error;
    }
    bool end_array(ArrayFrame& /*frame*/) { return expect(']'); }

    bool begin_object(ObjectFrame& frame) {
        frame.first = true;
        return expect('{');
    }
    Next next_key(ObjectFrame& frame, std::string_view& key) {
        if (failed_) return Next::error;
        skip_whitespace();
        if (p_ == end_) return fail(), Next::error;
        if (*p_ == '}') return Next::end;
        if (!frame.first && !expect(',')) return Next::error;
        frame.first = false;
        if (!read_string_view(key) || !expect(':')) return Next::error;
        return Next::item;
    }
    bool end_object(ObjectFrame& /*frame*/) { return expect('}'); }

    bool invalid_type(std::string_view /*expected*/) { return fail(); }

    bool finish() {
        skip_whitespace();
        if (p_ != end_) fail();
        return !failed_;
    }

    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    std::string_view text() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }
    const JsonError& error() const { return error_; }

    // Moves the position forward to `offset`, over a value written by other means.
    void skip_to(std::size_t offset) { p_ = begin_ + offset; }

    // Past the comma between two elements of a run of elements (the run has no brackets); false
    // at its end.
    bool next_in_run() {
        skip_whitespace();
        if (p_ == end_) return false;
        return expect(',');
    }

private:
    void skip_whitespace() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool expect(char c) {
        skip_whitespace();
        if (p_ == end_ || *p_ != c) return fail();
        ++p_;
        return true;
    }

    bool literal(std::string_view word) {
        skip_whitespace();
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return fail();
        }
        p_ += word.size();
        return true;
    }

    // Only a text that was not read whole before gets here.
    bool fail() {
        if (!failed_) {
            failed_ = true;
            error_ = JsonError{"the text is not one JSON document", 0, 0};
        }
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    bool failed_ = false;
    std::string unescaped_;  // the last string that held an escape, unescaped
    JsonError error_;
};

// Byte order of two keys written in canonical text (a key that is a prefix of the other first).
int compare_keys(const char* a, const char* b) {
    KeyBytes x(a);
    KeyBytes y(b);
    for (;;) {
        const int cx = x.next();
        const int cy = y.next();
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx < 0) return 0;
    }
}

// Objects of up to this many members are sorted by insertion.
constexpr std::size_t kInsertionSortMembers = 16;

// One member of an object as written so far: `"key":value`, from `begin` to `end` of the output;
// the key's text between its quotation marks is `key_size` bytes long and, unless `key_escaped`,
// holds the key's bytes as they are.
struct MemberText {
    std::size_t begin;
    std::size_t end;
    std::size_t key_size;
    bool key_escaped;
    std::size_t size() const { return end - begin; }
};

// Writes the canonical text of values as they are read, making the same reader calls as
// `read_value`, and puts the members of each object in key order once the object is read.
template <class In, class Out>
class CanonicalWriter {
public:
    CanonicalWriter(In& in, Out& out) : in_(in), out_(out) {}

    // Arrays (in text order) whose elements are to be written in runs, each run on its own
    // thread by `run`: only where the output is the text being read.
    void split_at(std::span<const ArraySplit> splits, const RunJobs* run) {
        splits_ = splits;
        run_ = run;
    }

    // Writes, for each array of `splits`, a mark in place of its text: the byte 0x01, the
    // array's index in `splits` in decimal digits, the byte 0x02. The canonical text holds no
    // other bytes below 0x20 (strings spell them as escapes), so the marks are found again.
    void mark_splits(std::span<const ArraySplit> splits) {
        splits_ = splits;
        marks_ = true;
    }

    // Gives `streams`' sinks the text as it is made, `pieces[k]` being the canonical text between
    // the arrays cut before the k-th and that array (`pieces.back()` the text after the last).
    void stream_to(CanonicalStreams* streams, std::span<const std::string> pieces) {
        streams_ = streams;
        pieces_ = pieces;
    }

    // How many arrays of the splits were written (or marked) so far.
    std::size_t splits_written() const { return next_split_; }
    // The size of each cut array's text as written and given to the sinks, brackets included.
    std::span<const std::size_t> streamed_sizes() const { return streamed_sizes_; }

    // The values of a run of elements: the whole text, values separated by commas.
    bool run_of_elements() {
        if (!value(0)) return false;
        while (in_.next_in_run()) {
            out_.put(',');
            if (!value(0)) return false;
        }
        return in_.finish();
    }

    bool value(std::size_t level) {
        switch (in_.peek()) {
            case Kind::null:
                if (!in_.read_null()) return false;
                put_literal("null");
                return true;
            case Kind::boolean: {
                bool value = false;
                if (!in_.read_bool(value)) return false;
                put_literal(value ? "true" : "false");
                return true;
            }
            case Kind::number: {
                const std::size_t start = in_.offset();
                Number number;
                if (!in_.read_number(number)) return false;
                const std::string_view token = in_.text().substr(start, in_.offset() - start);
                // An integer is written as the text has it (JSON allows no leading zeros), but
                // for "-0", which is the integer 0.
                const bool integer = number.tag != Number::Tag::f64;
                if (integer && !(number.tag == Number::Tag::u64 && token.front() == '-')) {
                    out_.put_token(token);
                } else {
                    out_.put_number(number);
                }
                return true;
            }
            case Kind::string: {
                std::string_view text;
                if (!in_.read_string_view(text)) return false;
                out_.put_string(text);
                return true;
            }
            case Kind::array: return array(level);
            case Kind::object: return object(level);
            case Kind::invalid: break;
        }
        return in_.invalid_type("any valid JSON value");
    }

private:
    void feed(std::string_view piece) {
        for (const auto& sink : streams_->sinks) sink(piece);
    }

    void put_literal(std::string_view literal) {
        for (const char c : literal) out_.put(c);
    }

    bool array(std::size_t level) {
        if constexpr (requires { in_.skip_to(0); }) {
            if (next_split_ < splits_.size() && splits_[next_split_].open == in_.offset()) {
                if (marks_) {
                    out_.put('\x01');
                    for (const char digit : std::to_string(next_split_)) out_.put(digit);
                    out_.put('\x02');
                    in_.skip_to(splits_[next_split_++].close + 1);
                    return true;
                }
                if constexpr (requires { out_.whole(); }) {
                    const std::size_t index = next_split_++;
                    return split_array(splits_[index], index);
                }
            }
        }
        typename In::ArrayFrame frame;
        if (!in_.begin_array(frame)) return false;
        out_.put('[');
        Next next;
        bool first = true;
        while ((next = in_.next_element(frame)) == Next::item) {
            if (!first) out_.put(',');
            first = false;
            if (!value(level)) return false;
        }
        if (next == Next::error || !in_.end_array(frame)) return false;
        out_.put(']');
        return true;
    }

    // An array cut into runs. Each run's canonical text is written over the run's own bytes (or
    // into its own spill), which no other run and nothing of the output yet reaches: the output
    // stands before the array. The runs' texts are then moved into place one after the other,
    // each behind the one before, so every text moves only towards the front, over bytes
    // already moved or read; one that would reach the next run's bytes (a run that spilled)
    // sends the rest of the output to the spill.
    //
    // While streaming, each run is given to every sink once it and the runs before it are made,
    // by whichever thread finds it so: a sink's `busy` lets one thread at a time give it its
    // next runs, and a thread that finds it busy leaves its run to the one that holds it, which
    // looks again after letting go. The texts given are the ones then moved into place.
    bool split_array(const ArraySplit& split, std::size_t index) {
        struct Made {
            std::string spill;
            std::string_view text;
            bool ok = false;
        };
        const std::size_t count = split.runs.size();
        std::vector<Made> made(count);
        const bool streaming = streams_ != nullptr;
        struct Drain {
            std::atomic<bool> busy{false};
            std::atomic<std::size_t> next{0};
        };
        std::vector<Drain> drains(streaming ? streams_->sinks.size() : 0);
        const auto done = std::make_unique<std::atomic<bool>[]>(count);
        const auto drain = [&](std::size_t s) {
            Drain& d = drains[s];
            for (;;) {
                if (d.busy.exchange(true)) return;
                std::size_t k = d.next.load();
                for (; k < count && done[k].load(); ++k) {
                    if (k > 0) streams_->sinks[s](",");
                    streams_->sinks[s](made[k].text);
                }
                d.next.store(k);
                d.busy.store(false);
                if (k == count || !done[k].load()) return;
            }
        };
        if (streaming) {
            feed(pieces_[index]);
            feed("[");
        }
        std::vector<std::function<void()>> jobs;
        jobs.reserve(count);
        const std::span<char> whole = out_.whole();
        for (std::size_t i = 0; i < count; ++i) {
            jobs.emplace_back([&, i, part = whole.subspan(split.runs[i].begin, split.runs[i].end - split.runs[i].begin)] {
                In in(std::string_view(part.data(), part.size()));
                Out out(part, in, made[i].spill);
                made[i].ok = CanonicalWriter(in, out).run_of_elements();
                made[i].text = out.text();
                // A run that failed fails the whole text: nothing after it is given.
                if (!streaming || !made[i].ok) return;
                done[i].store(true);
                for (std::size_t s = 0; s < drains.size(); ++s) drain(s);
            });
        }
        (*run_)(jobs);
        out_.put('[');
        std::size_t size = 2;
        for (std::size_t i = 0; i < count; ++i) {
            if (!made[i].ok) return in_.invalid_type("a run of elements");
            if (i > 0) out_.put(',');
            // Room is left for the comma before the next run.
            out_.put_moved(made[i].text, i + 1 < count ? split.runs[i + 1].begin - 1 : split.close);
            size += made[i].text.size() + (i > 0 ? 1 : 0);
        }
        out_.put(']');
        in_.skip_to(split.close + 1);
        if (streaming) {
            feed("]");
            streamed_sizes_.push_back(size);
        }
        return true;
    }

    // `level` counts the objects around this one: each level keeps one member list for reuse.
    bool object(std::size_t level) {
        typename In::ObjectFrame frame;
        if (!in_.begin_object(frame)) return false;
        out_.put('{');
        if (members_.size() <= level) members_.resize(level + 1);
        members_[level].clear();
        Next next;
        std::string_view key;
        while ((next = in_.next_key(frame, key)) == Next::item) {
            if (!members_[level].empty()) out_.put(',');
            const std::size_t begin = out_.size();
            out_.put_string(key);
            const std::size_t key_size = out_.size() - begin - 2;
            const bool key_escaped = std::memchr(out_.data() + begin + 1, '\\', key_size) != nullptr;
            out_.put(':');
            if (!value(level + 1)) return false;
            members_[level].push_back(MemberText{begin, out_.size(), key_size, key_escaped});
        }
        if (next == Next::error || !in_.end_object(frame)) return false;
        put_in_key_order(members_[level]);
        out_.put('}');
        return true;
    }

    // Rewrites the members just written (they end the output) in ascending key order, each key
    // once with its last value. Texts usually come in that order already, and then nothing
    // moves; otherwise the largest member moves once within the output and only the others go
    // through a buffer, so reordering a large object does not copy it whole.
    int compare(const MemberText& a, const MemberText& b) {
        const char* text = out_.data();
        if (a.key_escaped || b.key_escaped) return compare_keys(text + a.begin, text + b.begin);
        const int order = std::memcmp(text + a.begin + 1, text + b.begin + 1, std::min(a.key_size, b.key_size));
        if (order != 0) return order;
        return a.key_size < b.key_size ? -1 : a.key_size > b.key_size ? 1 : 0;
    }

    void put_in_key_order(const std::vector<MemberText>& members) {
        bool ordered = true;
        for (std::size_t i = 1; i < members.size() && ordered; ++i) ordered = compare(members[i - 1], members[i]) < 0;
        if (ordered) return;

        std::vector<std::size_t>& order = order_;
        order.resize(members.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        const auto before = [&](std::size_t a, std::size_t b) { return compare(members[a], members[b]) < 0; };
        if (order.size() <= kInsertionSortMembers) {
            // The objects of records are small: sorted here without the merge buffer of a
            // stable sort. Insertion keeps equal keys in text order too.
            for (std::size_t i = 1; i < order.size(); ++i) {
                const std::size_t item = order[i];
                std::size_t j = i;
                for (; j > 0 && before(item, order[j - 1]); --j) order[j] = order[j - 1];
                order[j] = item;
            }
        } else {
            std::stable_sort(order.begin(), order.end(), before);
        }
        // Of a run of equal keys (kept in text order by the stable sort) the last one stays.
        std::vector<std::size_t>& kept = kept_;
        kept.clear();
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 == order.size() || compare(members[order[i]], members[order[i + 1]]) != 0) {
                kept.push_back(order[i]);
            }
        }

        std::size_t largest = kept.front();
        for (const std::size_t k : kept) {
            if (members[k].size() > members[largest].size()) largest = k;
        }
        buffer_.clear();
        for (const std::size_t k : kept) {
            if (k != largest) buffer_.append(out_.data() + members[k].begin, members[k].size());
        }
        const std::size_t region = members.front().begin;
        std::size_t largest_at = region;
        for (const std::size_t k : kept) {
            if (k == largest) break;
            largest_at += members[k].size() + 1;
        }
        char* const text = out_.data();
        std::memmove(text + largest_at, text + members[largest].begin, members[largest].size());
        std::size_t at = region;
        std::size_t from = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const MemberText& m = members[kept[i]];
            if (kept[i] != largest) {
                std::memcpy(text + at, buffer_.data() + from, m.size());
                from += m.size();
            }
            at += m.size();
            if (i + 1 < kept.size()) text[at++] = ',';
        }
        out_.truncate(at);
    }

    In& in_;
    Out& out_;
    std::span<const ArraySplit> splits_;
    const RunJobs* run_ = nullptr;
    std::size_t next_split_ = 0;
    bool marks_ = false;
    CanonicalStreams* streams_ = nullptr;
    std::span<const std::string> pieces_;
    std::vector<std::size_t> streamed_sizes_;
    std::vector<std::vector<MemberText>> members_;
    // Scratch of `put_in_key_order`, kept between objects.
    std::vector<std::size_t> order_;
    std::vector<std::size_t> kept_;
    std::string buffer_;
};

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
