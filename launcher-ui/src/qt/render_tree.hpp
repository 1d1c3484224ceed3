// The main window as a flat list of placed elements, in drawing order (later elements are drawn
// above earlier ones). Render fills it from the view; the window's widget paints it and finds
// the element under the pointer in it. Tests find elements by id.
//
// The storage is kept between renders: elements are overwritten in place, so a render of the
// same window allocates next to nothing.
#pragma once

#include "skin/button_kind.hpp"
#include "view/main_window_actions.hpp"

#include <QFont>
#include <QRectF>
#include <QStaticText>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace launcher_ui {

class LaidOutText;
class TextField;

// How a box is filled and outlined. Colours are 0xRRGGBBAA; 0 draws nothing.
struct BoxStyle {
    std::uint32_t fill = 0;
    std::uint32_t fill_end = 0;  // not 0: a top-to-bottom gradient from `fill` to this
    std::uint32_t border = 0;    // one logical pixel, never scaled
    double radius = 0.0;
    std::uint32_t text_colour = 0;
    bool operator==(const BoxStyle&) const = default;
};

// Where the platform's window hit testing treats the element specially.
enum class WindowArea : std::uint8_t { None, Drag, Minimize, Close };

enum class PointerCursor : std::uint8_t { Default, PointingHand, IBeam };

struct Element {
    std::string_view id;  // empty, or a literal that outlives the tree
    QRectF rect;          // window logical pixels
    QRectF clip;          // empty: not clipped
    BoxStyle style;
    std::optional<BoxStyle> hover_style;
    const LaidOutText* text = nullptr;  // owned by the text cache
    QPointF text_at;                    // top-left corner of the text
    int image = -1;                     // `SkinImages` index
    PointerCursor cursor = PointerCursor::Default;
    bool takes_clicks = false;
    ClickOp click;
    std::optional<ButtonKind> skin_button;  // an image button with pointer tracking
    WindowArea area = WindowArea::None;
    // A text field element: `rect` is the field's box; the widget paints it through the field
    // paint with `field_font` and sends the pointer's presses and drags to the field.
    std::shared_ptr<TextField> field;
    QFont field_font;
    double field_line_height = 0.0;
};

class RenderTree {
public:
    // Starts a new render: the elements of the previous one are reused in place.
    void begin() { used_ = 0; }
    // The next element, reset to defaults (its strings keep their storage).
    Element& add();
    std::span<const Element> elements() const { return {elements_.data(), used_}; }
    std::span<Element> elements() { return {elements_.data(), used_}; }

    // The last element with `id`, or null.
    const Element* find(std::string_view id) const;
    // The index of the topmost element at `point` that takes clicks (respecting its clip), or
    // none.
    std::optional<std::size_t> hit(QPointF point) const;
    // Whether `point` lies in a drag area.
    bool in_drag_area(QPointF point) const;
    // The element that shows `field`, or null.
    const Element* find_field(const TextField& field) const;

private:
    std::vector<Element> elements_;
    std::size_t used_ = 0;
};

// Keeps `op` in `slot`, reusing the slot's string storage when it already held the same kind.
void assign_click(ClickOp& slot, click_op::CopyDetails&& op);
void assign_url(ClickOp& slot, std::string_view base, std::string_view path);

}  // namespace launcher_ui
