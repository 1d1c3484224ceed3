/*
 * Finds a JSON array's top-level elements by a byte scan, without validating the JSON, and groups
 * consecutive elements into runs of about equal byte length. Only quotation marks, escapes,
 * brackets and top-level commas matter; past_string skips string contents so brackets and commas
 * inside strings do not count. cut_next_array tries each '[' in a window until cut_array accepts
 * one.
 */
#include "json/array_split.hpp"

#include "json/byte_scan.hpp"

#include <algorithm>
#include <cstring>

namespace launcher_core::json {

namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Past the string whose opening quotation mark is at `p`, or `end` when it does not close.
const char* past_string(const char* p, const char* end) {
    const char* q = p + 1;
    for (;;) {
        q = byte_scan::quote_or_backslash(q, end);
        if (q == end) return end;
        if (*q == '"') return q + 1;
        // Anything else the scan stopped on is taken as a backslash, so the escaped mark in "a\"b"
        // does not close the string.
        if (end - q < 2) return end;  // a backslash just before the end
        q += 2;                        // the escaped byte, whatever it is, is not the closing mark
    }
}

}  // namespace

std::optional<ArraySplit> cut_array(std::string_view text, std::size_t open, std::size_t min_elements,
                                    std::size_t max_runs) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    if (open >= text.size() || begin[open] != '[') return std::nullopt;
    // Where each element starts, and the comma or bracket that follows it.
    std::vector<std::size_t> starts;
    std::vector<std::size_t> stops;
    const char* p = begin + open + 1;
    while (p != end && is_whitespace(*p)) ++p;
    if (p == end || *p == ']') return std::nullopt;
    for (;;) {
        starts.push_back(static_cast<std::size_t>(p - begin));
        // One depth counter serves both bracket kinds; closers are counted, not matched to their
        // openers.
        std::size_t nesting = 0;
        for (;;) {
            if (p == end) return std::nullopt;
            const char c = *p;
            if (c == '"') {
                p = past_string(p, end);
                continue;
            }
            if (c == '[' || c == '{') {
                ++nesting;
            } else if (c == ']' || c == '}') {
                if (nesting == 0) break;
                --nesting;
            } else if (c == ',' && nesting == 0) {
                break;
            }
            ++p;
        }
        stops.push_back(static_cast<std::size_t>(p - begin));
        if (*p != ',') break;
        ++p;
        while (p != end && is_whitespace(*p)) ++p;
    }
    // An array of one element is refused whatever min_elements asks, as is one closed by '}'.
    if (*p != ']' || starts.size() < min_elements || starts.size() < 2) return std::nullopt;

    ArraySplit split;
    split.open = open;
    split.close = static_cast<std::size_t>(p - begin);
    // A max_runs of 0 still gives one run, and there are never more runs than elements.
    const std::size_t runs = std::max<std::size_t>(1, std::min(max_runs, starts.size()));
    const std::size_t bytes = split.close - starts.front();
    std::size_t first = 0;
    for (std::size_t r = 1; r <= runs && first < starts.size(); ++r) {
        // The run ends with the first element that reaches its share of the bytes.
        const std::size_t target = starts.front() + bytes * r / runs;
        std::size_t last = first;
        while (last + 1 < starts.size() && (r == runs || stops[last] < target)) ++last;
        split.runs.push_back(ElementRun{starts[first], stops[last], last + 1 - first});
        first = last + 1;
    }
    return split;
}

std::optional<ArraySplit> cut_next_array(std::string_view text, std::size_t from, std::size_t window,
                                         std::size_t min_elements, std::size_t max_runs) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* const last = begin + std::min(text.size(), from + window);
    for (const char* p = begin + std::min(from, text.size()); p < last;) {
        if (*p == '"') {
            p = past_string(p, end);
        } else if (*p == '[') {
            // A refused '[' lets the scan go on into its contents: in "[[1,2]]" the outer array
            // has one element, so the inner one is taken.
            if (auto split = cut_array(text, static_cast<std::size_t>(p - begin), min_elements, max_runs)) return split;
            ++p;
        } else {
            ++p;
        }
    }
    return std::nullopt;
}

}  // namespace launcher_core::json
