// The launcher's one window: a frameless top-level widget with the launcher's title, fixed at
// the design size times the window scale. It owns the root view; the view asks for a repaint
// through its notify hook, and a paint draws the skin's background (the view's elements are
// drawn over it once the window renders them).
#pragma once

#include "view/launcher_view.hpp"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace launcher_ui {

class LauncherWindow final : public QWidget {
public:
    // `started`: when the process started, for the first-frame log line.
    LauncherWindow(float scale, std::chrono::steady_clock::time_point started);

    float scale() const { return scale_; }
    bool painted() const { return paints_ > 0; }
    // Paints so far; a notify from the view adds one.
    std::uint64_t paint_count() const { return paints_; }

    // The view at the window's root; released with the window.
    void set_root_view(std::shared_ptr<LauncherView> view) { root_view_ = std::move(view); }
    LauncherView* view() const { return root_view_.get(); }

    // Called after the window was closed (the quit rule listens here).
    std::function<void()> on_closed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    float scale_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t paints_ = 0;
    std::shared_ptr<LauncherView> root_view_;
};

}  // namespace launcher_ui
