/*
 * Builds the skin's image buttons as render-tree elements. skin_button makes the clickable base,
 * and window_control_button completes it for the minimise and close controls with the scaled
 * rectangle, the platform area, the image for its state, and the click.
 */
#include "qt/skin_button.hpp"

#include "qt/layout.hpp"
#include "qt/skin_images.hpp"
#include "view/operations.hpp"

namespace launcher_ui {

Element& skin_button(RenderTree& tree, ButtonKind kind, bool enabled, const QRectF& rect) {
    Element& element = tree.add();
    element.id = button_kind_info(kind).element_id;
    element.rect = rect;
    element.cursor = enabled ? PointerCursor::PointingHand : PointerCursor::Default;
    // Takes clicks even when disabled, so the widget's pointer tracking still runs.
    element.takes_clicks = true;
    element.skin_button = kind;
    return element;
}

void window_control_button(RenderTree& tree, ButtonKind kind, double s, const LauncherView& view) {
    (void)skin_images();
    const DesignRect r = button_kind_info(kind).rect;
    Element& element = skin_button(tree, kind, true, placed_box(r.x, r.y, r.w, r.h, s));
    // Any kind other than Minimize is marked as the close area.
    element.area = kind == ButtonKind::Minimize ? WindowArea::Minimize : WindowArea::Close;
    const auto state = static_cast<ButtonVisualState>(button_visual_state(view, kind, true));
    element.image = skin_image_index(kind, state);
    if (kind == ButtonKind::Minimize) {
        element.click = click_op::Minimize{};
    } else {
        element.click = click_op::Close{};
    }
}

}  // namespace launcher_ui
