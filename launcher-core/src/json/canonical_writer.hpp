// The canonical writer: writes the canonical text of values as a reader reads them, puts each
// object's members in key order, and can cut arrays into runs made on several threads. Its input
// is a `Reader` or a `ReadTextScanner`, its output a `StringOut` or an `InPlaceOut`.
// Internal to json/canonical.cpp (namespace `detail`); the interface is json/canonical.hpp.
#pragma once

#include "json/array_split.hpp"
#include "json/canonical.hpp"
#include "json/reader.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core::json::detail {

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

// Byte order of two keys written in canonical text (a key that is a prefix of the other first).
inline int compare_keys(const char* a, const char* b) {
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

}  // namespace launcher_core::json::detail
