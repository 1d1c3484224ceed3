// A text field placed in the main window's render tree. The element is the field's box: the
// widget paints it through the field paint (background, border, padding, selection, text,
// caret), sends presses and drags over it to the field, and repaints only that box when the
// field changes.
#pragma once

#include "qt/render_tree.hpp"
#include "qt/text_cache.hpp"

#include <QRectF>

#include <memory>
#include <string_view>

namespace launcher_ui {

class TextField;

// The height of a field's box whose text is in `font`: one line, the padding of 4·s above and
// below, and the one-pixel border.
double text_field_height(TextCache& texts, int font, double s);

// Adds `field` at `box` (window logical pixels) with its text in `font` (a handle of `texts`),
// and stores `s` as the field's scale. `clip` (empty: none) cuts the field like any element.
// The element takes clicks and shows the I-beam cursor; its id is `id` (a literal).
Element& add_text_field(RenderTree& tree, TextCache& texts, std::string_view id, const std::shared_ptr<TextField>& field,
                        const QRectF& box, int font, double s, const QRectF& clip = {});

}  // namespace launcher_ui
