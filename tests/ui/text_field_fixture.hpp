// Text fields without a window: a host with a clipboard that remembers, a line of fixed-advance
// characters in place of shaped text, and a field "painted" at a known place.
#pragma once

#include "text_field/field_host.hpp"
#include "text_field/offsets.hpp"
#include "text_field/shaped_line.hpp"
#include "text_field/text_field.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace text_field_test {

using namespace launcher_ui;
using launcher_core::SecretString;

// Every character (scalar value) of the display text is `advance` pixels wide.
class FixedAdvanceLine final : public ShapedLine {
public:
    explicit FixedAdvanceLine(std::string display, float advance = 10.0f)
        : display_(std::move(display)), advance_(advance) {}

    float x_for_index(std::size_t offset) const override {
        return advance_ * static_cast<float>(text_offsets::char_count(std::string_view(display_).substr(0, offset)));
    }
    std::size_t closest_index_for_x(float x) const override {
        const float n = std::clamp(std::round(x / advance_), 0.0f, static_cast<float>(chars()));
        return text_offsets::byte_offset_of_char(display_, static_cast<std::size_t>(n));
    }
    std::optional<std::size_t> index_for_x(float x) const override {
        if (x < 0 || x >= advance_ * static_cast<float>(chars())) return std::nullopt;
        return text_offsets::byte_offset_of_char(display_, static_cast<std::size_t>(x / advance_));
    }

private:
    std::size_t chars() const { return text_offsets::char_count(display_); }
    std::string display_;
    float advance_;
};

class FakeClipboard final : public Clipboard {
public:
    std::optional<SecretString> read_text() override { return item; }
    void write_text(std::string_view text) override { item = SecretString(text); }
    std::optional<SecretString> item;
};

// A host that counts repaint requests per field and records delivered events.
struct Host {
    std::shared_ptr<TextFieldHost> host = std::make_shared<TextFieldHost>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    int notified = 0;

    Host() {
        host->clipboard = clipboard;
        host->on_changed = [this](TextField&) { ++notified; };
    }

    std::shared_ptr<TextField> field(bool masked = false, std::size_t max_chars = 50) {
        return TextField::create(host, masked, "Tài khoản", max_chars);
    }

    // A field holding `text` with the selection `start..end` (moving end per `reversed`).
    std::shared_ptr<TextField> field_with(std::string_view text, std::size_t start, std::size_t end,
                                          bool reversed = false, bool masked = false, std::size_t max_chars = 50) {
        auto made = field(masked, max_chars);
        made->replace_range_with_text(std::nullopt, text);
        if (reversed) {
            made->move_caret_to(end);
            made->select_to(start);
        } else {
            made->move_caret_to(start);
            made->select_to(end);
        }
        notified = 0;
        return made;
    }
};

// The field as painted with 10-pixel characters in the element at (100, 50), 200 by 20.
inline constexpr FieldBounds kPainted{100, 50, 200, 20};
inline void paint_fixed(TextField& field) {
    std::string display;
    if (field.masked()) {
        for (std::size_t i = 0; i < text_offsets::char_count(field.text()); ++i) display += "\u2022";
    } else {
        display = std::string(field.text());
    }
    field.set_last_paint(std::make_shared<FixedAdvanceLine>(display), kPainted);
}

}  // namespace text_field_test
