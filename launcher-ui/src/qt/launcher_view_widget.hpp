// The widget that shows `LauncherView`: it renders the view into a render tree when the view
// is notified (and when the window's size or screen changes), paints the tree, and turns mouse
// input into the image buttons' pointer tracking, clicks, and window moves from the drag areas.
//
// Only the left button acts. A click runs when the left button goes down and comes up over the
// same element. A press in a drag area with no clickable element over it moves the window.
// A press on a text field focuses it and places its caret (Shift extends the selection); moving
// with the button held selects, and the release ends the drag wherever it happens.
#pragma once

#include "qt/render_tree.hpp"
#include "qt/text_cache.hpp"
#include "skin/button_kind.hpp"
#include "view/launcher_view.hpp"

#include <QBrush>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_ui {

class TextField;

// The pens and brushes of the window's colours, made once.
class PaintTools {
public:
    const QPen& pen(std::uint32_t rgba);  // one logical pixel wide
    const QBrush& brush(std::uint32_t rgba);
    // A top-to-bottom gradient over the rows of `rect`.
    const QBrush& gradient(std::uint32_t from, std::uint32_t to, const QRectF& rect);

private:
    struct Gradient {
        std::uint32_t from, to;
        double top, bottom;
        QBrush brush;
    };
    std::vector<std::pair<std::uint32_t, QPen>> pens_;
    std::vector<std::pair<std::uint32_t, QBrush>> brushes_;
    std::vector<Gradient> gradients_;
};

class LauncherViewWidget final : public QWidget {
public:
    explicit LauncherViewWidget(std::weak_ptr<LauncherView> view, QWidget* parent = nullptr);

    // Shows `view` from the next render on.
    void set_view(std::weak_ptr<LauncherView> view) { view_ = std::move(view); }

    // Renders the view now (and schedules a paint). Also triggers the window outline when the
    // window's scale on the device changed since the last render.
    void render_view();
    // One render after the current event; several requests before it give one render.
    void request_render();
    // What the view's notify seam should call.
    static std::function<void()> notifier(LauncherViewWidget* widget);
    // Repaints only the box of the element that shows `field` (nothing when none does).
    void update_field(const TextField& field);
    // Whether a paint keeps the last frame where nothing changed and draws only the parts that
    // did (the default), or draws every element again.
    void set_frame_reuse(bool on);

    // Fills the tree from the view; the main window's render unless replaced (tests place
    // extra elements through it).
    std::function<void(const LauncherView&, QSizeF window, double s, TextCache&, RenderTree&)> render;
    // Called at the end of every paint that showed the view (not those before it was rendered).
    std::function<void()> on_painted;

    const RenderTree& tree() const { return tree_; }
    const Element* find(std::string_view id) const { return tree_.find(id); }
    const TextCache& texts() const { return texts_; }
    // The window scale of the last render.
    double scale() const { return scale_; }

    // What the widget asks of the window. Defaults act on the widget's top-level window.
    struct Hooks {
        std::function<void(float shape_scale)> apply_shape;  // runs after the render that asked
        std::function<void()> start_system_move;
        std::function<void()> minimize;
        std::function<void()> close;  // removes the window, then quits the application
    };
    Hooks hooks;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // What a frame shows of one element: two equal marks paint the same pixels.
    struct Mark {
        QRectF extent;  // every pixel the element may touch (empty: it draws nothing)
        QRectF rect;
        QRectF clip;
        BoxStyle style;  // the hover style when hovered
        std::uint64_t text = 0;
        QPointF text_at;
        int image = -1;
        bool field = false;  // a field's look lives in the field: never taken as unchanged
        bool same_look(const Mark& other) const;
    };
    static Mark mark_of(const Element& element, bool hovered);
    void mark_tree(std::vector<Mark>& marks) const;
    // Adds the extents of the elements that look different in `now` than in `before`.
    static void add_changes(const std::vector<Mark>& before, const std::vector<Mark>& now, std::vector<QRect>& damage);
    // Brings the kept frame up to date with the tree: the background and the elements are drawn
    // again where something changed since the frame was last brought up to date.
    void update_frame();
    // Draws the elements from `first` on. With `area`, only those that reach into it, each
    // clipped to it; otherwise those whose box meets `dirty`.
    void paint_elements(QPainter& painter, std::size_t first, const QRect& dirty, const QRectF* area);
    std::optional<std::size_t> hovered() const;
    void update_hover_change(std::optional<std::size_t> before, std::optional<std::size_t> now);

    void track_pointer(QPointF point);
    void run_click(const Element& element, QPointF point);
    // After pointer input that reached a text field: deliver the fields' events, refresh the
    // platform's input method.
    void after_field_input(TextField& field);
    const QPixmap& scaled_image(int index, QSize size);
    // The background at `size` already laid over black: copied, never blended, into a frame.
    const QPixmap& opaque_background(QSize size);

    std::weak_ptr<LauncherView> view_;
    RenderTree tree_;
    TextCache texts_;
    double scale_ = 1.0;
    bool rendered_ = false;
    std::string_view shown_stage_;  // the stage of the last render (a name of stage_name's)
    bool render_requested_ = false;
    std::optional<QPointF> pointer_;            // last pointer position inside the widget
    std::optional<ButtonKind> pointer_button_;  // the image button under the pointer
    std::string_view pressed_id_;               // the element the left button went down on
    bool pressed_ = false;
    std::array<QPixmap, kSkinImageCount> scaled_;
    QPixmap opaque_background_;
    PaintTools tools_;

    bool frame_reuse_ = true;
    bool painted_before_ = false;  // a paint showed the view already
    QPixmap frame_;            // the last frame, at device pixels
    bool frame_valid_ = false;
    std::vector<Mark> framed_;  // what the frame shows
    std::vector<Mark> rendered_marks_;  // the last render, for the repaint it asks for
    QSize rendered_size_;
    qreal rendered_ratio_ = 0.0;
    std::vector<Mark> scratch_;
    std::vector<QRect> damage_;
};

}  // namespace launcher_ui
