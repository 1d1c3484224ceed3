// `TextField`: the launcher's single-line text input (account name and passwords). It holds its
// text in a zeroing buffer: every edit builds new storage and wipes the old one, whole capacity
// included, and so does `clear_text`. All stored positions are UTF-8 byte offsets on character
// boundaries; the caret moves by grapheme clusters; the text never holds more than `max_chars`
// Unicode scalar values (an insertion is cut to what still fits).
//
// A masked field shows, and reports to the input method, one U+2022 per character; nothing
// outside the field gets a copy of its text except through `text()`.
//
// Only the GUI thread touches a field. Every change asks the host for a repaint ("notify").
#pragma once

#include "secret.hpp"
#include "text_field/field_host.hpp"
#include "text_field/shaped_line.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace launcher_ui {

// A byte range start..end into the text, start <= end.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start == end; }
    bool operator==(const ByteRange&) const = default;
};

// A range in UTF-16 code units, as the input method speaks.
struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Utf16Range&) const = default;
};

class TextField : public std::enable_shared_from_this<TextField> {
public:
    // An empty field with the caret at 0, no composition, no layout yet and scale 1.
    static std::shared_ptr<TextField> create(std::shared_ptr<TextFieldHost> host, bool masked,
                                             std::string_view placeholder, std::size_t max_chars);

    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    std::string_view text() const { return text_.view(); }
    std::string_view placeholder() const { return placeholder_; }
    std::size_t max_chars() const { return max_chars_; }
    bool masked() const { return masked_; }
    ByteRange selected_range() const { return selected_; }
    bool selection_reversed() const { return reversed_; }
    std::optional<ByteRange> marked_range() const { return marked_; }
    bool is_selecting() const { return is_selecting_; }
    // The selection's moving end.
    std::size_t cursor_offset() const { return reversed_ ? selected_.start : selected_.end; }
    bool has_focus() const;
    TextFieldHost& host() const { return *host_; }

    // The window scale for padding and corners; set before rendering, no repaint.
    float scale = 1.0f;

    // What the last paint left: the shaped display text and where the text element lay. Written
    // by the paint, without a repaint.
    const std::shared_ptr<const ShapedLine>& last_layout() const { return last_layout_; }
    std::optional<FieldBounds> last_bounds() const { return last_bounds_; }
    void set_last_paint(std::shared_ptr<const ShapedLine> layout, FieldBounds bounds);
    // Changes whenever what the line shows changes (the text or the composition), not for caret
    // or selection moves: a paint may reuse its shaped line while this stays the same.
    std::uint64_t revision() const { return revision_; }

    // Wipes the text's whole storage and empties the field; caret at 0, no composition, no
    // layout. A drag in progress stays in progress.
    void clear_text();

    // The one editing primitive. The target is `range` (UTF-16, put in order and clamped to the
    // text) when given, else the open composition, else the selection. The new text is cut to the
    // character allowance and replaces the target; the caret follows it; the composition ends.
    // Ill-formed UTF-8 in `new_text` is taken as U+FFFD.
    void replace_range_with_text(std::optional<Utf16Range> range, std::string_view new_text);
    // The leading part of `new_text` that fits once `target` is removed.
    std::string_view clip_to_max_len(ByteRange target, std::string_view new_text) const;

    // Moves the selection's moving end to `offset` (the ends swap when they cross).
    void select_to(std::size_t offset);
    // An empty selection at `offset`; which end moves is left as it was.
    void move_caret_to(std::size_t offset);

    // Grapheme cluster boundaries around a byte offset.
    std::size_t previous_boundary(std::size_t offset) const;
    std::size_t next_boundary(std::size_t offset) const;

    std::size_t byte_to_display_offset(std::size_t offset) const;
    std::size_t display_to_byte_offset(std::size_t offset) const;
    std::size_t utf8_to_utf16_offset(std::size_t offset) const;
    std::size_t utf16_to_utf8_offset(std::size_t offset) const;
    Utf16Range byte_range_to_utf16(ByteRange range) const;
    // Both ends converted; a reversed range is put in order.
    ByteRange utf16_range_to_bytes(Utf16Range range) const;

    // The byte offset under a window position, through the last layout.
    std::size_t index_for_mouse_position(float x, float y) const;

    // Pointer listeners of the field's element. The element calls the first two only while the
    // pointer is over the field, the release wherever the left button goes up.
    void left_pressed(float x, float y, bool shift);
    void pointer_moved(float x, float y);
    void left_released() { is_selecting_ = false; }

    // The input method's composition: replaces the target (`range`, else the open composition,
    // else the selection) by the clipped text, marks what was inserted, and selects
    // `new_selection` counted in UTF-16 units of the inserted text (caret after it when none).
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view new_text,
                                        std::optional<Utf16Range> new_selection);
    // Ends the composition, keeping its text; no repaint.
    void unmark_text() {
        marked_.reset();
        ++revision_;
    }

private:
    TextField(std::shared_ptr<TextFieldHost> host, bool masked, std::string_view placeholder, std::size_t max_chars);

    void notify();
    // Builds new storage of the text with `range` replaced and wipes the old one.
    void replace_bytes(ByteRange range, std::string_view replacement);
    ByteRange target_range(std::optional<Utf16Range> range) const;
    std::size_t on_boundary(std::size_t offset) const;

    std::shared_ptr<TextFieldHost> host_;
    launcher_core::SecretString text_;
    std::string_view placeholder_;
    std::size_t max_chars_;
    bool masked_;
    ByteRange selected_;
    bool reversed_ = false;
    std::optional<ByteRange> marked_;
    bool is_selecting_ = false;
    std::shared_ptr<const ShapedLine> last_layout_;
    std::optional<FieldBounds> last_bounds_;
    std::uint64_t revision_ = 0;
};

// Queues `event` from `field` for its subscribers; they get it when the host flushes.
void emit_text_field_event(TextField& field, TextFieldEvent event);

}  // namespace launcher_ui
