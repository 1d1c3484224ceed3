// Key-to-repaint latency of the text fields: 1,000 key presses into the account field and 1,000
// into the password field, each delivered as a Qt key event to a window that routes keys to the
// focused field and repaints only that field's rectangle. For each key: from sending it to the
// end of the field's repaint. Prints the median and the 99th percentile, overall and for the
// first and last 200 keys of each field (the text grows to the field's limit meanwhile).
// Goal: p99 <= 4 ms, flat as the text grows. Run by bench/typing.sh (offscreen platform).
#include "qt/fonts.hpp"
#include "qt/text_field_input.hpp"
#include "qt/text_field_paint.hpp"
#include "text_field/key_bindings.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace launcher_ui;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the launcher window: two fields in the account card's place.
class FieldsWindow final : public QWidget {
public:
    struct Placed {
        std::shared_ptr<TextField> field;
        QRectF box;
    };
    std::vector<Placed> fields;
    QFont font;
    Clock::time_point painted;

    QRect box_of(const TextField& field) const {
        for (const Placed& placed : fields) {
            if (placed.field.get() == &field) return placed.box.toAlignedRect();
        }
        return {};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        for (const Placed& placed : fields) {
            if (!event->rect().intersects(placed.box.toAlignedRect())) continue;  // only what changed
            paint_text_field(painter, *placed.field, placed.box, font, 22);
        }
        painted = Clock::now();
    }
};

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
    if (const auto error = register_embedded_fonts()) std::fprintf(stderr, "fonts: %s\n", qPrintable(*error));

    auto host = std::make_shared<TextFieldHost>();
    auto keymap = std::make_shared<Keymap>();
    keymap->add_bindings(text_field_key_bindings());
    FieldsWindow window;
    window.font = QFont(kBodyFontFamily);
    window.font.setPixelSize(15);
    window.resize(1024, 768);
    new TextFieldInput(&window, host, keymap, window.font);
    auto account = TextField::create(host, false, "Tài khoản", 50);
    auto password = TextField::create(host, true, "Mật khẩu", 128);
    window.fields = {{account, QRectF(620, 300, 300, 32)}, {password, QRectF(620, 350, 300, 32)}};
    host->on_changed = [&window](TextField& field) { window.update(window.box_of(field)); };
    window.show();
    QApplication::processEvents();

    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    std::vector<double> all;
    for (const auto& [field, name] : {std::pair{account, "account"}, std::pair{password, "password"}}) {
        host->focus(field);
        QApplication::processEvents();
        std::vector<double> ms;
        for (int i = 0; i < 1000; ++i) {
            const char letter = letters[i % 26];
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (letter - 'a'), Qt::NoModifier, QString(QChar(letter)));
            const Clock::time_point sent = Clock::now();
            QApplication::sendEvent(&window, &key);
            QApplication::processEvents();
            ms.push_back(std::chrono::duration<double, std::milli>(window.painted - sent).count());
        }
        report((std::string(name) + ", first 200").c_str(), {ms.begin(), ms.begin() + 200});
        report((std::string(name) + ", last 200").c_str(), {ms.end() - 200, ms.end()});
        all.insert(all.end(), ms.begin(), ms.end());
    }
    report("all", all);
    return 0;
}
