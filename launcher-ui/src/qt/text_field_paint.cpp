/*
 * Draws a field box and its text element, then records on the field what was drawn.
 * text_element_bounds gives the inner text area, field_rects places the selection and caret
 * against the shaped line, and set_last_paint stores both line and bounds. The stored line is
 * reused on the next paint while the field's revision and the font still match, so shaping happens
 * only after a change.
 */
#include "qt/text_field_paint.hpp"

#include "qt/text_field_line.hpp"
#include "text_field/field_paint.hpp"

#include <QPainter>
#include <QPainterPath>

#include <memory>

namespace launcher_ui {

// A box at x 10, y 20, width 200 with scale 1.5 gives left 20, top 27 and width 180; a box
// narrower than 2 + 12·scale gives width 0.
FieldBounds text_element_bounds(const QRectF& box, float scale, float line_height) {
    // The border is one pixel whatever the scale; the padding scales.
    const float left = static_cast<float>(box.x()) + 1 + 6 * scale;
    const float top = static_cast<float>(box.y()) + 1 + 4 * scale;
    const float width = static_cast<float>(box.width()) - 2 - 12 * scale;
    return {left, top, std::max(width, 0.0f), line_height};
}

void paint_text_field(QPainter& painter, TextField& field, const QRectF& box, const QFont& font, float line_height) {
    const bool focused = field.has_focus();
    const float radius = 2 * field.scale;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath outline;
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the border covers whole
    // pixels.
    outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(outline, field_colour(kFieldBackground));
    painter.setPen(QPen(field_colour(focused ? kFieldBorderFocused : kFieldBorderUnfocused), 1.0));
    // The outline only: whatever brush the element drawn before left must not fill the field.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const FieldBounds bounds = text_element_bounds(box, field.scale, line_height);
    // The shaped line is kept on the field until its text, its composition or the font changes.
    auto line = std::dynamic_pointer_cast<const QtShapedLine>(field.last_layout());
    // A missing line, one made elsewhere or one stale by revision or font is shaped again.
    if (!line || !line->shows(field.revision(), font)) {
        const FieldText shown = field_display_text(field);
        line = std::make_shared<const QtShapedLine>(shown.display_text.view(), shown.runs, font, field.revision());
    }
    const FieldRects rects = field_rects(field, *line, bounds);
    // Intersecting keeps the element's own clip and cuts text wider than the inner area at the
    // padding.
    painter.setClipRect(QRectF(bounds.x, bounds.y, bounds.width, bounds.height), Qt::IntersectClip);
    if (rects.selection) {
        painter.fillRect(QRectF(rects.selection->x, rects.selection->y, rects.selection->width, rects.selection->height),
                         field_colour(kFieldSelectionColour));
    }
    line->draw(painter, QPointF(bounds.x, bounds.y));
    if (focused && rects.caret) {
        painter.fillRect(QRectF(rects.caret->x, rects.caret->y, rects.caret->width, rects.caret->height),
                         field_colour(kFieldCaretColour));
    }
    painter.restore();
    // The line and bounds stored here are the ones the selection and caret were placed with, so
    // later hit tests match what is on screen.
    field.set_last_paint(std::move(line), bounds);
}

}  // namespace launcher_ui
