// Where the account card's texts break into lines, in the launcher's fonts on the offscreen
// platform: the signed-in line beside the card's links, and the notice below the sign-in form.
#include "qt/account_panel_render.hpp"
#include "qt/fonts.hpp"
#include "qt/launcher_view_widget.hpp"
#include "qt/text_cache.hpp"
#include "view/account_card.hpp"

#include "../account_card_fixture.hpp"

#include <QCoreApplication>
#include <QImage>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace launcher_view_test {
namespace {

class AccountCardLines : public AccountCardFixture {
public:
    void SetUp() override {
        AccountCardFixture::SetUp();
        static const std::optional<QString> error = register_embedded_fonts();
        ASSERT_EQ(error, std::nullopt);
    }
    void TearDown() override {
        widget.reset();
        shown.reset();
        view.reset();
        AccountCardFixture::TearDown();
    }

    // A view signed in as `account` (shown by `display_name` when there is one).
    void sign_in(std::string account, std::optional<std::string> display_name = {}) {
        view = card_view();
        load_config(*view, true, "client-1.apps");
        view->account.session = SessionSummary{std::move(account), std::move(display_name), 1900000000};
    }

    // The card drawn alone at scale 1 into a column `width` wide.
    void render_card(double width) {
        texts.begin_render();
        tree.begin();
        render_account_panel(*view, 1.0, texts, tree, QRectF(0, 0, width, 600), QRectF());
    }
    const Element& element(std::string_view id) const {
        const Element* found = tree.find(id);
        EXPECT_TRUE(found) << id;
        static const Element none;
        return found != nullptr ? *found : none;
    }
    // The text of `id` as drawn, with "|" where a line breaks.
    std::string lines_of(const Element& e) const {
        if (e.text == nullptr) return "(no text)";
        return e.text->laid_out().replace(QChar::LineSeparator, u'|').toStdString();
    }

    // The whole launcher window's view at scale `s`.
    void open_window(double s) {
        shown = std::shared_ptr<LauncherView>(view.release());
        widget = std::make_unique<LauncherViewWidget>(shown);
        widget->hooks.apply_shape = [](float) {};
        widget->resize(static_cast<int>(std::lround(1024 * s)), static_cast<int>(std::lround(768 * s)));
        widget->show();
        QCoreApplication::processEvents();
        widget->render_view();
    }

    QImage device{16, 16, QImage::Format_ARGB32_Premultiplied};
    TextCache texts{&device};
    RenderTree tree;
    std::unique_ptr<LauncherView> view;
    std::shared_ptr<LauncherView> shown;
    std::unique_ptr<LauncherViewWidget> widget;
};

// Where the one-line label and the links do not fit side by side, the label stays beside the
// links and the name takes a line of its own below them: never "Đã đăng" above "nhập: <name>",
// never a name broken or pushed under the links.
TEST_F(AccountCardLines, SignedInLineStaysWholeOrBreaksAfterItsLabel) {
    struct Case {
        const char* name;
        std::string account;
        std::optional<std::string> display_name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"a Google account's e-mail address", "ggabcdefghijklmn", "nguoichoi@example.com", "nguoichoi@example.com"},
        {"a short account name", "daihiep", std::nullopt, "daihiep"},
        {"a display name of several words", "hoalan", "Nguyễn Thị Hoa Lan", "Nguyễn Thị Hoa Lan"},
        {"a long e-mail address", "ggabcdefghijklmo",
         "nguyen.thi.hoa.lan.1990@example.com", "nguyen.thi.hoa.lan.1990@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in(c.account, c.display_name);
        render_card(2000);
        const std::string whole = "Đã đăng nhập: " + c.shown;
        ASSERT_EQ(lines_of(element("account-signed-in")), whole);
        // The width the line and the links take side by side, 10 apart.
        const double side_by_side = element("account-signed-in").rect.width() + element("link-account-web").rect.width() +
                                    element("btn-sign-out").rect.width() + 30;

        render_card(side_by_side);
        EXPECT_EQ(lines_of(element("account-signed-in")), whole) << "where it fits, on one line";
        EXPECT_FALSE(tree.find("account-signed-in-name"));

        // Just too narrow for the line beside the links, then as narrow as the label beside them.
        render_card(side_by_side - 1);
        const double narrowest = element("account-signed-in").rect.width() + element("link-account-web").rect.width() +
                                 element("btn-sign-out").rect.width() + 30;
        for (const double width : {side_by_side - 1, narrowest}) {
            SCOPED_TRACE(::testing::Message() << "in " << width);
            render_card(width);
            EXPECT_EQ(lines_of(element("account-signed-in")), "Đã đăng nhập:");
            const Element& name = element("account-signed-in-name");
            EXPECT_EQ(lines_of(name), c.shown) << "the name whole on one line";
            const QRectF label(element("account-signed-in").text_at, element("account-signed-in").text->size());
            EXPECT_LE(label.right(), element("link-account-web").rect.left());
            EXPECT_GE(name.rect.top(), element("btn-sign-out").rect.bottom()) << "below the links";
            EXPECT_LE(name.rect.right(), width);
            EXPECT_GE(element("account-card").rect.bottom(), name.rect.bottom());
        }
    }
}

// The notice of a saved sign-in that cannot be read, below the sign-in form in the window: its
// last sentence is not split in "đăng nhập" to keep "lại." company.
TEST_F(AccountCardLines, UnreadableSignInNoticeBreaksBetweenItsSentences) {
    for (const double s : {1.0, 0.864583}) {
        SCOPED_TRACE(::testing::Message() << "s = " << s);
        auto in = init();
        launcher_test::write_file(root() / "account.dat", "not an account file");
        in.account = open_account_card(site_client(), root(), false);
        view = card_view(std::move(in));
        load_config(*view, true, "client-1.apps");
        open_window(s);
        const Element* notice = widget->find("account-notice");
        ASSERT_TRUE(notice);
        const std::string text = "Không đọc được thông tin đăng nhập đã lưu trên máy này. Hãy đăng nhập lại.";
        ASSERT_EQ(notice->text->text().toStdString(), text);
        const std::string lines = lines_of(*notice);
        EXPECT_TRUE(lines == text || lines == "Không đọc được thông tin đăng nhập đã lưu trên máy này.|Hãy đăng nhập lại.")
            << lines;
    }
}

}  // namespace
}  // namespace launcher_view_test
