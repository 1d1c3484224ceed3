// The launcher's one window: a frameless top-level widget with the launcher's title, fixed at
// the design size times the window scale. It owns the root view and shows it through a
// `LauncherViewWidget` that fills it: the view's notify hook asks that widget for a render, and
// the widget paints the whole content, background included.
//
// Keys and the input method go to the focused text field (see `install_text_fields`); the
// window holds Qt's keyboard focus itself, so no child widget takes part in Qt's focus chain.
#pragma once

#include "qt/launcher_view_widget.hpp"
#include "text_field/field_host.hpp"
#include "text_field/key_bindings.hpp"
#include "view/launcher_view.hpp"

#include <QFont>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace launcher_ui {

// The window's size at `scale`, in logical pixels.
QSize launcher_window_size(float scale);

class LauncherWindow final : public QWidget {
public:
    // `started`: when the process started, for the first-frame log line.
    LauncherWindow(float scale, std::chrono::steady_clock::time_point started);

    float scale() const { return scale_; }
    // Whether the content was painted at least once.
    bool painted() const { return paints_ > 0; }
    // Paints of the content so far; a notify from the view leads to one more.
    std::uint64_t paint_count() const { return paints_; }

    // The view at the window's root; released with the window. The content widget shows it.
    void set_root_view(std::shared_ptr<LauncherView> view);
    LauncherView* view() const { return root_view_.get(); }
    LauncherViewWidget* view_widget() const { return view_widget_; }

    // Routes keys and the input method of this window to `host`'s focused field through
    // `keymap`, lets the fields repaint their own boxes, and gives them the system clipboard.
    void install_text_fields(std::shared_ptr<TextFieldHost> host, std::shared_ptr<const Keymap> keymap);
    const std::shared_ptr<TextFieldHost>& text_field_host() const { return host_; }
    // The font the input method is told about (the account card's text).
    const QFont& field_font() const { return field_font_; }

    // Called after the window was closed (the quit rule listens here).
    std::function<void()> on_closed;
    // Called once, right after the first frame was painted.
    std::function<void()> on_first_frame;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void content_painted();

    float scale_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t paints_ = 0;
    std::shared_ptr<LauncherView> root_view_;
    LauncherViewWidget* view_widget_;  // a child: deleted with the window
    std::shared_ptr<TextFieldHost> host_;
    QFont field_font_;
};

}  // namespace launcher_ui
