/*
 * Builds the render-tree element for a text field and gives the box height that fits one line of
 * its font; the scale stored on the field is what the field paint later uses for its padding and
 * corner radius.
 */
#include "qt/text_field_element.hpp"

#include "text_field/text_field.hpp"

namespace launcher_ui {

// With a line height of 16 and s = 1.5 this is 16 + 12 + 2 = 30: the padding is 4·s on each side
// and the 2 is the top and bottom border pixels.
double text_field_height(TextCache& texts, int font, double s) { return texts.line_height(font) + 8 * s + 2; }

Element& add_text_field(RenderTree& tree, TextCache& texts, std::string_view id, const std::shared_ptr<TextField>& field,
                        const QRectF& box, int font, double s, const QRectF& clip) {
    field->scale = static_cast<float>(s);
    Element& element = tree.add();
    element.id = id;
    element.rect = box;
    element.clip = clip;
    element.cursor = PointerCursor::IBeam;
    element.takes_clicks = true;
    element.field = field;
    if (element.field_font != texts.qfont(font)) element.field_font = texts.qfont(font);
    element.field_line_height = texts.line_height(font);
    return element;
}

}  // namespace launcher_ui
