#include "qt/launcher_window.hpp"

#include "app/window_search.hpp"
#include "app/window_scale.hpp"
#include "log.hpp"
#include "qt/skin_images.hpp"

#include <QCloseEvent>
#include <QPainter>

#include <cmath>

namespace launcher_ui {

namespace {
constexpr launcher_core::LogTarget kLog{"launcher_ui"};
}  // namespace

LauncherWindow::LauncherWindow(float scale, std::chrono::steady_clock::time_point started)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), scale_(scale), started_(started) {
    setWindowTitle(QString::fromUtf8(kLauncherWindowTitle.data(), static_cast<qsizetype>(kLauncherWindowTitle.size())));
    setFixedSize(static_cast<int>(std::lround(kDesignWidth * scale)), static_cast<int>(std::lround(kDesignHeight * scale)));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void LauncherWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& background = skin_images().image(kBackgroundImage);
    if (background.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        painter.drawImage(rect(), background);
    }
    if (paints_++ == 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
        kLog.debug("first frame painted", {launcher_core::log_field("since_start_ms", elapsed.count())});
    }
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted() && on_closed) on_closed();
}

}  // namespace launcher_ui
