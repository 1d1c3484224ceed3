// zoka-demo-game: the demo release's game client. It reads the launch ticket from standard input
// (with "-ticket-stdin") and checks it, shows the account, the release version and the site
// address, and ends the way the pressed button says: exit code 0, 20, 21, 22 or 24, or a crash
// after writing a crash bundle into CrashReports/ of its working folder, where the launcher's
// crash sweep looks after a crash exit. It builds for Linux and, cross-built beside the Windows
// launcher, for Windows (mayngan-game.exe), where Qt has no style sheets and a palette colours it.
//
// Without a valid ticket it shows why and offers only "Thoát" (exit code 21: the launcher reads
// it as an expired ticket).
#include "support/launch_ticket_reader.hpp"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr int kTicketRefused = 21;

QString env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? QString::fromUtf8(value) : QStringLiteral("(không có)");
}

// A JSON string literal of `text` (quotes, backslashes and control characters escaped).
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool write_file(const QString& path, const std::string& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool ok = file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    return file.flush() && ok;
}

// Writes one bundle as a crashing client would: into "<name>.writing" first, renamed when whole,
// so a sweep running meanwhile never uploads half of it.
bool write_crash_bundle(const std::string& account) {
    QDir reports(QDir::current().filePath(QStringLiteral("CrashReports")));
    if (!reports.mkpath(QStringLiteral("."))) return false;
    const QString name = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) +
                         QStringLiteral("-") + QString::number(QCoreApplication::applicationPid());
    const QString writing = reports.filePath(name + QStringLiteral(".writing"));
    if (!QDir().mkpath(writing)) return false;
    const std::string meta = "{\"game\":\"zoka-demo-game\",\"reason\":\"demo crash button\",\"account\":" +
                             json_string(account) + ",\"release\":" +
                             json_string(env_text("ZOKA_RELEASE_VERSION").toStdString()) + "}\n";
    const std::string tail = "demo game: the crash button was pressed\n";
    if (!write_file(writing + QStringLiteral("/meta.json"), meta)) return false;
    if (!write_file(writing + QStringLiteral("/game_tail.log"), tail)) return false;
    return QDir().rename(writing, reports.filePath(name));
}

// The label's style sheet where Qt has them, else the same colour through its palette.
void style(QWidget* widget, const QString& sheet, QColor text) {
#if QT_CONFIG(style_stylesheet)
    (void)text;
    widget->setStyleSheet(sheet);
#else
    (void)sheet;
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, text);
    widget->setPalette(palette);
#endif
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    style(label, QStringLiteral("color: #8fb7a8;"), QColor(0x8f, 0xb7, 0xa8));
    return label;
}

QLabel* value(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style(label, QStringLiteral("color: #f3ead2; font-weight: 600;"), QColor(0xf3, 0xea, 0xd2));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

// The embedded font's family, or the system's default font where it cannot be loaded.
QString embedded_family(const QString& resource, const QString& fallback) {
    const QStringList families = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(resource));
    return families.isEmpty() ? fallback : families.first();
}

// Ends the process as a crash does, after its bundle is written.
[[noreturn]] void crash_now() {
#ifdef _WIN32
    // abort() of the C runtime would first show its own box; a crashed Windows program ends with
    // the exception's status instead (here an access violation's), which the launcher reads as a crash.
    TerminateProcess(GetCurrentProcess(), 0xC0000005u);
    std::_Exit(3);
#else
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    (void)::_setmode(0, _O_BINARY);  // the ticket is binary: no line-end translation
#endif
    bool ticket_on_stdin = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-ticket-stdin") ticket_on_stdin = true;
    }
    std::string account;
    QString ticket_problem;
    if (!ticket_on_stdin) {
        ticket_problem = QStringLiteral("Không có vé vào game (thiếu -ticket-stdin).");
    } else if (auto input = launcher_test::read_to_end(0); !input) {
        ticket_problem = QStringLiteral("Không đọc được vé vào game.");
    } else if (auto ticket = launcher_test::parse_launch_ticket(*input); !ticket) {
        ticket_problem = QStringLiteral("Vé vào game không hợp lệ: ") + QString::fromStdString(ticket.error());
    } else {
        account = ticket->account;
    }

    QApplication app(argc, argv);
    QFont body = QApplication::font();
    body.setFamily(embedded_family(QStringLiteral(":/fonts/BeVietnamPro-Medium.ttf"), body.family()));
    QApplication::setFont(body);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Mây Ngàn — trò chơi mẫu"));
    window.setObjectName(QStringLiteral("demoGame"));
#if QT_CONFIG(style_stylesheet)
    window.setStyleSheet(QStringLiteral(
        "#demoGame { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #16302b, stop:1 #0b1715); }"
        "QLabel { color: #f3ead2; font-size: 14px; }"
        "QPushButton { background: #24463f; color: #f3ead2; border: 1px solid #4f8a7b; border-radius: 6px;"
        "  padding: 8px 12px; font-size: 13px; }"
        "QPushButton:hover { background: #2f5a51; }"
        "QPushButton#crash { background: #5a2424; border-color: #a04848; }"));
#else
    QPalette colours = window.palette();
    colours.setColor(QPalette::Window, QColor(0x10, 0x24, 0x20));
    colours.setColor(QPalette::WindowText, QColor(0xf3, 0xea, 0xd2));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
#endif

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Mây Ngàn"));
    style(title, QStringLiteral("font-size: 28px; font-weight: 700; color: #e8c872;"), QColor(0xe8, 0xc8, 0x72));
    QFont title_font = title->font();
    title_font.setFamily(embedded_family(QStringLiteral(":/fonts/Charm-Bold.ttf"), title_font.family()));
    title_font.setPixelSize(28);
    title_font.setBold(true);
    title->setFont(title_font);
    layout->addWidget(title);
    layout->addWidget(caption(QStringLiteral("Trò chơi mẫu để thử trình khởi chạy")));

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(16);
    facts->addWidget(caption(QStringLiteral("Tài khoản")), 0, 0);
    facts->addWidget(value(ticket_problem.isEmpty() ? QString::fromStdString(account) : ticket_problem), 0, 1);
    facts->addWidget(caption(QStringLiteral("Phiên bản")), 1, 0);
    facts->addWidget(value(env_text("ZOKA_RELEASE_VERSION")), 1, 1);
    facts->addWidget(caption(QStringLiteral("Trang web")), 2, 0);
    facts->addWidget(value(env_text("ZOKA_SITE_URL")), 2, 1);
    facts->setColumnStretch(1, 1);
    layout->addLayout(facts);

    auto* buttons = new QGridLayout;
    buttons->setSpacing(10);
    const auto add_exit = [&](int row, int column, const QString& text, int code) {
        auto* button = new QPushButton(text);
        button->setObjectName(QStringLiteral("exit%1").arg(code));
        QObject::connect(button, &QPushButton::clicked, &app, [code] { QApplication::exit(code); });
        buttons->addWidget(button, row, column);
    };
    if (ticket_problem.isEmpty()) {
        add_exit(0, 0, QStringLiteral("Thoát (0)"), 0);
        add_exit(0, 1, QStringLiteral("Có bản cập nhật (20)"), 20);
        add_exit(1, 0, QStringLiteral("Vé hết hạn (21)"), 21);
        add_exit(1, 1, QStringLiteral("Hết giờ chọn nhân vật (22)"), 22);
        add_exit(2, 0, QStringLiteral("Mất kết nối (24)"), 24);
        auto* crash = new QPushButton(QStringLiteral("Đóng đột ngột"));
        crash->setObjectName(QStringLiteral("crash"));
        QObject::connect(crash, &QPushButton::clicked, &app, [&account] {
            if (!write_crash_bundle(account)) std::fputs("zoka-demo-game: cannot write the crash bundle\n", stderr);
            crash_now();
        });
        buttons->addWidget(crash, 2, 1);
    } else {
        add_exit(0, 0, QStringLiteral("Thoát"), kTicketRefused);
    }
    layout->addLayout(buttons);
    layout->addStretch(1);

    window.resize(560, 360);
    window.show();
    return app.exec();
}
