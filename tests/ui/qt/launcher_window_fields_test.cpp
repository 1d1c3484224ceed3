// The launcher window as the player meets it: the content widget fills the window and paints
// the view, and the account card's three fields, placed in the render tree, take the focus on a
// click and the keys while focused; tab and enter move the focus along the form of each mode.
#include "qt/launcher_window.hpp"
#include "qt/main_window_render.hpp"
#include "qt/open_launcher_window.hpp"
#include "qt/skin_images.hpp"
#include "qt/text_field_element.hpp"

#include "text_field/text_field.hpp"
#include "view/launcher_view.hpp"
#include "view/main_window_content.hpp"

#include "log.hpp"
#include "support/temp_dir.hpp"
#include "process_events_until.hpp"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace launcher_ui {
namespace {

QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// Records the rectangles the content widget is asked to paint.
class PaintSpy final : public QObject {
public:
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
};

class LauncherWindowFields : public ::testing::Test {
protected:
    void SetUp() override {
        StartupContext context;
        context.settings = launcher_core::LauncherSettings::defaults();
        context.settings.install_root = dir / "install";
        context.settings_path = dir / "install" / "launcher.toml";
        WindowOpenOptions hooks;
        hooks.register_fonts = [] { return std::optional<QString>(); };
        window = open_launcher_window(app(), std::move(context), hooks);
        ASSERT_TRUE(window);
        ASSERT_TRUE(process_events_until([this] { return window->painted(); }));
        view = window->view();
        // The account panel draws its form only once the site's sign-in methods are known, and
        // the window's own request for them waits on an unreachable site: place the three fields
        // under the notices for these tests, whatever that request does.
        window->view_widget()->render = [](const LauncherView& v, QSizeF size, double s, TextCache& texts,
                                           RenderTree& tree) {
            render_main_window(v, size, s, texts, tree);
            const int font = texts.font(FontFace::Body, 13 * s);
            const double height = text_field_height(texts, font, s);
            add_text_field(tree, texts, "field-account", v.account.account_field, QRectF(260 * s, 330 * s, 300 * s, height),
                           font, s);
            add_text_field(tree, texts, "field-password", v.account.password_field,
                           QRectF(260 * s, 380 * s, 300 * s, height), font, s);
            add_text_field(tree, texts, "field-confirm", v.account.confirm_field, QRectF(260 * s, 430 * s, 300 * s, height),
                           font, s);
        };
        window->view_widget()->render_view();
        settle();
    }
    void TearDown() override {
        if (window) window->close();
        process_events_until([this] { return window.isNull(); });
    }

    static void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    const Element& element(std::string_view id) const {
        const Element* found = window->view_widget()->find(id);
        EXPECT_TRUE(found) << id;
        static const Element none;
        return found != nullptr ? *found : none;
    }
    std::shared_ptr<TextField> focused() const { return window->text_field_host()->focused(); }

    // Mouse input as the platform delivers it: to the content widget under the pointer.
    void mouse(QEvent::Type type, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = window->view_widget();
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
        QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, modifiers);
        QCoreApplication::sendEvent(target, &event);
        settle();
    }
    void click(QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, at, modifiers);
        mouse(QEvent::MouseButtonRelease, at, modifiers);
    }
    // Keys as the platform delivers them: to the window, which holds Qt's focus.
    void key(int code, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
        QCoreApplication::sendEvent(window.data(), &press);
        QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
        QCoreApplication::sendEvent(window.data(), &release);
        settle();
    }
    void type(const std::string& letters) {
        for (char c : letters) key(Qt::Key_A + (c - 'a'), QString(QChar(c)));
    }
    // The point on `id`'s text line, `x` pixels after the text's start.
    QPointF on_text(std::string_view id, double x) const {
        const Element& e = element(id);
        const FieldBounds bounds = *e.field->last_bounds();
        return {bounds.x + x, bounds.y + bounds.height / 2};
    }

    launcher_core::ScopedLogCapture logs;  // from before the window opens
    launcher_test::TempDir dir;
    QPointer<LauncherWindow> window;
    LauncherView* view = nullptr;
};

TEST_F(LauncherWindowFields, TheWindowPaintsTheViewBackgroundAndFields) {
    EXPECT_EQ(window->view_widget()->geometry(), window->rect());
    const QImage image = window->grab().toImage();
    const double s = window->scale();
    const QImage& background = skin_images().image(kBackgroundImage);
    ASSERT_FALSE(background.isNull());
    auto close_to = [](QColor a, QColor b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    };
    // The skin's background where nothing lies over it, as the window shows it.
    for (QPointF design : {QPointF(120, 700), QPointF(60, 400), QPointF(950, 120)}) {
        const QColor got = image.pixelColor((design * s).toPoint());
        const QColor want = background.pixelColor(design.toPoint());
        EXPECT_TRUE(close_to(got, want, 40)) << design.x() << "," << design.y() << " " << got.name().toStdString() << " "
                                             << want.name().toStdString();
    }
    // The Start button's image is drawn at its place, and the field's background inside its box.
    const Element& start = element("btn-start");
    const QImage& start_image = skin_images().image(static_cast<std::size_t>(start.image));
    const QColor got = image.pixelColor(start.rect.center().toPoint());
    const QColor want = start_image.pixelColor(start_image.rect().center());
    EXPECT_TRUE(close_to(got, want, 40)) << got.name().toStdString() << " " << want.name().toStdString();
    const QRectF field = element("field-account").rect;
    EXPECT_TRUE(close_to(image.pixelColor(QPoint(static_cast<int>(field.right()) - 4, static_cast<int>(field.center().y()))),
                         QColor(0xFF, 0xF9, 0xF8), 12));
}

TEST_F(LauncherWindowFields, FirstFrameIsLoggedOnceAndTheControlsActOnTheWindow) {
    window->view_widget()->render_view();
    window->repaint();
    EXPECT_GE(window->paint_count(), 2u);
    std::size_t first_frames = 0;
    for (const auto& record : logs.records_of("launcher_ui")) {
        if (record.message != "first frame painted") continue;
        ++first_frames;
        EXPECT_TRUE(record.field("since_start_ms").has_value());
    }
    EXPECT_EQ(first_frames, 1u);

    // The view's notify renders the content again.
    const auto paints = window->paint_count();
    view->status = "Trạng thái mới";
    view->seams.notify();
    ASSERT_TRUE(process_events_until([&] { return window->paint_count() > paints; }));
    EXPECT_EQ(element("status").text->text(), QStringLiteral("Trạng thái mới"));

    const QPointF minimize = element("btn-minimize").rect.center();
    mouse(QEvent::MouseMove, minimize);
    click(minimize);
    EXPECT_TRUE(process_events_until([this] { return window->isMinimized(); }));
}

TEST_F(LauncherWindowFields, AClickFocusesAFieldAndKeysReachOnlyIt) {
    ASSERT_FALSE(focused());
    type("zz");  // no field focused: the keys go nowhere
    EXPECT_EQ(view->account.account_field->text(), "");

    click(element("field-account").rect.center());
    EXPECT_EQ(focused(), view->account.account_field);
    type("abcd");
    EXPECT_EQ(view->account.account_field->text(), "abcd");
    EXPECT_EQ(view->account.password_field->text(), "");
    EXPECT_EQ(view->account.confirm_field->text(), "");

    // A click at the text's start puts the caret there; the next letter goes in front.
    click(on_text("field-account", 0.5));
    EXPECT_EQ(view->account.account_field->selected_range(), (ByteRange{0, 0}));
    type("x");
    EXPECT_EQ(view->account.account_field->text(), "xabcd");
    // Shift+click right of the text selects up to its end.
    click(on_text("field-account", view->account.account_field->last_bounds()->width - 1), Qt::ShiftModifier);
    EXPECT_EQ(view->account.account_field->selected_range(), (ByteRange{1, 5}));

    click(element("field-password").rect.center());
    EXPECT_EQ(focused(), view->account.password_field);
    type("pw");
    EXPECT_EQ(view->account.password_field->text(), "pw");
    EXPECT_EQ(view->account.account_field->text(), "xabcd");
    // The input method asks the window, which answers for the focused, masked field.
    EXPECT_EQ(window->inputMethodQuery(Qt::ImSurroundingText).toString(), QString::fromUtf8("\u2022\u2022"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u1EA1"));
    QCoreApplication::sendEvent(window.data(), &commit);
    EXPECT_EQ(view->account.password_field->text(), "pw\u1EA1");
}

TEST_F(LauncherWindowFields, DragSelectsAndTheReleaseEndsItAnywhere) {
    click(element("field-account").rect.center());
    type("abcdefgh");
    const double end = view->account.account_field->last_layout()->x_for_index(8);
    mouse(QEvent::MouseButtonPress, on_text("field-account", end / 8 * 2));
    mouse(QEvent::MouseMove, on_text("field-account", end / 8 * 6));
    EXPECT_EQ(view->account.account_field->selected_range(), (ByteRange{2, 6}));
    // Outside the field the selection stays; the release there still ends the drag.
    mouse(QEvent::MouseMove, QPointF(10, 10));
    mouse(QEvent::MouseButtonRelease, QPointF(10, 10));
    EXPECT_FALSE(view->account.account_field->is_selecting());
    EXPECT_EQ(view->account.account_field->selected_range(), (ByteRange{2, 6}));
}

TEST_F(LauncherWindowFields, TabAndEnterMoveTheFocusAlongEachForm) {
    struct Step {
        int key;
        std::shared_ptr<TextField> AccountCard::*expected;
    };
    struct Case {
        const char* name;
        bool register_mode;
        std::vector<Step> steps;
    };
    using C = AccountCard;
    const std::vector<Case> cases{
        {"sign-in, tab", false,
         {{Qt::Key_Tab, &C::password_field}, {Qt::Key_Tab, &C::account_field}, {Qt::Key_Tab, &C::password_field}}},
        // Enter in the password field signs in: the focus stays.
        {"sign-in, enter", false, {{Qt::Key_Return, &C::password_field}, {Qt::Key_Enter, &C::password_field}}},
        {"register, tab", true,
         {{Qt::Key_Tab, &C::password_field}, {Qt::Key_Tab, &C::confirm_field}, {Qt::Key_Tab, &C::account_field}}},
        {"register, enter", true,
         {{Qt::Key_Return, &C::password_field}, {Qt::Key_Return, &C::confirm_field}, {Qt::Key_Return, &C::confirm_field}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->account.register_mode = c.register_mode;
        click(element("field-account").rect.center());
        ASSERT_EQ(focused(), view->account.account_field);
        for (const Step& step : c.steps) {
            key(step.key);
            EXPECT_EQ(focused(), view->account.*step.expected);
        }
        // Tab never reaches Qt's focus chain: the window keeps the keyboard.
        EXPECT_TRUE(window->hasFocus() || QApplication::focusWidget() == nullptr ||
                    QApplication::focusWidget() == window.data());
    }
    EXPECT_EQ(view->account.account_field->text(), "");
}

TEST_F(LauncherWindowFields, AnEditRepaintsOnlyTheFieldsBox) {
    click(element("field-account").rect.center());
    PaintSpy spy;
    window->view_widget()->installEventFilter(&spy);
    const auto paints = window->paint_count();
    type("a");
    window->view_widget()->removeEventFilter(&spy);
    ASSERT_FALSE(spy.rects.empty());
    const QRect box = element("field-account").rect.toAlignedRect();
    for (const QRect& rect : spy.rects) EXPECT_TRUE(box.contains(rect)) << rect.x() << "," << rect.y() << " " << rect.width();
    EXPECT_GT(window->paint_count(), paints);
}

}  // namespace
}  // namespace launcher_ui
