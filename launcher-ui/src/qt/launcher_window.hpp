// The launcher's one window: a frameless top-level widget with the launcher's title, fixed at
// the design size times the window scale. Its root view paints into it; until the first
// render it shows the skin's background.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace launcher_ui {

class LauncherWindow final : public QWidget {
public:
    // `started`: when the process started, for the first-frame log line.
    LauncherWindow(float scale, std::chrono::steady_clock::time_point started);

    float scale() const { return scale_; }
    bool painted() const { return painted_; }

    // The view at the window's root; released with the window.
    void set_root_view(std::shared_ptr<void> view) { root_view_ = std::move(view); }

    // Called after the window was closed (the quit rule listens here).
    std::function<void()> on_closed;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    float scale_;
    std::chrono::steady_clock::time_point started_;
    bool painted_ = false;
    std::shared_ptr<void> root_view_;
};

}  // namespace launcher_ui
