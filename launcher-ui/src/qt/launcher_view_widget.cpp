#include "qt/launcher_view_widget.hpp"

#include "log.hpp"
#include "qt/main_window_render.hpp"
#include "qt/skin_images.hpp"
#include "qt/text_field_paint.hpp"
#include "text_field/text_field.hpp"
#include "qt/window_shape_qt.hpp"
#include "view/button_tracking.hpp"
#include "view/main_window_content.hpp"
#include "view/stage.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <algorithm>

namespace launcher_ui {
namespace {

constexpr launcher_core::LogTarget kLog{"launcher_ui::view"};

QColor colour(std::uint32_t rgba) {
    return QColor(static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xFF), static_cast<int>((rgba >> 8) & 0xFF),
                  static_cast<int>(rgba & 0xFF));
}

}  // namespace

// Pens and brushes are allocated objects in Qt: the few colours of the window are made once and
// shared by every frame.
const QPen& PaintTools::pen(std::uint32_t rgba) {
    for (const auto& [key, made] : pens_) {
        if (key == rgba) return made;
    }
    QPen made(colour(rgba));
    made.setWidthF(1.0);
    return pens_.emplace_back(rgba, std::move(made)).second;
}

const QBrush& PaintTools::brush(std::uint32_t rgba) {
    for (const auto& [key, made] : brushes_) {
        if (key == rgba) return made;
    }
    return brushes_.emplace_back(rgba, QBrush(colour(rgba))).second;
}

const QBrush& PaintTools::gradient(std::uint32_t from, std::uint32_t to, const QRectF& rect) {
    for (const Gradient& held : gradients_) {
        if (held.from == from && held.to == to && held.top == rect.top() && held.bottom == rect.bottom()) return held.brush;
    }
    // A top-to-bottom gradient depends on the box's rows only; the bars keep theirs.
    if (gradients_.size() >= 8) gradients_.erase(gradients_.begin());
    QLinearGradient made(QPointF(0, rect.top()), QPointF(0, rect.bottom()));
    made.setColorAt(0.0, colour(from));
    made.setColorAt(1.0, colour(to));
    return gradients_.push_back({from, to, rect.top(), rect.bottom(), QBrush(made)}), gradients_.back().brush;
}

namespace {


void paint_box(QPainter& painter, PaintTools& tools, const QRectF& rect, const BoxStyle& style) {
    if (style.fill == 0 && style.border == 0) return;
    if (style.fill != 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(style.fill_end != 0 ? tools.gradient(style.fill, style.fill_end, rect) : tools.brush(style.fill));
        painter.drawRoundedRect(rect, style.radius, style.radius);
    }
    if (style.border != 0) {
        // One logical pixel inside the box's edge, whatever the scale.
        painter.setPen(tools.pen(style.border));
        painter.setBrush(Qt::NoBrush);
        const double radius = std::max(0.0, style.radius - 0.5);
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

}  // namespace

LauncherViewWidget::LauncherViewWidget(std::weak_ptr<LauncherView> view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), texts_(this) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    render = render_main_window;
    hooks.apply_shape = [this](float shape_scale) { apply_window_shape(window(), shape_scale); };
    hooks.start_system_move = [this] {
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
    };
    hooks.minimize = [this] { window()->showMinimized(); };
    hooks.close = [this] {
        window()->close();
        QCoreApplication::quit();
    };
}

std::function<void()> LauncherViewWidget::notifier(LauncherViewWidget* widget) {
    return [target = QPointer<LauncherViewWidget>(widget)] {
        if (target) target->request_render();
    };
}

void LauncherViewWidget::update_field(const TextField& field) {
    if (const Element* element = tree_.find_field(field)) {
        QRect box = element->rect.toAlignedRect();
        if (!element->clip.isEmpty()) box &= element->clip.toAlignedRect();
        update(box);
    }
}

void LauncherViewWidget::request_render() {
    if (render_requested_) return;
    render_requested_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (render_requested_) render_view();
        },
        Qt::QueuedConnection);
}

void LauncherViewWidget::render_view() {
    render_requested_ = false;
    const auto view = view_.lock();
    if (!view) return;
    scale_ = width() / kDesignWidth;

    // The window outline follows the scale in device pixels; it is rebuilt only when that
    // changes (an unordered comparison: a NaN counts as a change).
    const float shape_scale = static_cast<float>(scale_ * devicePixelRatioF());
    if (!view->shape_scale || !(*view->shape_scale == shape_scale)) {
        view->shape_scale = shape_scale;
        QMetaObject::invokeMethod(
            this,
            [this, shape_scale] {
                if (hooks.apply_shape) hooks.apply_shape(shape_scale);
            },
            Qt::QueuedConnection);
    }

    if (render) render(*view, QSizeF(size()), scale_, texts_, tree_);
    rendered_ = true;
    // Each stage the player is shown, once as it comes: what scripted runs wait for.
    if (const std::string_view stage = stage_name(view->stage); stage != shown_stage_) {
        shown_stage_ = stage;
        kLog.debug("stage shown", {launcher_core::log_field("stage", stage), launcher_core::log_field("status", view->status)});
    }

    // A progress report changes a few small elements: only their rectangles are asked for.
    mark_tree(scratch_);
    const qreal ratio = devicePixelRatioF();
    if (rendered_size_ != size() || rendered_ratio_ != ratio || rendered_marks_.empty()) {
        update();
    } else {
        damage_.clear();
        add_changes(rendered_marks_, scratch_, damage_);
        for (const QRect& damaged : damage_) update(damaged);
    }
    rendered_marks_.swap(scratch_);
    rendered_size_ = size();
    rendered_ratio_ = ratio;
}

bool LauncherViewWidget::event(QEvent* event) {
    // Moving to a screen with another device scale changes the outline's scale.
    if (event->type() == QEvent::ScreenChangeInternal) request_render();
    return QWidget::event(event);
}

void LauncherViewWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render_view();
}

const QPixmap& LauncherViewWidget::scaled_image(int index, QSize size) {
    QPixmap& pixmap = scaled_.at(static_cast<std::size_t>(index));
    const qreal ratio = devicePixelRatioF();
    const QSize device_size = size * ratio;
    if (pixmap.size() != device_size || pixmap.devicePixelRatio() != ratio) {
        const QImage& image = skin_images().image(static_cast<std::size_t>(index));
        pixmap = image.size() == device_size
                     ? QPixmap::fromImage(image)
                     : QPixmap::fromImage(image.scaled(device_size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
    }
    return pixmap;
}

const QPixmap& LauncherViewWidget::opaque_background(QSize size) {
    const qreal ratio = devicePixelRatioF();
    if (opaque_background_.size() != size * ratio || opaque_background_.devicePixelRatio() != ratio) {
        // The first frame's was made ahead on another thread, as the window opened.
        const QSize device_size = size * ratio;
        std::optional<QImage> prepared = take_prepared_background(device_size);
        opaque_background_ = QPixmap::fromImage(prepared ? std::move(*prepared) : opaque_background_image(device_size));
        opaque_background_.setDevicePixelRatio(ratio);
    }
    return opaque_background_;
}

bool LauncherViewWidget::Mark::same_look(const Mark& other) const {
    return !field && !other.field && rect == other.rect && clip == other.clip && style == other.style &&
           text == other.text && text_at == other.text_at && image == other.image;
}

LauncherViewWidget::Mark LauncherViewWidget::mark_of(const Element& element, bool hovered) {
    Mark mark;
    mark.rect = element.rect;
    mark.clip = element.clip;
    mark.style = hovered && element.hover_style ? *element.hover_style : element.style;
    mark.text = element.text != nullptr ? element.text->serial() : 0;
    mark.text_at = element.text_at;
    mark.image = element.image;
    mark.field = element.field != nullptr;
    const bool draws = mark.image >= 0 || mark.style.fill != 0 || mark.style.border != 0 || mark.text != 0 || mark.field;
    if (!draws) return mark;
    QRectF extent = element.rect;
    if (element.text != nullptr) {
        // Marks and overhanging glyphs may leave the text's line box: half a line around it.
        const QSizeF size = element.text->size();
        const double pad = size.height() / 2 + 1;
        extent |= QRectF(element.text_at, size).adjusted(-pad, -pad, pad, pad);
    }
    // Antialiased edges and the rounding of the clip reach one pixel further at most.
    extent.adjust(-1, -1, 1, 1);
    if (!element.clip.isEmpty()) extent &= element.clip.adjusted(-1, -1, 1, 1);
    mark.extent = extent;
    return mark;
}

std::optional<std::size_t> LauncherViewWidget::hovered() const {
    return pointer_ ? tree_.hit(*pointer_) : std::nullopt;
}

void LauncherViewWidget::mark_tree(std::vector<Mark>& marks) const {
    const auto elements = tree_.elements();
    const std::optional<std::size_t> hover = hovered();
    marks.clear();
    for (std::size_t i = 0; i < elements.size(); ++i) marks.push_back(mark_of(elements[i], hover == i));
}

namespace {

// Adds `rect` to `damage`, merged with the rectangles it meets or nearly meets: a few larger
// rectangles cost less to draw than many overlapping ones.
void add_damage(std::vector<QRect>& damage, QRect rect) {
    if (rect.isEmpty()) return;
    for (std::size_t i = 0; i < damage.size();) {
        if (damage[i].adjusted(-8, -8, 8, 8).intersects(rect)) {
            rect |= damage[i];
            damage[i] = damage.back();
            damage.pop_back();
            i = 0;
        } else {
            ++i;
        }
    }
    damage.push_back(rect);
}

}  // namespace

void LauncherViewWidget::add_changes(const std::vector<Mark>& before, const std::vector<Mark>& now,
                                     std::vector<QRect>& damage) {
    const std::size_t count = std::max(before.size(), now.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Mark* old_mark = i < before.size() ? &before[i] : nullptr;
        const Mark* new_mark = i < now.size() ? &now[i] : nullptr;
        if (old_mark != nullptr && new_mark != nullptr && old_mark->same_look(*new_mark)) continue;
        if (old_mark != nullptr) add_damage(damage, old_mark->extent.toAlignedRect());
        if (new_mark != nullptr) add_damage(damage, new_mark->extent.toAlignedRect());
    }
}

void LauncherViewWidget::set_frame_reuse(bool on) {
    frame_reuse_ = on;
    frame_valid_ = false;
    update();
}

void LauncherViewWidget::update_frame() {
    const qreal ratio = devicePixelRatioF();
    const QSize device_size = size() * ratio;
    mark_tree(scratch_);
    damage_.clear();
    if (!frame_valid_ || frame_.size() != device_size || frame_.devicePixelRatio() != ratio) {
        frame_ = QPixmap(device_size);
        frame_.setDevicePixelRatio(ratio);
        frame_valid_ = true;
        damage_.push_back(rect());
    } else {
        add_changes(framed_, scratch_, damage_);
    }
    framed_.swap(scratch_);
    if (damage_.empty()) return;

    const QPixmap& background = opaque_background(size());
    QPainter painter(&frame_);
    for (const QRect& damaged : damage_) {
        const QRect area = damaged & rect();
        if (area.isEmpty()) continue;
        // Everything inside the area is drawn again from the background up, exactly as a whole
        // frame would draw it; everything outside stays as it was.
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform, false);
        painter.setClipRect(area);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(QPointF(0, 0), background);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF area_f(area);
        paint_elements(painter, 1, area, &area_f);
    }
}

void LauncherViewWidget::paint_elements(QPainter& painter, std::size_t first, const QRect& dirty, const QRectF* area) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const std::optional<std::size_t> hover = hovered();
    const auto elements = tree_.elements();
    QRectF current_clip;
    bool clip_set = false;
    for (std::size_t i = first; i < elements.size(); ++i) {
        const Element& element = elements[i];
        QRectF clip = element.clip;
        if (area != nullptr) {
            const Mark& mark = framed_[i];
            if (mark.extent.isEmpty() || !mark.extent.intersects(*area)) continue;
            clip = clip.isEmpty() ? *area : clip.intersected(*area);
            if (clip.isEmpty()) continue;
        } else if (!element.rect.toAlignedRect().intersects(dirty)) {
            // A field's edit repaints its box only: what lies elsewhere is not drawn at all.
            continue;
        }
        // Clipping is set only when it changes: each change costs the painter an allocation.
        if (!clip_set || clip != current_clip) {
            clip_set = true;
            current_clip = clip;
            if (clip.isEmpty()) {
                painter.setClipping(false);
            } else {
                painter.setClipRect(clip);
            }
        }
        const BoxStyle& style = hover == i && element.hover_style ? *element.hover_style : element.style;
        if (element.image >= 0) {
            const QRect target = element.rect.toAlignedRect();
            painter.drawPixmap(target.topLeft(), scaled_image(element.image, target.size()));
        }
        paint_box(painter, tools_, element.rect, style);
        if (element.text != nullptr) {
            painter.setPen(tools_.pen(style.text_colour != 0 ? style.text_colour : palette::kText));
            element.text->draw(painter, element.text_at);
        }
        if (element.field) {
            paint_text_field(painter, *element.field, element.rect, element.field_font,
                             static_cast<float>(element.field_line_height));
        }
    }
}

void LauncherViewWidget::paintEvent(QPaintEvent* event) {
    if (!rendered_) render_view();
    const QRect dirty = event->rect();
    QPainter painter(this);
    const auto elements = tree_.elements();
    // The background covers the window and was laid over black once: it is copied, never
    // blended, and no fill goes under it.
    const bool full_background = rendered_ && !elements.empty() && elements[0].image == kBackgroundImage &&
                                 elements[0].rect.toAlignedRect() == rect();
    // The very first paint draws straight into the window: the kept frame is made by the next
    // one, so that the window shows as soon as it can.
    if (full_background && frame_reuse_ && painted_before_) {
        // Progress moves a few small elements a frame: the kept frame is drawn again only where
        // they are, then copied whole into the paint.
        update_frame();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(QPointF(0, 0), frame_);
        painter.end();
        if (on_painted) on_painted();
        return;
    }
    frame_valid_ = false;
    if (full_background) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QPixmap& background = opaque_background(size());
        const qreal ratio = background.devicePixelRatio();
        painter.drawPixmap(QRectF(dirty), background,
                           QRectF(dirty.x() * ratio, dirty.y() * ratio, dirty.width() * ratio, dirty.height() * ratio));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.fillRect(dirty, Qt::black);
    }
    // Nothing to show before the view is there: not a frame of the launcher yet.
    if (!rendered_) return;
    painted_before_ = true;
    paint_elements(painter, full_background ? 1 : 0, dirty, nullptr);
    painter.end();
    if (on_painted) on_painted();
}

void LauncherViewWidget::update_hover_change(std::optional<std::size_t> before, std::optional<std::size_t> now) {
    if (before == now) return;
    // Only elements with a hover style look different under the pointer (image buttons change
    // through the view, whose render asks for its own repaint).
    const auto elements = tree_.elements();
    for (const auto index : {before, now}) {
        if (!index || *index >= elements.size() || !elements[*index].hover_style) continue;
        update(mark_of(elements[*index], true).extent.toAlignedRect());
    }
}

void LauncherViewWidget::track_pointer(QPointF point) {
    const auto hit = tree_.hit(point);
    const Element* element = hit ? &tree_.elements()[*hit] : nullptr;
    const std::optional<ButtonKind> kind = element != nullptr ? element->skin_button : std::nullopt;
    const std::optional<std::size_t> before = hovered();
    pointer_ = point;
    update_hover_change(before, hit);
    const PointerCursor cursor = element != nullptr ? element->cursor : PointerCursor::Default;
    setCursor(cursor == PointerCursor::PointingHand ? Qt::PointingHandCursor
              : cursor == PointerCursor::IBeam      ? Qt::IBeamCursor
                                                    : Qt::ArrowCursor);
    if (kind == pointer_button_) return;
    const auto view = view_.lock();
    const auto left = pointer_button_;
    pointer_button_ = kind;
    if (!view) return;
    if (left) button_pointer_left(*view, *left);
    if (kind) button_pointer_entered(*view, *kind);
}

void LauncherViewWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    track_pointer(point);
    // A drag selects only while the pointer is over the field it began in.
    const auto hit = tree_.hit(point);
    if (!hit) return;
    const std::shared_ptr<TextField> field = tree_.elements()[*hit].field;
    if (!field || !field->is_selecting()) return;
    field->pointer_moved(static_cast<float>(point.x()), static_cast<float>(point.y()));
    after_field_input(*field);
}

void LauncherViewWidget::after_field_input(TextField& field) {
    field.host().flush_effects();
    if (field.has_focus()) QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
}

void LauncherViewWidget::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The pointer can come back to the very point it left from, and no move is then reported for
    // it: what lies under it is looked up here.
    track_pointer(event->position());
}

void LauncherViewWidget::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    update_hover_change(hovered(), std::nullopt);
    pointer_.reset();
    setCursor(Qt::ArrowCursor);
    if (!pointer_button_) return;
    const ButtonKind left = *pointer_button_;
    pointer_button_.reset();
    if (const auto view = view_.lock()) button_pointer_left(*view, left);
}

void LauncherViewWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF point = event->position();
    track_pointer(point);
    const auto hit = tree_.hit(point);
    if (!hit) {
        pressed_ = false;
        if (tree_.in_drag_area(point) && hooks.start_system_move) hooks.start_system_move();
        return;
    }
    const Element& element = tree_.elements()[*hit];
    if (element.field) {
        pressed_ = false;
        const std::shared_ptr<TextField> field = element.field;
        field->host().focus(field);
        field->left_pressed(static_cast<float>(point.x()), static_cast<float>(point.y()),
                            event->modifiers().testFlag(Qt::ShiftModifier));
        after_field_input(*field);
        return;
    }
    pressed_ = true;
    pressed_id_ = element.id;
    if (element.skin_button) {
        if (const auto view = view_.lock()) button_pressed(*view, *element.skin_button);
    }
}

void LauncherViewWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF point = event->position();
    const bool was_pressed = std::exchange(pressed_, false);
    const auto hit = tree_.hit(point);

    // A drag selection ends wherever the button comes up.
    for (const Element& element : tree_.elements()) {
        if (element.field && element.field->is_selecting()) element.field->left_released();
    }

    // The press ends wherever the button comes up: over its own button or outside it.
    if (const auto view = view_.lock()) {
        if (const auto pressed = view->pressed_button) button_released(*view, *pressed);
    }
    if (!was_pressed || !hit) return;
    const Element& element = tree_.elements()[*hit];
    if (element.id != pressed_id_) return;
    run_click(element, point);
}

void LauncherViewWidget::run_click(const Element& element, QPointF point) {
    if (std::holds_alternative<click_op::Minimize>(element.click)) {
        if (hooks.minimize) hooks.minimize();
        return;
    }
    if (std::holds_alternative<click_op::Close>(element.click)) {
        if (hooks.close) hooks.close();
        return;
    }
    // A copy: the operation may ask for a render that rewrites the tree.
    const ClickOp op = element.click;
    launcher_ui::run_click(view_, op, point.x(), point.y());
}

}  // namespace launcher_ui
