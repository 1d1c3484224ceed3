// The account card in the main window on the offscreen platform: what each state shows, found by
// element id; its clicks; and sign-in, registration and sign-out end to end against the fake
// website.
#include "qt/launcher_view_widget.hpp"
#include "qt/launcher_window.hpp"
#include "text_field/key_bindings.hpp"
#include "view/main_window_content.hpp"

#include "../account_site_fixture.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <chrono>
#include <functional>

namespace launcher_view_test {
namespace {

using launcher_test::FakeSite;

// Fixture for the card inside a lone view widget. Each open() replaces both the view and the
// widget, so one test can open several states in turn; find() and click() always act on the latest
// widget.
class AccountPanel : public AccountSiteFixture {
public:
    // Opens the window's widget on a view whose card holds `card` and its fields; `change` runs
    // before the first render.
    void open(AccountCard card, const std::function<void(LauncherView&)>& change = {}, bool real_tasks = false) {
        // The card and the fake site's base URL go into the view's input before the view is built.
        // The link tests expect every page to open under site.base_url().
        auto in = init();
        in.account = std::move(card);
        in.site_url = site.base_url();
        // run_tasks touches the input only when real_tasks is set. The tests that tick the pump
        // and expect requests to reach the fake site (sign-out, retry) pass true; the state table
        // passes false.
        if (real_tasks) run_tasks(in);
        view = std::shared_ptr<LauncherView>(card_view(std::move(in)));
        // The change runs on the view before any widget exists, so its edits are already in place
        // for the first render and need no redraw.
        if (change) change(*view);
        widget = std::make_unique<LauncherViewWidget>(view);
        widget->hooks.apply_shape = [](float) {};
        // Each notify both counts into seen->notified and forwards to the widget's notifier.
        // TermsCheckboxAndLinks compares that count before and after its link clicks to show that
        // a link asks for no redraw.
        view->seams.notify = [seen = seen, notify = LauncherViewWidget::notifier(widget.get())] {
            ++seen->notified;
            notify();
        };
        // A fixed 1024 by 768 size gives every test the same layout, so element rects found by id
        // are comparable between states.
        widget->resize(1024, 768);
        widget->show();
        // Pending show and resize events are handled first, so render_view lays out at the final
        // size.
        settle();
        widget->render_view();
    }
    // The widget, which was built on the view, is reset before the view. Both go before the base
    // fixture tears down the site and the store.
    void TearDown() override {
        widget.reset();
        view.reset();
        AccountSiteFixture::TearDown();
    }

    // Runs the queued Qt events once. It is called after each synthetic event so that the widget
    // has reacted before the next assertion.
    static void settle() { QCoreApplication::processEvents(); }

    // Looks the id up in the widget's rendered elements. The result is null when the current state
    // does not draw that element, which is how the "absent" lists are checked.
    const Element* find(std::string_view id) const { return widget->find(id); }
    QString text_of(std::string_view id) const {
        const Element* element = find(id);
        // Gives an empty string for a missing element or one without text, so a text comparison
        // fails with a message instead of dereferencing null.
        return element != nullptr && element->text != nullptr ? element->text->text() : QString();
    }

    // Clicks an element the way a pointer would: move, press, release, all at the centre of its
    // rect.
    void click(std::string_view id) {
        const Element* element = find(id);
        ASSERT_TRUE(element) << id;
        // The centre lies inside the element's rect, so the hit test resolves to the element with
        // this id and not to a neighbour at its edge.
        const QPointF at = element->rect.center();
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // Only the press carries LeftButton in the held-buttons state. The release reports
            // LeftButton as the changed button with nothing held, and the move reports no button
            // at all.
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              held, Qt::NoModifier);
            QCoreApplication::sendEvent(widget.get(), &event);
            // Events are settled one by one, so the press is handled before the release arrives.
            settle();
        }
    }

    // Runs pump ticks (and the redraws they ask for) until `done`.
    void tick_until(const std::function<bool()>& done) { AccountSiteFixture::tick_until(*view, done, settle); }

    // Builds a card whose slot is ready with the fake site's client and a fresh store, plus the
    // given config status. With signed_in, it also gets a session for "alice" with no display
    // name.
    AccountCard card_with(SiteConfigStatus status, bool signed_in = false) {
        AccountCard card;
        card.slot = client_slot::Ready{site.client(), fresh_store()};
        card.site_config = std::move(status);
        if (signed_in) card.session = SessionSummary{"alice", std::nullopt, 1900000000};
        return card;
    }

    // Shared because the widget is constructed from the same pointer and holds it too.
    std::shared_ptr<LauncherView> view;
    std::unique_ptr<LauncherViewWidget> widget;
};

// Builds a loaded site config. Google is offered only when google is set, by giving the client id
// "client-1.apps"; password sign-in follows the password flag. So loaded(false, true) means Google
// only and loaded(false, false) means neither.
SiteConfigStatus loaded(bool password, bool google) {
    return site_config_status::Loaded{
        SiteConfig{google ? std::optional<std::string>("client-1.apps") : std::nullopt, password}};
}

// Table of card states. Each row sets a config status and an optional change, then lists the ids
// that must be drawn, the ids that must not be, and the exact texts of some of them.
TEST_F(AccountPanel, WhatEachStateShows) {
    // The "unavailable" row, where neither password nor Google is offered, shows this Closed
    // message as the account message.
    const std::string closed = AccountError(AccountError::Closed{}).user_message();
    struct Row {
        const char* name;
        SiteConfigStatus status;
        std::function<void(LauncherView&)> change;
        std::vector<std::string_view> present;
        std::vector<std::string_view> absent;
        std::vector<std::pair<std::string_view, std::string>> texts;
    };
    // Takes the form as a submitted request would, leaving the card busy. ASSERT stops the row if
    // the form cannot be taken.
    const auto busy = [](LauncherView& v) { ASSERT_TRUE(take_form_for_request(v.account)); };
    const auto staff = [](LauncherView& v) { v.account.staff_signin = true; };
    const auto staff_register = [](LauncherView& v) {
        v.account.staff_signin = true;
        v.account.register_mode = true;
    };
    const std::vector<Row> rows = {
        {"signed in and busy", loaded(true, true),
         [&](LauncherView& v) {
             // While busy and signed in, the sign-out button and the account field are both
             // expected to be absent.
             v.account.session = SessionSummary{"alice", std::nullopt, 1};
             busy(v);
         },
         {"account-signed-in", "link-account-web"},
         {"btn-sign-out", "field-account"},
         {{"account-signed-in", "Đã đăng nhập: alice"}, {"link-account-web", "Quản lý tài khoản"},
          {"account-title", "Tài khoản"}}},
        {"signed in", loaded(true, true),
         [](LauncherView& v) { v.account.session = SessionSummary{"alice", "Hoa Lan", 1}; },
         {"btn-sign-out"},
         {},
         {{"account-signed-in", "Đã đăng nhập: Hoa Lan"}, {"btn-sign-out", "Đăng xuất"}}},
        // The sign-in's own notice would say again what the signed-in row says.
        {"signed in, the notice repeats the row", loaded(true, true),
         [](LauncherView& v) {
             v.account.session = SessionSummary{"daihiep", std::nullopt, 1};
             // This notice repeats the signed-in row word for word (apart from the full stop), so
             // the row expects account-notice to be absent.
             set_account_notice(v.account, "Đã đăng nhập: daihiep.", false);
         },
         {"account-signed-in"},
         {"account-notice"},
         {{"account-signed-in", "Đã đăng nhập: daihiep"}}},
        {"signed in, another notice", loaded(true, true),
         [](LauncherView& v) {
             v.account.session = SessionSummary{"daihiep", std::nullopt, 1};
             // A notice that differs from the row is still drawn beside the signed-in row.
             set_account_notice(v.account, "Máy chủ đang bận. Hãy thử lại sau ít phút.", true);
         },
         {"account-signed-in", "account-notice"},
         {},
         {{"account-notice", "Máy chủ đang bận. Hãy thử lại sau ít phút."}}},
        {"slot failed while signed in", loaded(true, true),
         [](LauncherView& v) {
             v.account.session = SessionSummary{"alice", std::nullopt, 1};
             // A failed slot outweighs the session. Only its failure message shows, with no
             // signed-in row, no sign-out button, no account link and no retry.
             v.account.slot = client_slot::Failed{"Không đọc được tệp tài khoản."};
         },
         {"account-message"},
         {"account-signed-in", "btn-sign-out", "link-account-web", "btn-retry-site-config"},
         {{"account-message", "Không đọc được tệp tài khoản."}}},
        {"Google waiting while unreachable", site_config_status::Failed{},
         [&](LauncherView& v) {
             // With the config unreachable but a Google wait under way, the card offers a cancel
             // button and not the config retry.
             busy(v);
             v.account.google_wait = std::make_shared<std::atomic<bool>>(false);
         },
         {"btn-cancel-google"},
         {"btn-retry-site-config"},
         {{"account-message", "Hoàn tất đăng nhập Google trên trình duyệt vừa mở."}, {"btn-cancel-google", "Huỷ"}}},
        {"loading", site_config_status::Loading{}, {}, {"account-message"}, {"field-account", "btn-sign-in"},
         {{"account-message", "Đang kiểm tra phương thức đăng nhập..."}}},
        {"unreachable", site_config_status::Failed{}, {}, {"btn-retry-site-config"}, {"field-account"},
         {{"account-message", "Không kết nối được tới máy chủ đăng nhập."}, {"btn-retry-site-config", "Thử lại"}}},
        {"unavailable", loaded(false, false), {}, {"account-message"}, {"field-account", "btn-google-signin"},
         {{"account-message", closed}}},
        {"password only", loaded(true, false), {},
         {"field-account", "field-password", "btn-sign-in", "btn-to-register"},
         {"btn-google-signin", "account-google-hint", "account-staff-note", "field-confirm"},
         {{"btn-sign-in", "Đăng nhập"}, {"btn-to-register", "Chưa có tài khoản? Đăng ký"}}},
        {"staff only", loaded(false, false), staff, {"field-account", "field-password", "btn-sign-in", "account-staff-note"},
         {"btn-to-register", "btn-google-signin", "account-google-hint"},
         {{"account-staff-note",
           "Chế độ đăng nhập nhân sự (--staff-signin): máy chủ vẫn kiểm tra danh sách tài khoản nhân sự."}}},
        {"staff only, register mode", loaded(false, false), staff_register, {"chk-agree-terms", "btn-to-signin"},
         {"field-account", "field-confirm", "btn-register-submit", "btn-google-register", "account-google-hint"},
         {{"account-title", "Đăng ký tài khoản"}, {"btn-to-signin", "Đã có tài khoản? Đăng nhập"}}},
        {"staff with Google", loaded(false, true), staff,
         {"field-account", "btn-sign-in", "btn-to-register", "btn-google-signin", "account-google-hint",
          "account-staff-note"},
         {},
         {{"btn-google-signin", "Đăng nhập bằng Google"}}},
        {"staff with Google, register mode", loaded(false, true), staff_register,
         {"chk-agree-terms", "btn-google-register", "btn-to-signin", "account-google-hint"},
         {"field-account", "btn-register-submit"},
         {{"btn-google-register", "Đăng ký bằng Google"}}},
        {"password and Google, register mode", loaded(true, true), [](LauncherView& v) { v.account.register_mode = true; },
         {"field-account", "field-password", "field-confirm", "chk-agree-terms", "link-reg-terms", "link-reg-privacy",
          "btn-register-submit", "btn-google-register", "btn-to-signin", "account-google-hint"},
         {"btn-sign-in"},
         {{"btn-register-submit", "Tạo tài khoản"}, {"chk-agree-terms-label", "Tôi đồng ý với"},
          {"link-reg-terms", "Điều khoản sử dụng"}, {"account-terms-and", "và"}, {"link-reg-privacy", "Chính sách bảo mật"}}},
        {"register form while busy", loaded(true, true),
         [&](LauncherView& v) {
             v.account.register_mode = true;
             busy(v);
         },
         {"field-account", "field-confirm", "chk-agree-terms"},
         {"btn-register-submit", "btn-google-register", "btn-to-signin", "account-google-hint"},
         {}},
        {"Google only while busy", loaded(false, true), busy, {"account-title"},
         {"btn-google-signin", "btn-to-register", "account-google-hint", "field-account"},
         {{"account-title", "Tài khoản"}}},
        {"Google only", loaded(false, true), {}, {"btn-google-signin", "btn-to-register", "account-google-hint"},
         {"field-account"}, {}},
        {"register mode while loading", site_config_status::Loading{},
         [](LauncherView& v) { v.account.register_mode = true; }, {"account-message"}, {"chk-agree-terms"},
         {{"account-title", "Đăng ký tài khoản"}, {"account-message", "Đang kiểm tra phương thức đăng nhập..."}}},
    };
    // open() rebuilds the view and widget for every row, so no state leaks from one row into the
    // next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        open(card_with(row.status), row.change);
        for (std::string_view id : row.present) EXPECT_TRUE(find(id)) << id;
        for (std::string_view id : row.absent) EXPECT_FALSE(find(id)) << id;
        for (const auto& [id, text] : row.texts) EXPECT_EQ(text_of(id).toStdString(), text) << id;
        // The card leads the notice column, above its title.
        const Element* card = find("account-card");
        ASSERT_TRUE(card);
        // Every present element must lie inside the card's rect. The one-pixel margin on each side
        // allows for rounding of fractional rects.
        for (std::string_view id : row.present) {
            const Element* element = find(id);
            if (element != nullptr) {
                EXPECT_TRUE(card->rect.adjusted(-1, -1, 1, 1).contains(element->rect)) << id;
            }
        }
    }
}

// Three states: password plus Google registration with an error notice; Google-only registration
// with a plain notice; and a failed slot with a notice.
TEST_F(AccountPanel, ColoursOfTheFailureTheButtonsAndTheNotice) {
    open(card_with(loaded(true, true)), [](LauncherView& v) {
        v.account.register_mode = true;
        set_account_notice(v.account, "Sai rồi.", true);
    });
    // The last argument of set_account_notice picks the colour: true gives the accent colour here
    // and false gives the secondary text colour in the second state.
    EXPECT_EQ(find("account-notice")->style.text_colour, palette::kAccent);
    EXPECT_EQ(find("btn-register-submit")->style.fill, palette::kAccent);
    EXPECT_EQ(find("btn-google-register")->style.fill, palette::kSecondaryButton);  // password registration offered
    // The notice is drawn below the mode link, at the foot of the form.
    EXPECT_GT(find("account-notice")->rect.top(), find("btn-to-signin")->rect.bottom());

    open(card_with(loaded(false, true)), [](LauncherView& v) {
        v.account.register_mode = true;
        set_account_notice(v.account, "Đang chờ.", false);
    });
    // With no password registration, the Google button takes the accent fill that the submit
    // button had in the first state.
    EXPECT_EQ(find("btn-google-register")->style.fill, palette::kAccent);
    EXPECT_EQ(find("account-notice")->style.text_colour, palette::kSecondaryText);

    open(card_with(loaded(true, true), true), [](LauncherView& v) {
        v.account.slot = client_slot::Failed{"hỏng"};
        set_account_notice(v.account, "Ghi chú.", false);
    });
    EXPECT_EQ(find("account-message")->style.text_colour, palette::kAccent);
    // A failed slot's message is in the accent colour, and the notice follows below it.
    EXPECT_GT(find("account-notice")->rect.top(), find("account-message")->rect.bottom());
}

TEST_F(AccountPanel, TermsCheckboxAndLinks) {
    open(card_with(loaded(true, false)), [](LauncherView& v) { v.account.register_mode = true; });
    // The tick mark element exists only while the terms are agreed; the box's border switches
    // between the accent and secondary text colours.
    EXPECT_FALSE(find("chk-agree-terms-mark"));
    click("chk-agree-terms");
    EXPECT_TRUE(view->account.terms_agreed);
    ASSERT_TRUE(find("chk-agree-terms-mark"));
    // The mark's text is U+2713, the check mark character.
    EXPECT_EQ(text_of("chk-agree-terms-mark"), QString::fromUtf8("\u2713"));
    EXPECT_EQ(find("chk-agree-terms-box")->style.border, palette::kAccent);
    click("chk-agree-terms");
    EXPECT_FALSE(view->account.terms_agreed);
    EXPECT_FALSE(find("chk-agree-terms-mark"));
    EXPECT_EQ(find("chk-agree-terms-box")->style.border, palette::kSecondaryText);

    // Snapshot of the notify count, to show that the link clicks below add none.
    const int redraws = seen->notified;
    click("link-reg-terms");
    click("link-reg-privacy");
    // Each link click is recorded in seen->window as "open " followed by the page URL, in click
    // order.
    EXPECT_EQ(seen->window, (std::vector<std::string>{"open " + site.base_url() + "/terms",
                                                      "open " + site.base_url() + "/privacy"}));
    EXPECT_EQ(seen->notified, redraws);  // a link only opens its page

    // Cleared so that the next check sees only the signed-in card's account link.
    seen->window.clear();
    open(card_with(loaded(true, false), true));
    click("link-account-web");
    EXPECT_EQ(seen->window, std::vector<std::string>{"open " + site.base_url() + "/tai-khoan"});
}

// The two mode links toggle between the sign-in and registration forms in place.
TEST_F(AccountPanel, ModeLinksSwitchTheForm) {
    open(card_with(loaded(true, false)));
    click("btn-to-register");
    EXPECT_TRUE(find("field-confirm"));
    EXPECT_EQ(text_of("account-title").toStdString(), "Đăng ký tài khoản");
    click("btn-to-signin");
    EXPECT_TRUE(find("btn-sign-in"));
    EXPECT_FALSE(find("field-confirm"));
}

TEST_F(AccountPanel, SignOutButtonSignsOutAtOnceAndTellsTheSite) {
    AccountCard card;
    AccountStore store = signed_in_store();
    // The session is read from the store before the store is moved into the slot.
    card.session = store.session();
    card.slot = client_slot::Ready{site.client(), std::move(store)};
    card.site_config = loaded(true, false);
    // real_tasks is set so that the sign-out request actually reaches the fake site.
    open(std::move(card), {}, true);
    click("btn-sign-out");
    // Straight after the click, before any tick, the card already shows the signing-out notice and
    // drops the signed-in row.
    EXPECT_EQ(text_of("account-notice").toStdString(), "Đang đăng xuất...");
    EXPECT_FALSE(find("account-signed-in"));
    tick_until([&] { return !view->account.slot_busy(); });
    EXPECT_EQ(text_of("account-notice").toStdString(), "Đã đăng xuất.");
    // Exactly one sign-out request, so the click did not send a duplicate.
    EXPECT_EQ(site.request_count(FakeSite::kSignOutPath), 1u);
}

TEST_F(AccountPanel, RetrySendsANewConfigurationRequest) {
    open(card_with(site_config_status::Failed{}), {}, true);
    // The card starts with a failed config, and retrying puts it back into the loading message.
    click("btn-retry-site-config");
    EXPECT_EQ(text_of("account-message").toStdString(), "Đang kiểm tra phương thức đăng nhập...");
    tick_until([&] { return find("btn-sign-in") != nullptr; });
    // One config request in total, sent by the retry; opening a card whose config has already
    // failed sends none.
    EXPECT_EQ(site.request_count(FakeSite::kConfigPath), 1u);
}

// End to end through the launcher window: clicks go to its content widget and keys to the
// window, which hands them to the focused field.
class AccountWindow : public AccountPanel {
public:
    // Builds a whole launcher window at scale 1. The text-field key bindings are installed before
    // the view is set, then run_tasks lets requests really run.
    void open_window(AccountCard card) {
        window = std::make_unique<LauncherWindow>(1.0f, std::chrono::steady_clock::now());
        auto keymap = std::make_shared<Keymap>();
        keymap->add_bindings(text_field_key_bindings());
        window->install_text_fields(host, keymap);
        auto in = init();
        in.account = std::move(card);
        in.site_url = site.base_url();
        run_tasks(in);
        view = std::shared_ptr<LauncherView>(card_view(std::move(in)));
        // Notifications redraw the window's own view widget rather than a separate widget.
        view->seams.notify = LauncherViewWidget::notifier(window->view_widget());
        window->resize(1024, 768);
        window->show();
        window->set_root_view(view);
        // Settled on both sides of render_view, so the window is shown and laid out first and the
        // render's follow-up events are handled before the test starts.
        settle();
        window->view_widget()->render_view();
        settle();
    }
    // The window goes first. The base teardown then resets a widget that was never set here, and
    // then the view.
    void TearDown() override {
        window.reset();
        AccountPanel::TearDown();
    }

    const Element* in_window(std::string_view id) const { return window->view_widget()->find(id); }
    std::string window_text(std::string_view id) const {
        const Element* element = in_window(id);
        return element != nullptr && element->text != nullptr ? element->text->text().toStdString() : std::string();
    }
    // Clicks go to the window's view widget, which owns the elements' coordinates.
    void click_in_window(std::string_view id) {
        const Element* element = in_window(id);
        ASSERT_TRUE(element) << id;
        const QPointF at = element->rect.center();
        QWidget* target = window->view_widget();
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              held, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
            settle();
        }
    }
    // The press and release both go to the window, never to a field widget, and are settled once
    // after the pair.
    void press_key(int code, const QString& text = {}) {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QCoreApplication::sendEvent(window.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QCoreApplication::sendEvent(window.get(), &release);
        settle();
    }
    // Lower-case letters and digits, one key each.
    void type_keys(std::string_view keys) {
        for (char c : keys) {
            // Maps a character to its key code: 'c' gives Key_A + 2, which is Key_C, and '7' gives
            // Key_0 + 7. The text carries the character itself for the field to insert.
            const int code = c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : Qt::Key_0 + (c - '0');
            press_key(code, QString(QChar(c)));
        }
    }

    std::unique_ptr<LauncherWindow> window;
};

TEST_F(AccountWindow, TypeAndPressEnterToSignIn) {
    // The fake site accepts only this account and password pair.
    site.add_account("alice", "matkhau1");
    open_window(card_with(loaded(true, false)));
    // Clicking the account field focuses it, so the typed keys land there and Tab moves on to the
    // password.
    click_in_window("field-account");
    type_keys("alice");
    press_key(Qt::Key_Tab);
    type_keys("matkhau1");
    EXPECT_EQ(view->account.account_field->text(), "alice");
    EXPECT_EQ(view->account.password_field->text(), "matkhau1");
    press_key(Qt::Key_Return);
    // Return submits at once: the pending notice shows and the sign-in button is hidden until the
    // request ends.
    EXPECT_EQ(window_text("account-notice"), "Đang đăng nhập...");
    EXPECT_FALSE(in_window("btn-sign-in"));  // busy
    tick_until([&] { return !view->account.slot_busy(); });
    // The view keeps the full notice, yet the window does not draw it because the signed-in row
    // already says the same.
    EXPECT_EQ(view->account.notice, "Đã đăng nhập: alice.");
    EXPECT_FALSE(in_window("account-notice")) << "the signed-in row says it once";
    EXPECT_EQ(window_text("account-signed-in"), "Đã đăng nhập: alice");
    // A successful sign-in also writes the session to disk.
    ASSERT_TRUE(session_on_disk());
    EXPECT_EQ(session_on_disk()->account, "alice");
}

TEST_F(AccountWindow, RegisterWithTermsAgreed) {
    open_window(card_with(loaded(true, false)));
    click_in_window("btn-to-register");
    click_in_window("field-account");
    type_keys("binhan");
    press_key(Qt::Key_Tab);
    type_keys("matkhau123");
    press_key(Qt::Key_Return);  // enter in the password field moves on to the confirmation
    type_keys("matkhau123");
    // Return in the confirmation field submits. With the terms box unticked, this yields the
    // TermsRequired message and no request.
    press_key(Qt::Key_Return);
    EXPECT_EQ(window_text("account-notice"), AccountError(AccountError::TermsRequired{}).user_message());
    click_in_window("chk-agree-terms");
    click_in_window("btn-register-submit");
    tick_until([&] { return !view->account.slot_busy(); });
    EXPECT_EQ(window_text("account-notice"), "Tạo tài khoản thành công: binhan.");
    // Success leaves registration mode, so the title goes back to the plain account title.
    EXPECT_EQ(window_text("account-title"), "Tài khoản");
    ASSERT_TRUE(session_on_disk());
    EXPECT_EQ(session_on_disk()->account, "binhan");
}

TEST_F(AccountPanel, SignOutWithTheSiteDown) {
    // The site is made in an optional so it can be destroyed after its client is taken. The card
    // then talks to a site that no longer exists.
    std::optional<FakeSite> down;
    down.emplace();
    AccountCard card;
    AccountStore store = signed_in_store();
    card.session = store.session();
    card.slot = client_slot::Ready{down->client(), std::move(store)};
    card.site_config = loaded(true, false);
    down.reset();
    open(std::move(card), {}, true);
    click("btn-sign-out");
    tick_until([&] { return !view->account.slot_busy(); });
    // Even with the site unreachable, sign-out completes locally: the notice says signed out, the
    // sign-in form returns, and no session remains on disk.
    EXPECT_EQ(text_of("account-notice").toStdString(), "Đã đăng xuất.");
    EXPECT_TRUE(find("btn-sign-in"));
    EXPECT_FALSE(session_on_disk());
}

}  // namespace
}  // namespace launcher_view_test
