// Reading a document whose large arrays of records are read on several threads: each such array
// is cut into runs of whole elements, found by a light scan of its text, and every run is read
// by its own `Reader` into its own slots of the list, so the list keeps the text's order.
//
// The outcome is the one `Reader` gives for the same text whenever the reading succeeds; a
// caller that needs `Reader`'s error, or its verdict on a text the split reading refuses, reads
// the text again with a plain `Reader`. The cuts are kept (`ArraySplit`), so that the canonical
// text of the same document can be made over the same runs (json/canonical.hpp).
#pragma once

#include "json/array_split.hpp"
#include "json/record.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace launcher_core::json {

// A `Reader` that reads an array of records of at least `min_elements` elements in runs. Only
// arrays that the record codecs read (a `std::vector` of records) are cut, never one inside an
// element of a cut array.
class SplitReader : public Reader {
public:
    // `text` and `options` must outlive the reader.
    SplitReader(std::string_view text, const SplitOptions& options) : Reader(text), options_(options) {}

    // Reads the array at the position into `out` in runs: true once read, false on a failure
    // (recorded with a message that only says the split reading failed), none when the array is
    // not one to cut (the caller then reads it as usual).
    template <DeclaredRecord T>
    std::optional<bool> read_split(std::vector<T>& out) {
        if (peek() != Kind::array || depth() >= kMaxDepth) return std::nullopt;
        std::optional<ArraySplit> split;
        if (ahead_ && ahead_->open == offset()) {
            split = std::move(ahead_);
        } else {
            split = cut_array(text(), offset(), options_.min_elements, options_.max_runs);
        }
        ahead_.reset();
        if (!split) return std::nullopt;
        std::size_t total = 0;
        for (const ElementRun& run : split->runs) total += run.count;
        out.clear();
        out.resize(total);
        std::vector<char> read(split->runs.size(), 0);
        const std::uint32_t inside = depth() + 1;  // the depth of the elements
        std::vector<std::function<void()>> jobs;
        jobs.reserve(split->runs.size() + 1);
        // The next large array, most often the next list of the same kind a few bytes on, is
        // cut while this one's runs are read; it is taken only where the reading asks for a cut
        // at its very bracket.
        jobs.emplace_back([this, from = split->close + 1] {
            ahead_ = cut_next_array(text(), from, kLookAhead, options_.min_elements, options_.max_runs);
        });
        std::size_t first = 0;
        for (std::size_t i = 0; i < split->runs.size(); ++i) {
            const ElementRun run = split->runs[i];
            jobs.emplace_back([this, run, first, inside, &out, &flag = read[i]] {
                Reader in(text().substr(run.begin, run.end - run.begin), inside);
                ArrayFrame frame;
                std::size_t index = first;
                Next next;
                while ((next = in.next_in_run(frame)) == Next::item) {
                    if (index == first + run.count || !Codec<T>::read(in, out[index++])) return;
                }
                flag = next == Next::end && index == first + run.count && in.finish();
            });
            first += run.count;
        }
        options_.run(jobs);
        for (const char ok : read) {
            if (!ok) return fail("the runs of an array did not read");
        }
        skip_to(split->close + 1);
        splits_.push_back(std::move(*split));
        return true;
    }

    // The arrays read in runs, in text order.
    std::vector<ArraySplit>& splits() { return splits_; }

private:
    static constexpr std::size_t kLookAhead = 4096;  // bytes after an array searched for the next one

    const SplitOptions& options_;
    std::vector<ArraySplit> splits_;
    std::optional<ArraySplit> ahead_;  // cut ahead of need
};

}  // namespace launcher_core::json
