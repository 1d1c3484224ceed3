/*
 * Holds a render's elements in a vector that grows but never shrinks, and each add hands out the
 * next slot reset to defaults. The lookups scan only the slots the current render used, and the
 * click setters reuse a slot's string storage.
 */
#include "qt/render_tree.hpp"

namespace launcher_ui {
namespace {

// An empty clip means the element is not clipped, so only its rectangle counts.
bool contains(const Element& element, QPointF point) {
    if (!element.rect.contains(point)) return false;
    return element.clip.isEmpty() || element.clip.contains(point);
}

}  // namespace

Element& RenderTree::add() {
    // Grows only when every slot is in use. Growing may move the elements, so hold a reference
    // from add only until the next add.
    if (used_ == elements_.size()) elements_.emplace_back();
    Element& element = elements_[used_++];
    element.id = {};
    element.rect = {};
    element.clip = {};
    element.style = {};
    element.hover_style.reset();
    element.text = nullptr;
    element.text_at = {};
    element.image = -1;
    element.cursor = PointerCursor::Default;
    element.takes_clicks = false;
    // The click keeps its alternative (and string storage) until the next assignment.
    if (!std::holds_alternative<std::monostate>(element.click) && !std::holds_alternative<click_op::CopyDetails>(element.click) &&
        !std::holds_alternative<click_op::OpenUrl>(element.click)) {
        element.click = std::monostate{};
    }
    element.skin_button.reset();
    element.area = WindowArea::None;
    element.field.reset();  // the font keeps its shared data until the next field is placed here
    return element;
}

const Element* RenderTree::find(std::string_view id) const {
    // Searches backwards, so the last element added with the id wins.
    for (std::size_t i = used_; i-- > 0;) {
        if (elements_[i].id == id) return &elements_[i];
    }
    return nullptr;
}

std::optional<std::size_t> RenderTree::hit(QPointF point) const {
    // Searches from the end because later elements are drawn above earlier ones, so the first hit
    // is the topmost.
    for (std::size_t i = used_; i-- > 0;) {
        const Element& element = elements_[i];
        if (element.takes_clicks && contains(element, point)) return i;
    }
    return std::nullopt;
}

bool RenderTree::in_drag_area(QPointF point) const {
    for (std::size_t i = 0; i < used_; ++i) {
        // Any drag element under the point is enough, so the order does not matter; the clip is
        // not checked here.
        if (elements_[i].area == WindowArea::Drag && elements_[i].rect.contains(point)) return true;
    }
    return false;
}

const Element* RenderTree::find_field(const TextField& field) const {
    for (std::size_t i = 0; i < used_; ++i) {
        // Compares addresses, so only that very field object matches.
        if (elements_[i].field.get() == &field) return &elements_[i];
    }
    return nullptr;
}

void assign_click(ClickOp& slot, click_op::CopyDetails&& op) {
    if (auto* held = std::get_if<click_op::CopyDetails>(&slot)) {
        // The same kind is already held, so the text is copied into its existing string and keeps
        // that string's capacity.
        held->details.assign(op.details);
    } else {
        slot = std::move(op);
    }
}

void assign_url(ClickOp& slot, std::string_view base, std::string_view path) {
    auto* held = std::get_if<click_op::OpenUrl>(&slot);
    if (held == nullptr) {
        slot = click_op::OpenUrl{};
        held = std::get_if<click_op::OpenUrl>(&slot);
    }
    // For example, base "a/" and path "b" give "a/b", written into the held string.
    held->url.assign(base);
    held->url.append(path);
}

}  // namespace launcher_ui
