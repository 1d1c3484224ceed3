// Paints one text field the way its element does: the box (background, a 1-pixel border that
// turns red while the field holds the focus, rounded corners, padding scaled by the field's
// scale) and inside it the text element: selection under the text, the shaped display text,
// and the caret of a focused field. Records the line and the text element's bounds on the
// field, which the mouse and the input method measure against.
#pragma once

#include "text_field/text_field.hpp"

#include <QFont>
#include <QRectF>

class QPainter;

namespace launcher_ui {

// The text element inside a field box of `box`: inset by the border and the padding, one line
// of `line_height` tall.
FieldBounds text_element_bounds(const QRectF& box, float scale, float line_height);

// `box` and `line_height` in window pixels; `font` is the inherited text font.
void paint_text_field(QPainter& painter, TextField& field, const QRectF& box, const QFont& font, float line_height);

}  // namespace launcher_ui
