// Key-to-repaint latency of the text fields through the launcher window: the window opened as
// the launcher opens it (offscreen), the account and password fields placed in its render tree,
// and 1,000 key presses into each, delivered as Qt key events to the window, which routes them to
// the focused field and repaints only that field's box. For each key: from sending it to the end
// of the content's repaint. Prints the median and the 99th percentile, overall and for the first
// and last 200 keys of each field (the text grows to the field's limit meanwhile).
// Goal: p99 <= 4 ms, flat as the text grows. Run by bench/typing.sh (offscreen platform).
#include "qt/launcher_window.hpp"
#include "qt/main_window_render.hpp"
#include "qt/open_launcher_window.hpp"
#include "qt/text_field_element.hpp"
#include "text_field/text_field.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace launcher_ui;
using Clock = std::chrono::steady_clock;

namespace {

double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(const char* what, const std::vector<double>& ms) {
    std::printf("%-28s keys %5zu  median %.3f ms  p99 %.3f ms\n", what, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir install;

    StartupContext context;
    context.settings = launcher_core::LauncherSettings::defaults();
    context.settings.install_root = install.path().toStdString();
    context.settings_path = context.settings.install_root / "launcher.toml";
    LauncherWindow* window = open_launcher_window(app, std::move(context));
    if (window == nullptr) return 1;
    LauncherViewWidget& widget = *window->view_widget();
    // The card's form is drawn elsewhere; the two fields go where it puts them.
    widget.render = [](const LauncherView& v, QSizeF size, double s, TextCache& texts, RenderTree& tree) {
        render_main_window(v, size, s, texts, tree);
        const int font = texts.font(FontFace::Body, 13 * s);
        const double height = text_field_height(texts, font, s);
        add_text_field(tree, texts, "field-account", v.account.account_field, QRectF(260 * s, 340 * s, 300 * s, height),
                       font, s);
        add_text_field(tree, texts, "field-password", v.account.password_field,
                       QRectF(260 * s, 380 * s, 300 * s, height), font, s);
    };
    Clock::time_point painted;
    widget.on_painted = [&painted, previous = widget.on_painted] {
        previous();
        painted = Clock::now();
    };
    widget.render_view();
    QApplication::processEvents();

    LauncherView& view = *window->view();
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    std::vector<double> all;
    for (const auto& [field, name] : {std::pair{view.account.account_field, "account"},
                                      std::pair{view.account.password_field, "password"}}) {
        window->text_field_host()->focus(field);
        QApplication::processEvents();
        std::vector<double> ms;
        for (int i = 0; i < 1000; ++i) {
            const char letter = letters[i % 26];
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier, QString(QChar(letter)));
            const Clock::time_point sent = Clock::now();
            painted = {};
            QApplication::sendEvent(window, &key);
            QApplication::processEvents();
            if (painted < sent) {
                std::fprintf(stderr, "key %d of the %s field was not painted\n", i, name);
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(painted - sent).count());
        }
        report((std::string(name) + ", first 200").c_str(), {ms.begin(), ms.begin() + 200});
        report((std::string(name) + ", last 200").c_str(), {ms.end() - 200, ms.end()});
        all.insert(all.end(), ms.begin(), ms.end());
    }
    report("all", all);
    window->close();
    QApplication::processEvents();
    return 0;
}
