// Where the canonical writer (json/canonical_writer.hpp) puts its text: appended to a string, or
// written over the very text being read, behind the reader. Both take the same calls: single
// bytes, a string to quote, a number, and a token of the read text that is its own canonical text.
// Internal to json/canonical.cpp (namespace `detail`); the interface is json/canonical.hpp.
#pragma once

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace launcher_core::json::detail {

// The writer's text of `number`, appended to `out`.
inline void append_number(std::string& out, const Number& number) {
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

}  // namespace launcher_core::json::detail
