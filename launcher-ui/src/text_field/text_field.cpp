/*
 * Implements the text field's editing model. Every edit finds a target range, clips the new text
 * to the character allowance and rebuilds the zeroing text storage, then sets the caret and
 * composition and asks the host to repaint. Positions come as UTF-16 from the input method, as
 * window coordinates mapped through the last painted line from the pointer, and as byte offsets
 * from keys; all are turned into byte offsets on character boundaries before they are stored. The
 * revision rises only when the text or the composition changes.
 */
#include "text_field/text_field.hpp"

#include "text_field/graphemes.hpp"
#include "text_field/offsets.hpp"
#include "utf8.hpp"

#include <algorithm>
#include <utility>

namespace launcher_ui {

using launcher_core::SecretString;
namespace off = text_offsets;

namespace {

// `text` with every ill-formed sequence replaced by U+FFFD, built in zeroing storage because it
// may be a password.
SecretString well_formed(std::string_view text) {
    SecretString out;
    // The extra room is for replacements, since one bad byte becomes a three-byte U+FFFD.
    out.reserve(text.size() + 8);
    while (!text.empty()) {
        const auto check = launcher_core::utf8::check_sequence(text);
        // A sequence is copied only when check_sequence found all of its expected bytes valid.
        if (check.expected != 0 && check.valid == check.expected) {
            out.append(text.substr(0, check.expected));
            text.remove_prefix(check.expected);
        } else {
            out.append("\uFFFD");
            // Skipping the reported valid prefix, or at least one byte, keeps the loop advancing
            // even when the lead byte itself is bad.
            text.remove_prefix(std::max<std::size_t>(check.valid, 1));
        }
    }
    return out;
}

}  // namespace

std::shared_ptr<TextField> TextField::create(std::shared_ptr<TextFieldHost> host, bool masked,
                                             std::string_view placeholder, std::size_t max_chars) {
    // The constructor is private, so every field comes through here with a shared owner, which
    // shared_from_this in left_pressed requires.
    return std::shared_ptr<TextField>(new TextField(std::move(host), masked, placeholder, max_chars));
}

TextField::TextField(std::shared_ptr<TextFieldHost> host, bool masked, std::string_view placeholder,
                     std::size_t max_chars)
    : host_(std::move(host)), placeholder_(placeholder), max_chars_(max_chars), masked_(masked) {}

bool TextField::has_focus() const { return host_->is_focused(*this); }

void TextField::notify() { host_->notify_changed(*this); }

void TextField::set_last_paint(std::shared_ptr<const ShapedLine> layout, FieldBounds bounds) {
    last_layout_ = std::move(layout);
    last_bounds_ = bounds;
}

void TextField::clear_text() {
    // The old block goes back through the zeroing allocator, which wipes its whole capacity.
    text_ = SecretString();
    // The cached layout describes the old text, so it is dropped, and index_for_mouse_position
    // returns 0 until the next paint.
    selected_ = {};
    reversed_ = false;
    marked_.reset();
    last_layout_.reset();
    ++revision_;
    notify();
}

ByteRange TextField::target_range(std::optional<Utf16Range> range) const {
    // An explicit range wins, then an open composition, then the selection, so typing during a
    // composition replaces the composition.
    if (range) return utf16_range_to_bytes(*range);
    if (marked_) return *marked_;
    return selected_;
}

void TextField::replace_range_with_text(std::optional<Utf16Range> range, std::string_view new_text) {
    // The cleaned text is valid, so the recursive call goes straight to the edit while the cleaned
    // copy lives in zeroing storage.
    if (!launcher_core::utf8::is_valid(new_text)) {
        const SecretString cleaned = well_formed(new_text);
        replace_range_with_text(range, cleaned.view());
        return;
    }
    const ByteRange target = target_range(range);
    const std::string_view clipped = clip_to_max_len(target, new_text);
    replace_bytes(target, clipped);
    // The caret lands after what was really inserted, which may be shorter than new_text after
    // clipping.
    const std::size_t caret = target.start + clipped.size();
    selected_ = {caret, caret};
    marked_.reset();
    notify();
}

std::string_view TextField::clip_to_max_len(ByteRange target, std::string_view new_text) const {
    // kept is the character count left once the target is removed. Example: max 5, text "abcd"
    // with "bc" selected keeps 2, so the allowance is 3 and "xyzw" is cut to "xyz".
    const std::size_t kept = off::char_count(text()) - off::char_count(text().substr(target.start, target.end - target.start));
    // The check keeps the subtraction from wrapping when the kept text already fills the limit.
    const std::size_t allowance = kept >= max_chars_ ? 0 : max_chars_ - kept;
    // byte_offset_of_char returns the length when new_text has fewer characters, so input that
    // fits passes unchanged.
    return new_text.substr(0, off::byte_offset_of_char(new_text, allowance));
}

void TextField::replace_bytes(ByteRange range, std::string_view replacement) {
    const std::string_view old = text();
    SecretString next;
    next.reserve(old.size() + replacement.size());
    next.append(old.substr(0, range.start));
    next.append(replacement);
    // Requires start <= end <= the text's length; targets come from stored offsets or converted
    // UTF-16 offsets, which never exceed it.
    next.append(old.substr(range.end));
    // Assigning releases the old block through the zeroing allocator.
    text_ = std::move(next);
    ++revision_;
}

std::size_t TextField::on_boundary(std::size_t offset) const { return off::floor_char_boundary(text(), offset); }

void TextField::select_to(std::size_t offset) {
    offset = on_boundary(offset);
    // The moving end is start when reversed and end otherwise, the same choice cursor_offset
    // makes.
    if (reversed_) {
        selected_.start = offset;
    } else {
        selected_.end = offset;
    }
    // Example: 2..5 not reversed, select_to(1) sets end to 1; the ends swap to 1..2 and the
    // selection becomes reversed, so offset 1 keeps moving.
    if (selected_.end < selected_.start) {
        std::swap(selected_.start, selected_.end);
        reversed_ = !reversed_;
    }
    notify();
}

void TextField::move_caret_to(std::size_t offset) {
    offset = on_boundary(offset);
    selected_ = {offset, offset};
    notify();
}

std::size_t TextField::previous_boundary(std::size_t offset) const {
    return graphemes::previous_boundary(text(), offset);
}

std::size_t TextField::next_boundary(std::size_t offset) const { return graphemes::next_boundary(text(), offset); }

std::size_t TextField::byte_to_display_offset(std::size_t offset) const {
    return off::byte_to_display(text(), masked_, offset);
}

std::size_t TextField::display_to_byte_offset(std::size_t offset) const {
    return off::display_to_byte(text(), masked_, offset);
}

std::size_t TextField::utf8_to_utf16_offset(std::size_t offset) const { return off::utf8_to_utf16(text(), offset); }

std::size_t TextField::utf16_to_utf8_offset(std::size_t offset) const { return off::utf16_to_utf8(text(), offset); }

Utf16Range TextField::byte_range_to_utf16(ByteRange range) const {
    return {utf8_to_utf16_offset(range.start), utf8_to_utf16_offset(range.end)};
}

ByteRange TextField::utf16_range_to_bytes(Utf16Range range) const {
    // Input methods have been seen to send ranges end first.
    if (range.end < range.start) std::swap(range.start, range.end);
    return {utf16_to_utf8_offset(range.start), utf16_to_utf8_offset(range.end)};
}

std::size_t TextField::index_for_mouse_position(float x, float y) const {
    // Before any paint, or with empty text, every position maps to the start.
    if (!last_layout_ || !last_bounds_ || text_.empty()) return 0;
    // Above the text element maps to the start and below it to the end, whatever x is.
    if (y < last_bounds_->y) return 0;
    if (y > last_bounds_->y + last_bounds_->height) return text_.size();
    // The line speaks display offsets, so the result is converted back to bytes, which for a
    // masked field divides by the bullet length.
    return display_to_byte_offset(last_layout_->closest_index_for_x(x - last_bounds_->x));
}

void TextField::left_pressed(float x, float y, bool shift) {
    // Focusing first means one press both focuses an unfocused field and places its caret.
    host_->focus(shared_from_this());
    // The flag stays set until left_released, so pointer_moved extends the selection while the
    // button is held.
    is_selecting_ = true;
    const std::size_t offset = index_for_mouse_position(x, y);
    if (shift) {
        select_to(offset);
    } else {
        move_caret_to(offset);
    }
}

void TextField::pointer_moved(float x, float y) {
    if (is_selecting_) select_to(index_for_mouse_position(x, y));
}

void TextField::replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view new_text,
                                               std::optional<Utf16Range> new_selection) {
    if (!launcher_core::utf8::is_valid(new_text)) {
        const SecretString cleaned = well_formed(new_text);
        replace_and_mark_text_in_range(range, cleaned.view(), new_selection);
        return;
    }
    const ByteRange target = target_range(range);
    const std::string_view clipped = clip_to_max_len(target, new_text);
    replace_bytes(target, clipped);
    const std::size_t inserted_end = target.start + clipped.size();
    // An insertion clipped to nothing leaves no composition rather than an empty marked range.
    if (clipped.empty()) {
        marked_.reset();
    } else {
        marked_ = ByteRange{target.start, inserted_end};
    }
    if (new_selection) {
        // Counted within what was inserted, so both ends fall on its character boundaries.
        std::size_t a = off::utf16_to_utf8(clipped, new_selection->start);
        std::size_t b = off::utf16_to_utf8(clipped, new_selection->end);
        if (b < a) std::swap(a, b);
        // Adding target.start turns offsets within the insertion into offsets into the whole text.
        selected_ = {target.start + a, target.start + b};
    } else {
        selected_ = {inserted_end, inserted_end};
    }
    notify();
}

// The host only queues the event, so subscribers run at its flush and not inside this call.
void emit_text_field_event(TextField& field, TextFieldEvent event) { field.host().queue_event(field, event); }

}  // namespace launcher_ui
