// The main window on the offscreen platform: elements found by id at their design rectangles
// times the scale, the drag areas, a few robust pixels, and mouse input turned into pointer
// tracking and clicks.
#include "qt/fonts.hpp"
#include "qt/launcher_view_widget.hpp"
#include "view/main_window_content.hpp"

#include "../view_fixture.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <cmath>
#include <utility>
#include <variant>

namespace launcher_view_test {
namespace {

class MainWindowWidget : public ViewFixture {
public:
    // The launcher's own fonts, registered as the window does at start: the layouts under test
    // are measured in them, by whichever font engine the platform has.
    static void SetUpTestSuite() {
        static const std::optional<QString> error = register_embedded_fonts();
        ASSERT_EQ(error, std::nullopt) << error->toStdString();
    }

    void open(double s = 1.0, const std::function<void(LauncherView&)>& change = {}) {
        auto in = init();
        in.account = ready_card(true);
        in.seams.window.copy_text = [this](const std::string& text) { calls.push_back("copy " + text); };
        in.seams.window.close_window = [this] { calls.push_back("close-window"); };
        view = std::shared_ptr<LauncherView>(make_view(std::move(in)));
        if (change) change(*view);
        widget = std::make_unique<LauncherViewWidget>(view);
        widget->hooks.apply_shape = [this](float scale) { shapes.push_back(scale); };
        widget->hooks.start_system_move = [this] { calls.push_back("move"); };
        widget->hooks.minimize = [this] { calls.push_back("minimize"); };
        widget->hooks.close = [this] { calls.push_back("close"); };
        view->seams.notify = [seen = seen, notify = LauncherViewWidget::notifier(widget.get())] {
            ++seen->notified;
            notify();
        };
        widget->resize(static_cast<int>(std::lround(1024 * s)), static_cast<int>(std::lround(768 * s)));
        widget->show();
        settle();
    }
    void TearDown() override {
        widget.reset();
        ViewFixture::TearDown();
    }

    static void settle() { QCoreApplication::processEvents(); }

    const Element& element(std::string_view id) {
        const Element* found = widget->find(id);
        EXPECT_TRUE(found) << id;
        static const Element none;
        return found != nullptr ? *found : none;
    }
    QPointF centre(std::string_view id) { return element(id).rect.center(); }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(widget.get(), &event);
        settle();
    }
    void move(QPointF at) { mouse(QEvent::MouseMove, at); }
    void press(QPointF at, Qt::MouseButton button = Qt::LeftButton) { mouse(QEvent::MouseButtonPress, at, button); }
    void release(QPointF at, Qt::MouseButton button = Qt::LeftButton) { mouse(QEvent::MouseButtonRelease, at, button); }
    void click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        move(at);
        press(at, button);
        release(at, button);
    }
    void click(std::string_view id) { click(centre(id)); }

    std::shared_ptr<LauncherView> view;
    std::unique_ptr<LauncherViewWidget> widget;
    std::vector<float> shapes;
    std::vector<std::string> calls;
};

TEST_F(MainWindowWidget, FixedRectanglesScaleWithTheWindow) {
    struct Fixed {
        std::string_view id;
        QRectF design;
    };
    const std::vector<Fixed> fixed = {
        {"drag-area-1", {0, 0, 1024, 226}},      {"drag-area-2", {0, 226, 805, 50}},
        {"drag-area-3", {896, 226, 128, 50}},    {"title-box", {262, 186, 500, 64}},
        {"version-line", {281, 282, 447, 18}},   {"main-card", {243, 307, 512, 257}},
        {"side-backdrop", {766, 297, 112, 241}}, {"btn-top-up", {764, 299, 112, 48}},
        {"btn-repair", {764, 347, 112, 48}},     {"btn-register", {764, 395, 112, 48}},
        {"btn-settings", {764, 443, 112, 48}},   {"btn-exit", {764, 491, 112, 48}},
        {"bottom-bar", {240, 566, 458, 96}},     {"btn-start", {729, 561, 132, 132}},
        {"btn-minimize", {809, 228, 42, 42}},    {"btn-close", {850, 239, 42, 42}},
    };
    for (double s : {1.0, 0.864583, 0.5}) {
        open(s);
        for (const Fixed& f : fixed) {
            const QRectF got = element(f.id).rect;
            const QRectF want(f.design.x() * s, f.design.y() * s, f.design.width() * s, f.design.height() * s);
            EXPECT_NEAR(got.left(), want.left(), 1.0) << f.id << " at " << s;
            EXPECT_NEAR(got.top(), want.top(), 1.0) << f.id << " at " << s;
            EXPECT_NEAR(got.right(), want.right(), 1.0) << f.id << " at " << s;
            EXPECT_NEAR(got.bottom(), want.bottom(), 1.0) << f.id << " at " << s;
        }
        // The notice column fits the card: the event card, when there is room for it, ends inside it.
        if (const Element* events = widget->find("event-card")) {
            EXPECT_TRUE(element("main-card").rect.adjusted(0, 0, 0, 1).contains(events->rect)) << s;
        } else {
            EXPECT_LT(s, 0.6) << "the signed-in card leaves room for the events";
        }
    }
}

TEST_F(MainWindowWidget, WindowControlsAndDragAreas) {
    for (double s : {1.0, 0.5}) {
        open(s);
        const auto& tree = widget->tree();
        // Close lies over Minimize where they overlap.
        const auto at_850 = tree.hit(QPointF(850.5 * s, 250 * s));
        ASSERT_TRUE(at_850);
        EXPECT_EQ(tree.elements()[*at_850].id, "btn-close");
        EXPECT_EQ(element("btn-minimize").area, WindowArea::Minimize);
        EXPECT_EQ(element("btn-close").area, WindowArea::Close);
        // The window-control strip is in no drag area; just around it is.
        for (double x = 805.5; x < 896; x += 1.0) {
            for (double y = 226.5; y < 276; y += 7.0) EXPECT_FALSE(tree.in_drag_area(QPointF(x * s, y * s))) << x << "," << y;
        }
        for (QPointF p : {QPointF(804, 250), QPointF(897, 250), QPointF(850, 225), QPointF(10, 270)}) {
            EXPECT_TRUE(tree.in_drag_area(p * s)) << p.x() << "," << p.y();
        }
        EXPECT_FALSE(tree.in_drag_area(QPointF(500, 277) * s));
    }

    // The title takes no clicks: a press on it moves the window; one on the strip does not.
    open(1.0);
    EXPECT_FALSE(widget->tree().hit(centre("title")));
    press(centre("title"));
    release(centre("title"));
    press(QPointF(806, 272));
    release(QPointF(806, 272));
    EXPECT_EQ(calls, std::vector<std::string>{"move"});
}
// The two window controls as drawn: their discs side by side at one height, each inside its own
// rectangle, apart from each other, in every state of the pointer.
TEST_F(MainWindowWidget, WindowControlsSitSideBySideAtOneHeight) {
    for (double s : {1.0, 0.864583}) {
        for (const char* pointer : {"away", "minimize", "close"}) {
            SCOPED_TRACE(::testing::Message() << "scale " << s << ", pointer on " << pointer);
            open(s);
            if (std::string_view(pointer) != "away") {
                move(centre(std::string_view(pointer) == "minimize" ? "btn-minimize" : "btn-close"));
            }
            const QImage image = widget->grab().toImage();
            const QRectF minimize = element("btn-minimize").rect;
            const QRectF close = element("btn-close").rect;
            // The discs' light rims and signs on the dark sky, split between the two centres.
            const double split = (minimize.center().x() + close.center().x()) / 2;
            QRectF found[2];
            const QRect strip = minimize.united(close).adjusted(-8, -8, 8, 8).toAlignedRect();
            for (int y = strip.top(); y <= strip.bottom(); ++y) {
                for (int x = strip.left(); x <= strip.right(); ++x) {
                    if (qGray(image.pixel(x, y)) < 150) continue;
                    QRectF& box = found[x + 0.5 < split ? 0 : 1];
                    box = box.isNull() ? QRectF(x, y, 1, 1) : box.united(QRectF(x, y, 1, 1));
                }
            }
            ASSERT_FALSE(found[0].isNull());
            ASSERT_FALSE(found[1].isNull());
            EXPECT_NEAR(found[0].center().y(), found[1].center().y(), 1.0);
            EXPECT_NEAR(found[0].height(), found[1].height(), 2.0);
            EXPECT_GE(found[1].left() - found[0].right(), 6 * s);
            EXPECT_TRUE(minimize.adjusted(-0.5, -0.5, 0.5, 0.5).contains(found[0])) << found[0].y() << " " << found[0].bottom();
            EXPECT_TRUE(close.adjusted(-0.5, -0.5, 0.5, 0.5).contains(found[1])) << found[1].y() << " " << found[1].bottom();
        }
    }
}

// Every text of the bottom bar lies inside the bar and beside the others, whatever the stage
// shows there (the most links: an update's pause link, or a failure's play-installed link). The
// links keep their size and their gaps; the launcher's version is left out when they need its
// room.
TEST_F(MainWindowWidget, BottomBarTextsFitAtEveryScale) {
    const std::vector<std::pair<std::string, std::function<void(LauncherView&)>>> stages{
        {"updating", [](LauncherView& v) { v.stage = st::Updating{}; }},
        {"failed with offline play",
         [](LauncherView& v) {
             v.stage = st::Failed{"m", "d", ErrorCategory::HttpStatus};
             v.settings.allow_offline_play = true;
             v.installed = installed_with({"client"});
         }},
        {"ready", [](LauncherView& v) { v.stage = st::ReadyToPlay{}; }},
    };
    for (double s : {1.0, 0.864583, 0.5}) {
        double link_height = 0.0;
        for (const auto& [name, change] : stages) {
            open(s, change);
            const QRectF bar = element("bottom-bar").rect;
            const QRectF inside = bar.adjusted(1, 1, -1, -1);
            std::vector<std::string_view> row{"link-web-play", "link-terms", "link-privacy"};
            if (widget->find("btn-pause") != nullptr) row.insert(row.begin(), "btn-pause");
            if (widget->find("btn-play-installed") != nullptr) row.push_back("btn-play-installed");
            ASSERT_EQ(row.size(), name == "ready" ? 3u : 4u) << name;
            if (name == "ready") {
                EXPECT_TRUE(widget->find("launcher-version")) << "the version has room at " << s;
            }
            if (widget->find("launcher-version") != nullptr) row.push_back("launcher-version");
            for (std::size_t i = 0; i < row.size(); ++i) {
                const QRectF text = element(row[i]).rect;
                EXPECT_TRUE(inside.contains(text)) << row[i] << " " << name << " at " << s << ": right " << text.right()
                                                   << " > " << inside.right();
                if (i > 0) {
                    EXPECT_GE(text.left() - element(row[i - 1]).rect.right(), 12 * s - 0.01)
                        << row[i] << " " << name << " at " << s;
                }
            }
            // The same links at the same size in every stage.
            const double height = element("link-web-play").text->font().pointSizeF();
            if (link_height == 0.0) link_height = height;
            EXPECT_EQ(height, link_height) << name << " at " << s;
            for (std::string_view id : {"status", "progress-detail", "progress-phase-caption", "progress-overall-caption"}) {
                if (element(id).rect.width() == 0) continue;  // an empty text
                EXPECT_TRUE(inside.contains(element(id).rect)) << id << " " << name << " at " << s;
            }
        }
    }
}

// Every status text is readable in the stage it belongs to, beside the figures it comes with: on
// one line, or on two, at the size of the texts around it; and it leaves the detail and the bars
// alone. A text too long for two lines is cut on one, and only where the notice column shows it
// whole.
TEST_F(MainWindowWidget, EveryStatusTextIsReadableWholeInItsStage) {
    struct Row {
        std::string status;
        LauncherStage stage;
        std::string detail;
    };
    const std::string offer = "Cần tải: 6.4 MB";
    const std::string live = "1.8 MB / 6.4 MB — 501.9 KB/s";
    const std::string stopped = "1.8 MB / 6.4 MB";
    std::vector<Row> rows = {
        {"Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ...", st::FinishingSelfUpdate{}, ""},
        {"Sẵn sàng kiểm tra bản cập nhật.", st::ReadyToCheck{}, ""},
        {"Cài đặt của trình khởi chạy bị hỏng. Hãy đặt lại mặc định.", st::ReadyToCheck{}, ""},
        {"Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.", st::ReadyToCheck{}, ""},
        {"Đã cập nhật trình khởi chạy. Sẵn sàng kiểm tra bản cập nhật.", st::ReadyToCheck{}, ""},
        {"Đã đặt lại cài đặt mặc định (tệp cũ được giữ lại bên cạnh).", st::ReadyToCheck{}, ""},
        {"Đã lưu cài đặt.", st::ReadyToCheck{}, ""},
        {"Đang kiểm tra bản cập nhật...", st::CheckingUpdates{}, ""},
        {"Tiếp tục kiểm tra bản cập nhật trò chơi bằng trình khởi chạy hiện tại...", st::CheckingUpdates{}, ""},
        {"Đang cập nhật trình khởi chạy lên bản 1.0.12...", st::UpdatingLauncher{"1.0.12", 12}, ""},
        {"Chưa cài trò chơi. Bấm Bắt đầu để tải và cài đặt.", st::NotInstalled{6u << 20}, offer},
        {"Có bản cập nhật mới (1.0.12). Bấm Bắt đầu để cập nhật.", st::UpdateAvailable{"1.0.12", 6u << 20}, offer},
        {"Đang chuẩn bị tải bản cập nhật...", st::Updating{}, offer},
        {"Đang kiểm tra toàn bộ tệp trò chơi để khôi phục...", st::Updating{}, ""},
        {"Đang kiểm tra tệp trò chơi (12345/12345)...", st::Updating{}, offer},
        {"Đang tải bản cập nhật...", st::Updating{}, live},
        {"Đang tạm dừng...", st::Updating{}, live},
        {"Đang kiểm tra dữ liệu vừa tải (12345/12345)...", st::Updating{}, stopped},
        {"Đang cài đặt bản cập nhật (12345/12345)...", st::Updating{}, stopped},
        {"Đã tạm dừng tải. Bấm Bắt đầu để tải tiếp.", st::Paused{}, stopped},
        {"Sẵn sàng vào game (không kiểm tra được bản cập nhật).", st::ReadyToPlay{}, ""},
        {"Đã cập nhật trình khởi chạy. Sẵn sàng vào game.", st::ReadyToPlay{}, ""},
        {"Trò chơi đã là bản mới nhất. Bấm Bắt đầu để vào game.", st::ReadyToPlay{}, ""},
        {"Khôi phục hoàn tất. Trò chơi đã sẵn sàng.", st::ReadyToPlay{}, ""},
        {"Cập nhật hoàn tất (1.0.12). Sẵn sàng vào game!", st::ReadyToPlay{}, ""},
        {"Sẵn sàng vào game.", st::ReadyToPlay{}, ""},
        {"Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại.", st::ReadyToPlay{}, ""},
        {"Phiên khởi chạy đã hết hạn hoặc máy chủ chưa phản hồi. Hãy bấm Chơi để thử lại.", st::ReadyToPlay{}, ""},
        {"Phiên chọn nhân vật đã hết thời gian chờ. Hãy bấm Chơi để vào lại.", st::ReadyToPlay{}, ""},
        {"Kết nối tới máy chủ đã kết thúc. Hãy bấm Chơi để vào lại.", st::ReadyToPlay{}, ""},
        {"Trò chơi vừa đóng đột ngột. Đã gửi báo cáo lỗi.", st::ReadyToPlay{}, ""},
        {"Trò chơi vừa đóng đột ngột. Sẽ gửi báo cáo lỗi khi có mạng.", st::ReadyToPlay{}, ""},
        {"Đang lấy vé vào game...", st::ReadyToPlay{}, ""},
        {"Đang vào game... Chúc đại hiệp chơi vui!", st::ReadyToPlay{}, ""},
    };
    // Every failure's text, in the failed stage, beside the bytes a stopped download left.
    const auto failure = [&](const CoreError& error) {
        rows.push_back({error.user_message(), st::Failed{error.user_message(), "details", ErrorCategory::Network}, stopped});
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (failure(CoreError(CoreError::Value(std::in_place_index<I>))), ...);
    }(std::make_index_sequence<std::variant_size_v<CoreError::Value>>());
    failure(CoreError::InsufficientDiskSpace{"/", 12'884'901'888, 1'073'741'824});
    rows.push_back({"Đã chép chi tiết lỗi. Hãy gửi cho quản trị viên để được hỗ trợ.",
                    st::Failed{"m", "d", ErrorCategory::Network}, stopped});
    // The account's texts come as the status when the game ticket is refused.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (rows.push_back({AccountError(AccountError::Value(std::in_place_index<I>)).user_message(), st::ReadyToPlay{}, ""}),
         ...);
    }(std::make_index_sequence<std::variant_size_v<AccountError::Value>>());
    rows.push_back({AccountError(AccountError::Wait{3600}).user_message(), st::ReadyToPlay{}, ""});

    // One window per scale, drawn again for each row as a change of status draws it: a new
    // window per row would cost a whole first frame each (the skin scaled and composed again)
    // while the layout under test is the same function of the view.
    for (double s : {1.0, 0.864583}) {
        open(s);
        for (const Row& row : rows) {
            SCOPED_TRACE(::testing::Message() << "\"" << row.status << "\" at " << s);
            view->stage = row.stage;
            view->status = row.status;
            view->progress_detail = row.detail;
            widget->render_view();
            settle();
            const Element& status = element("status");
            ASSERT_TRUE(status.text);
            if (status.text->text().toStdString() != row.status) {
                // Too long for two lines, it is cut on one; only a failure's message, which the
                // notice column shows whole.
                const auto* failed = std::get_if<st::Failed>(&row.stage);
                EXPECT_TRUE(failed != nullptr && failed->message == row.status) << status.text->text().toStdString();
                EXPECT_TRUE(status.text->text().endsWith(QChar(0x2026))) << status.text->text().toStdString();
                EXPECT_EQ(status.text->lines(), 1);
                bool whole = false;
                for (const Element& e : widget->tree().elements()) {
                    whole = whole || (e.id == "notice-line" && e.text != nullptr && e.text->text().toStdString() == row.status);
                }
                EXPECT_TRUE(whole) << "the notice column shows the message whole";
            }
            const QRectF bar = element("bottom-bar").rect.adjusted(1, 1, -1, -1);
            EXPECT_TRUE(bar.contains(status.rect)) << status.rect.bottom() << " > " << bar.bottom();
            for (std::string_view other : {"progress-detail", "progress-phase", "progress-phase-caption"}) {
                const QRectF overlap = status.rect.intersected(element(other).rect);
                EXPECT_FALSE(overlap.width() > 0.5 && overlap.height() > 0.5) << other;
            }
            // At the size of the detail beside it, on two lines at most.
            EXPECT_EQ(status.text->font().pointSizeF(), element("progress-detail").text->font().pointSizeF());
            EXPECT_LE(status.text->lines(), 2);
        }
    }
}

// The colour of the pixel at `at` of the widget's picture.
QColor pixel(const QImage& image, QPointF at) { return image.pixelColor(at.toPoint()); }

bool near(QColor got, std::uint32_t rgba, int tolerance = 12) {
    const QColor want(static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xFF),
                      static_cast<int>((rgba >> 8) & 0xFF));
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance &&
           std::abs(got.blue() - want.blue()) <= tolerance;
}

TEST_F(MainWindowWidget, ProgressBarPixels) {
    open(1.0, [](LauncherView& v) {
        v.stage = st::Updating{};
        v.progress_phase = launcher_core::UpdatePhase::Downloading;
        v.progress = 0.5f;
    });
    const QImage image = widget->grab().toImage();
    const QRectF fill = element("progress-phase-fill").rect;
    const QRectF track = element("progress-phase").rect;
    EXPECT_NEAR(fill.width(), track.width() / 2, 1.0);
    // The gradient runs from top to bottom (rows inside the edges: those blend with the track).
    const double x = fill.left() + fill.width() / 3;
    const QColor top = pixel(image, QPointF(x, fill.top() + 1.5));
    const QColor bottom = pixel(image, QPointF(x, fill.bottom() - 1.5));
    EXPECT_TRUE(near(top, palette::kFillStart, 24)) << top.name().toStdString();
    EXPECT_TRUE(near(bottom, palette::kText, 24)) << bottom.name().toStdString();
    EXPECT_GT(top.blue(), bottom.blue() + 16);
    EXPECT_TRUE(near(pixel(image, QPointF(track.right() - track.width() / 4, track.center().y())), palette::kSecondaryButton));
    EXPECT_TRUE(near(pixel(image, element("progress-phase-dot").rect.center()), palette::kAccent, 30));
    EXPECT_EQ(element("progress-phase-caption").text->text(), QStringLiteral("50%"));
    EXPECT_EQ(element("progress-overall-caption").text->text(), QStringLiteral("Tổng: 50%"));
}

TEST_F(MainWindowWidget, FailedMessageIsDrawnInTheAccent) {
    open(1.0, [](LauncherView& v) {
        v.stage = st::Failed{"Không kết nối được máy chủ cập nhật.", "details", ErrorCategory::DiskSpace};
    });
    const QImage image = widget->grab().toImage();
    const Element* message = nullptr;
    for (const Element& e : widget->tree().elements()) {
        if (e.text != nullptr && e.text->text() == QStringLiteral("Không kết nối được máy chủ cập nhật.")) message = &e;
    }
    ASSERT_TRUE(message);
    int accent = 0;
    const QRect area = message->rect.toAlignedRect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) accent += near(image.pixelColor(x, y), palette::kAccent, 24);
    }
    EXPECT_GT(accent, 20);
    EXPECT_TRUE(widget->find("btn-copy-detail"));
}

TEST_F(MainWindowWidget, HoverFollowsTheMouseAndPressesEndWhereverTheButtonComesUp) {
    open();
    move(centre("btn-top-up"));
    move(centre("btn-repair"));
    EXPECT_EQ(view->hovered_button, ButtonKind::Repair);
    EXPECT_EQ(element("btn-repair").image, 15 + 1);
    // TopUp is never enabled: its disabled image and the default cursor, even under the pointer.
    move(centre("btn-top-up"));
    EXPECT_EQ(element("btn-top-up").image, 11 + 3);
    EXPECT_EQ(element("btn-top-up").cursor, PointerCursor::Default);
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
    move(centre("btn-start"));
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(element("btn-start").image, 1 + 1);

    // Down on Start, out, up outside: the press is cleared and nothing runs.
    press(centre("btn-start"));
    EXPECT_EQ(element("btn-start").image, 1 + 2);
    move(QPointF(100, 400));
    EXPECT_EQ(element("btn-start").image, 1 + 0);
    EXPECT_EQ(view->pressed_button, ButtonKind::Start);
    release(QPointF(100, 400));
    EXPECT_FALSE(view->pressed_button);

    // Down on Start, up on Exit: neither runs.
    press(centre("btn-start"));
    move(centre("btn-exit"));
    release(centre("btn-exit"));
    EXPECT_FALSE(view->pressed_button);
    EXPECT_TRUE(seen->tasks.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(seen->window.empty());

    // Right and middle buttons do nothing.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        press(centre("btn-start"), button);
        EXPECT_FALSE(view->pressed_button);
        release(centre("btn-start"), button);
    }
    EXPECT_TRUE(seen->tasks.empty());

    // Out of the window and back at the very point it left from: no move is reported for that,
    // and the entry alone brings the hover back.
    move(centre("btn-start"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget.get(), &leave);
    settle();
    EXPECT_EQ(element("btn-start").image, 1 + 0);
    QEnterEvent enter(centre("btn-start"), centre("btn-start"), widget->mapToGlobal(centre("btn-start")));
    QCoreApplication::sendEvent(widget.get(), &enter);
    settle();
    EXPECT_EQ(view->hovered_button, ButtonKind::Start);
    EXPECT_EQ(element("btn-start").image, 1 + 1);
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(MainWindowWidget, StartActsInsideItsDiscOnly) {
    for (double s : {1.0, 0.5}) {
        open(s);
        seen->tasks.clear();
        click(QPointF((795 + 65) * s, 627 * s));
        click(QPointF((729 + 2) * s, (561 + 2) * s));
        EXPECT_TRUE(seen->tasks.empty());
        click(QPointF((795 + 63) * s, 627 * s));
        EXPECT_EQ(seen->tasks.size(), 1u);
        EXPECT_EQ(finish_recoveries(*view), 1u);  // the check follows the recovery
        widget->render_view();
        EXPECT_EQ(seen->tasks.size(), 1u);
        EXPECT_EQ(view->stage, LauncherStage(st::CheckingUpdates{}));
        // Rendered again: Start is disabled while checking.
        EXPECT_EQ(element("btn-start").image, 1 + 3);
    }
}

TEST_F(MainWindowWidget, ClicksOfLinksAndButtons) {
    open(1.0, [](LauncherView& v) { v.stage = st::Failed{"m", "details at render", ErrorCategory::HttpStatus}; });
    view->stage = st::Failed{"m", "details later", ErrorCategory::HttpStatus};  // not rendered yet
    click("btn-copy-detail");
    click("link-web-play");
    click("link-terms");
    click("link-privacy");
    click("btn-minimize");
    click("btn-close");
    EXPECT_EQ(calls, (std::vector<std::string>{"copy details at render", "minimize", "close"}));
    EXPECT_EQ(seen->window, (std::vector<std::string>{"open https://site.invalid/play", "open https://site.invalid/terms",
                                                      "open https://site.invalid/privacy"}));
    EXPECT_EQ(element("status").text->text(),
              QStringLiteral("Đã chép chi tiết lỗi. Hãy gửi cho quản trị viên để được hỗ trợ."));
    click("btn-exit");
    EXPECT_EQ(seen->window.back(), "quit");

    // Pause during an update.
    open(1.0);
    click("btn-start");
    finish_recoveries(*view);
    seen->tasks.clear();
    view->stage = st::Paused{};
    widget->render_view();
    click("btn-resume");
    ASSERT_EQ(seen->tasks.size(), 1u);
    const auto flag = view->pause_flag;
    click("btn-pause");
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(view->status, "Đang tạm dừng...");
}

// An update that fails while the player reaches for "Tạm dừng": the next click at that place
// must not start the installed game (nor open anything else); the play link is still offered.
TEST_F(MainWindowWidget, AClickWherePauseWasDoesNothingOnceTheUpdateFailed) {
    for (double s : {1.0, 0.5}) {
        SCOPED_TRACE(s);
        open(s, [](LauncherView& v) {
            v.stage = st::Updating{};
            v.settings.allow_offline_play = true;
            v.installed = installed_with({"client"});
        });
        const QRectF pause = element("btn-pause").rect;
        view->stage = st::Failed{"m", "d", ErrorCategory::CorruptDownload};
        view->status = "m";
        widget->render_view();
        ASSERT_TRUE(widget->find("btn-play-installed"));
        for (QPointF at : {pause.center(), pause.topLeft() + QPointF(1, 1), pause.bottomRight() - QPointF(1, 1)}) {
            click(at);
        }
        EXPECT_TRUE(seen->tasks.empty());
        EXPECT_TRUE(seen->window.empty());
        EXPECT_EQ(view->status, "m");
        EXPECT_TRUE(std::holds_alternative<st::Failed>(view->stage));
    }
}

// A download that fails leaves one set of figures: the bytes that arrived and, beside them, the
// phase bar at their fraction (the overall bar reads 0 in every failure).
TEST_F(MainWindowWidget, AFailedDownloadKeepsItsBytesBesideABarAtTheirFraction) {
    open(1.0, [](LauncherView& v) { start_update(v, false); });
    deliver(*view, ev::Progress{UpdateProgress::downloading(3584 * 1024, 6656 * 1024, 5, 13, 200 * 1024)},
            ev::Failed{"Không thể kết nối tới máy chủ cập nhật.", "network request failed", ErrorCategory::Network});
    widget->render_view();
    settle();
    EXPECT_EQ(element("progress-detail").text->text(), QStringLiteral("3.5 MB / 6.5 MB"));
    EXPECT_EQ(element("progress-phase-caption").text->text(), QStringLiteral("54%"));
    ASSERT_TRUE(widget->find("progress-phase-fill"));
    EXPECT_NEAR(element("progress-phase-fill").rect.width(), element("progress-phase").rect.width() * 3.5 / 6.5, 1.0);
    EXPECT_EQ(element("progress-overall-caption").text->text(), QStringLiteral("Tổng: 0%"));
}

// With ZOKA_STATE_SHOTS set to a folder: the window in the states a player could get stuck in,
// each saved as a PNG for a person to look at. Skipped otherwise.
TEST_F(MainWindowWidget, StateScreenshots) {
    const char* folder = std::getenv("ZOKA_STATE_SHOTS");
    if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "ZOKA_STATE_SHOTS is not set";
    fs::create_directories(folder);
    auto shoot = [&](const char* name) {
        widget->render_view();
        settle();
        EXPECT_TRUE(widget->grab().save(QString::fromStdString((fs::path(folder) / name).string())));
    };
    const auto failed_download = [](LauncherView& v) {
        v.stage = st::Failed{"Không thể kết nối tới máy chủ cập nhật.", "network: connection refused",
                             ErrorCategory::Network};
        v.status = "Không thể kết nối tới máy chủ cập nhật.";
        v.progress_phase = launcher_core::UpdatePhase::Downloading;
        v.progress = 0.38f;
        v.settings.allow_offline_play = true;
        v.installed = installed_with({"client"}, "1.0.0");
    };
    open(1.0, failed_download);
    shoot("failed-download-footer-and-bars.png");

    open(1.0, [](LauncherView& v) {
        v.installed = installed_with({"client"}, "1.0.1");
        v.release = launcher_core::VerifiedRelease{};
        v.release->manifest.display_version = "1.0.1";
        v.progress = 1.0f;
        v.progress_phase = launcher_core::UpdatePhase::Installing;
        const std::string message = CoreError(CoreError::IoPath{"C:/Games/ZOKA/game/client.exe", {}}).user_message();
        v.stage = st::Failed{message, "I/O error on 'client.exe': Exec format error (os error 8)", ErrorCategory::Other,
                             stage_chip_text(st::ReadyToPlay{}, true)};
        v.status = message;
    });
    shoot("failed-game-start.png");

    open(1.0, [](LauncherView& v) {
        v.settings_error_text = "another launcher instance is already running";
        v.status = "Chưa đặt lại được cài đặt: một trình khởi chạy khác đang dùng thư mục trò chơi mặc định. Tệp cài "
                   "đặt vẫn giữ nguyên.";
    });
    shoot("reset-refused.png");

    open(1.0, [](LauncherView& v) {
        v.stage = st::ReadyToPlay{};
        v.status = "Sẵn sàng vào game.";
        v.account.session = SessionSummary{"daihiep", std::nullopt, 1};
        set_account_notice(v.account, "Đã đăng nhập: daihiep.", false);
    });
    shoot("signed-in-card.png");

    // States the view reaches through its events, at the scale of a 1024 x 768 window and at the
    // one of a 1280 x 800 screen.
    const auto check_result = [](bool installed, std::uint64_t download) {
        ev::UpdateCheckResult result;
        result.release = std::make_unique<launcher_core::VerifiedRelease>();
        result.release->manifest.display_version = "1.0.1";
        result.plan = std::make_unique<launcher_core::UpdatePlan>();
        result.plan->download_bytes = download;
        if (download > 0) result.plan->files_to_delete = {"game/old.bin"};  // else nothing to do
        if (installed) result.installed = std::make_unique<ActiveState>(installed_with({"client"}, "1.0.0"));
        return result;
    };
    for (const double s : {1.0, 0.864583}) {
        const std::string at = s == 1.0 ? "" : "-small";
        open(s);
        deliver(*view, check_result(false, 24'222'105));
        shoot(("not-installed" + at + ".png").c_str());

        open(s);
        deliver(*view, check_result(true, 6'815'744));
        shoot(("update-available" + at + ".png").c_str());

        open(s);
        deliver(*view, check_result(false, 6'815'744));
        start_update(*view, false);
        deliver(*view, ev::Progress{UpdateProgress::downloading(3'670'016, 6'815'744, 5, 13, 200 * 1024)},
                ev::Failed{"Không thể kết nối tới máy chủ cập nhật.", "network request failed", ErrorCategory::Network});
        shoot(("failed-download" + at + ".png").c_str());

        open(s, [](LauncherView& v) { v.installed = installed_with({"client"}, "1.0.1"); });
        deliver(*view, check_result(true, 0), ev::GameExited{4, 21});
        shoot(("game-ended-21" + at + ".png").c_str());
    }
}

TEST_F(MainWindowWidget, SettingsPanelAndBrokenSettingsAreDrawn) {
    open();
    click("btn-settings");
    ASSERT_TRUE(view->settings_open);
    for (const char* id : {"btn-open-install", "btn-cycle-speed", "btn-toggle-offline", "btn-close-settings",
                           "btn-save-settings"}) {
        EXPECT_TRUE(widget->find(id)) << id;
    }
    EXPECT_FALSE(widget->find("account-card"));
    const QRectF card = element("main-card").rect;
    EXPECT_TRUE(card.contains(element("btn-save-settings").rect));

    view->settings_error_text = "TOML parse error";
    widget->render_view();
    EXPECT_TRUE(widget->find("btn-reset-config"));
    EXPECT_TRUE(widget->find("btn-open-config-folder"));
    EXPECT_FALSE(widget->find("btn-save-settings"));
    EXPECT_TRUE(card.contains(element("btn-reset-config").rect));
}

class WindowShapeTrigger : public MainWindowWidget {};

TEST_F(WindowShapeTrigger, OneJobPerChangeOfScaleOnTheDevice) {
    open(1.0);
    const double ratio = widget->devicePixelRatioF();
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_FLOAT_EQ(shapes[0], static_cast<float>(ratio));
    widget->render_view();
    settle();
    EXPECT_EQ(shapes.size(), 1u);
    widget->resize(512, 384);
    settle();
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_FLOAT_EQ(shapes[1], static_cast<float>(0.5 * ratio));

    const auto screens = QGuiApplication::screens();
    if (screens.size() < 2) GTEST_SKIP() << "one screen: run with the two-screen configuration for the ratio change";
    QScreen* other = screens[0] == widget->screen() ? screens[1] : screens[0];
    widget->windowHandle()->setScreen(other);
    settle();
    settle();
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_FLOAT_EQ(shapes[2], static_cast<float>(0.5 * other->devicePixelRatio()));
}

}  // namespace
}  // namespace launcher_view_test
