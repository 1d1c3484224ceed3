// The floor of the start-up benchmark: the smallest Qt program that opens a frameless window of
// the launcher's size and paints it once. Writes "first frame painted" to the standard error
// at its first paint, then quits.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class MinWindow final : public QWidget {
public:
    MinWindow() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) { setFixedSize(1024, 768); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), QColor(0x20, 0x30, 0x40));
        if (painted_) return;
        painted_ = true;
        std::fputs("first frame painted\n", stderr);
        std::fflush(stderr);
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    MinWindow window;
    window.show();
    return QApplication::exec();
}
