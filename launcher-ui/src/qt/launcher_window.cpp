/*
 * Sets up the launcher's frameless window and the content widget that fills it. The constructor
 * fixes the window size from the scale and routes the content widget's paint callback into a paint
 * counter. `set_root_view` hands the view to that widget and renders it at once.
 * `install_text_fields` wires the host's repaint callback and clipboard and installs the key
 * filter. Input-method queries and events go to the host's focused field when there is one, and
 * otherwise to QWidget's defaults.
 */
#include "qt/launcher_window.hpp"

#include "app/window_search.hpp"
#include "app/window_scale.hpp"
#include "log.hpp"
#include "qt/text_cache.hpp"
#include "qt/text_field_input.hpp"
#include "text_field/text_field.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPointer>

#include <cmath>

namespace launcher_ui {

namespace {
constexpr launcher_core::LogTarget kLog{"launcher_ui"};
}  // namespace

// Each side is rounded to the nearest logical pixel with lround, so halves round away from zero.
QSize launcher_window_size(float scale) {
    return {static_cast<int>(std::lround(kDesignWidth * scale)), static_cast<int>(std::lround(kDesignHeight * scale))};
}

LauncherWindow::LauncherWindow(float scale, std::chrono::steady_clock::time_point started)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      scale_(scale),
      started_(started),
      view_widget_(new LauncherViewWidget({}, this)) {
    setWindowTitle(QString::fromUtf8(kLauncherWindowTitle.data(), static_cast<qsizetype>(kLauncherWindowTitle.size())));
    setFixedSize(launcher_window_size(scale));
    // The content widget covers the window and paints all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Keys come to the window, which hands them to the focused field; the content widget never
    // takes Qt's focus.
    setFocusPolicy(Qt::StrongFocus);
    view_widget_->setFocusPolicy(Qt::NoFocus);
    view_widget_->setGeometry(rect());
    // Every paint of the content is counted here; only the first logs its time since start and
    // fires on_first_frame.
    view_widget_->on_painted = [this] { content_painted(); };
    field_font_ = make_font(FontFace::Body, 13.0 * scale, logicalDpiY());
}

void LauncherWindow::set_root_view(std::shared_ptr<LauncherView> view) {
    root_view_ = std::move(view);
    view_widget_->set_view(root_view_);
    view_widget_->render_view();
}

void LauncherWindow::install_text_fields(std::shared_ptr<TextFieldHost> host, std::shared_ptr<const Keymap> keymap) {
    host_ = std::move(host);
    host_->clipboard = std::make_shared<QtClipboard>();
    // The host is shared and may outlive the widget, so the QPointer lets a change that arrives
    // after the widget is deleted do nothing.
    host_->on_changed = [widget = QPointer<LauncherViewWidget>(view_widget_)](TextField& field) {
        if (widget) widget->update_field(field);
    };
    // Parented to the window: it filters the window's events for as long as the window lives.
    new TextFieldInput(this, host_, std::move(keymap), field_font_);
}

QVariant LauncherWindow::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (host_) {
        if (const auto field = host_->focused()) return text_field_input_method_query(*field, query, field_font_);
    }
    return QWidget::inputMethodQuery(query);
}

void LauncherWindow::inputMethodEvent(QInputMethodEvent* event) {
    const auto field = host_ ? host_->focused() : nullptr;
    if (!field) {
        QWidget::inputMethodEvent(event);
        return;
    }
    apply_input_method_event(*field, *event);
    // Effects are flushed before the input method re-queries, so the query below sees the field's
    // new state.
    host_->flush_effects();
    QGuiApplication::inputMethod()->update(Qt::ImQueryAll);
    event->accept();
}

void LauncherWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    view_widget_->setGeometry(rect());
}

void LauncherWindow::content_painted() {
    // The post-increment means only the paint that finds the count at 0 takes this branch, even if
    // on_first_frame is set later.
    if (paints_++ == 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        kLog.debug("first frame painted", {launcher_core::log_field("since_start_ms", elapsed.count())});
        if (on_first_frame) on_first_frame();
    }
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // A close that a handler ignored leaves the window open, so on_closed runs only for an
    // accepted close.
    if (event->isAccepted() && on_closed) on_closed();
}

}  // namespace launcher_ui
