/*
 * Fills the view's WindowHooks with lambdas over Qt's application-wide clipboard, desktop services
 * and event loop; only close_window captures the window, through a QPointer that Qt nulls when the
 * widget is destroyed.
 */
#include "qt/window_services.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

namespace launcher_ui {

void add_qt_window_services(WindowHooks& hooks, QWidget* window) {
    hooks.copy_text = [](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    };
    hooks.open_url = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
    };
    hooks.close_window = [target = QPointer<QWidget>(window)] {
        if (target) target->close();
    };
    hooks.quit = [] { QCoreApplication::quit(); };
}

}  // namespace launcher_ui
