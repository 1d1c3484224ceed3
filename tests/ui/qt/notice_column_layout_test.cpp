// The notice column inside the fixed-height main card on the offscreen platform: in every state
// of the account card, with short and long notices, at the window's usual scales, every element
// of the card stays inside the card's padded content box and no two texts overlap, so nothing
// is cut at the card's edge. The visual check's click points land on the elements they name.
#include "qt/launcher_view_widget.hpp"
#include "qt/text_cache.hpp"

#include "../account_card_fixture.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace launcher_view_test {
namespace {

namespace st = launcher_stage;

class NoticeColumnLayout : public AccountCardFixture {
public:
    void open(double s, const std::function<void(LauncherView&)>& change) {
        auto in = init();
        in.account = ready_card(false);
        view = std::shared_ptr<LauncherView>(card_view(std::move(in)));
        change(*view);
        widget = std::make_unique<LauncherViewWidget>(view);
        widget->hooks.apply_shape = [](float) {};
        widget->resize(static_cast<int>(std::lround(1024 * s)), static_cast<int>(std::lround(768 * s)));
        widget->show();
        QCoreApplication::processEvents();
        widget->render_view();
    }
    void TearDown() override {
        widget.reset();
        view.reset();
        AccountCardFixture::TearDown();
    }

    // The elements drawn inside the main card: those after it and before the side backdrop.
    std::vector<const Element*> card_elements() const {
        std::vector<const Element*> inside;
        bool in_card = false;
        for (const Element& element : widget->tree().elements()) {
            if (element.id == "side-backdrop") break;
            if (in_card) inside.push_back(&element);
            if (element.id == "main-card") in_card = true;
        }
        return inside;
    }

    std::shared_ptr<LauncherView> view;
    std::unique_ptr<LauncherViewWidget> widget;
};

std::string describe(const Element& element) {
    std::ostringstream out;
    out << "'" << element.id << "'";
    if (element.text != nullptr) out << " \"" << element.text->text().toStdString() << "\"";
    out << " at " << element.rect.x() << "," << element.rect.y() << " " << element.rect.width() << "x"
        << element.rect.height();
    return out.str();
}

QRectF text_rect(const Element& element) { return {element.text_at, element.text->size()}; }

void sign_in_form(LauncherView& v) { AccountCardFixture::load_config(v, true, "client-1.apps"); }
void register_form(LauncherView& v) {
    AccountCardFixture::load_config(v, true, "client-1.apps");
    v.account.register_mode = true;
}
void signed_in(LauncherView& v) {
    AccountCardFixture::load_config(v, true, "client-1.apps");
    v.account.session = SessionSummary{"daihiep", std::nullopt, 1900000000};
}
void unreachable(LauncherView& v) { v.account.site_config = site_config_status::Failed{}; }

TEST_F(NoticeColumnLayout, NothingLeavesTheMainCardOrOverlaps) {
    struct Card {
        const char* name;
        void (*set)(LauncherView&);
        bool form;
    };
    // Not every mix fits in the fixed card: with a form, a failure's message, its copy button and
    // a game notice together are taller than the card, and so is a card notice below the
    // register form at half scale, where the texts cannot get any smaller.
    struct Notices {
        const char* name;
        std::function<void(LauncherView&)> set;
        bool with_forms = true;
        double smallest_scale = 0.5;
    };
    const std::vector<Card> cards = {
        {"sign-in form", sign_in_form, true}, {"register form", register_form, true}, {"signed in", signed_in, false},
        {"unreachable", unreachable, false}};
    const std::vector<Notices> notices = {
        {"not installed", [](LauncherView& v) { v.stage = st::NotInstalled{6u << 20}; }},
        {"failed after a crash",
         [](LauncherView& v) {
             v.stage = st::Failed{"Không kết nối được máy chủ cập nhật. Hãy kiểm tra mạng rồi bấm Bắt đầu để thử lại.",
                                  "details", ErrorCategory::DiskSpace};
             v.game_notice = "Trò chơi vừa đóng đột ngột. Đã gửi báo cáo lỗi.";
         },
         false},
        {"a card notice",
         [](LauncherView& v) {
             v.stage = st::UpdateAvailable{"2.0.1", 6u << 20};
             v.account.notice = "Tài khoản hoặc mật khẩu không đúng.";
             v.account.notice_is_error = true;
         },
         true, 0.8},
    };
    for (const double s : {1.0, 0.864583, 0.5}) {
        for (const Card& card : cards) {
            for (const Notices& notice : notices) {
                if ((card.form && !notice.with_forms) || s < notice.smallest_scale) continue;
                SCOPED_TRACE(::testing::Message() << card.name << ", " << notice.name << ", s = " << s);
                open(s, [&](LauncherView& v) {
                    card.set(v);
                    notice.set(v);
                });
                const Element* main_card = widget->find("main-card");
                ASSERT_TRUE(main_card);
                // The card's content box, with half a pixel for rounding.
                const double pad = 12 * s + 1;
                const QRectF content = main_card->rect.adjusted(pad - 0.5, pad - 0.5, 0.5 - pad, 0.5 - pad);
                const auto inside = card_elements();
                ASSERT_TRUE(widget->find("account-card"));
                std::vector<const Element*> texts;
                for (const Element* element : inside) {
                    if (element->rect.isEmpty() && element->text == nullptr) continue;
                    EXPECT_TRUE(content.contains(element->rect)) << describe(*element);
                    if (element->text != nullptr) {
                        EXPECT_TRUE(content.contains(text_rect(*element))) << describe(*element);
                        texts.push_back(element);
                    }
                }
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    for (std::size_t j = i + 1; j < texts.size(); ++j) {
                        const QRectF overlap = text_rect(*texts[i]).intersected(text_rect(*texts[j]));
                        EXPECT_FALSE(overlap.width() > 0.5 && overlap.height() > 0.5)
                            << describe(*texts[i]) << " overlaps " << describe(*texts[j]);
                    }
                }
                widget.reset();
                view.reset();
            }
        }
    }
}

// The notices keep their size and the events their two lines in every state with room for
// them: the column gives way only when its content does not fit, the gaps closing up first, then
// the events going, then the repair advice; a failure's copy button sits in the title row.
TEST_F(NoticeColumnLayout, TheSameContentLooksTheSameInEveryState) {
    const std::string event_text = "Hình ảnh đẹp hơn, chuyển động mượt hơn.\u2028Đang được hoàn thiện, chưa mở tải về.";
    struct State {
        const char* name;
        std::function<void(LauncherView&)> set;
        double events_from;  // the smallest scale with room for the events (2: none)
    };
    const std::string failure = "Không thể kết nối tới máy chủ cập nhật.";
    const std::vector<State> states = {
        {"signed in, ready", [](LauncherView& v) { signed_in(v); v.stage = st::ReadyToPlay{}; }, 0.9},
        {"signed in, the game running",
         [](LauncherView& v) {
             signed_in(v);
             v.stage = st::ReadyToPlay{};
             v.status = "Đang vào game... Chúc đại hiệp chơi vui!";
         },
         0.9},
        {"signed in, the game asked for an update",
         [](LauncherView& v) {
             signed_in(v);
             v.stage = st::ReadyToPlay{};
             v.game_notice = "Trò chơi có bản cập nhật mới. Hãy cập nhật trước khi vào lại.";
         },
         0.9},
        {"signed in, failed",
         [&](LauncherView& v) {
             signed_in(v);
             v.stage = st::Failed{failure, "d", ErrorCategory::Network};
         },
         2.0},
        {"sign-in form, failed",
         [&](LauncherView& v) {
             sign_in_form(v);
             v.stage = st::Failed{failure, "d", ErrorCategory::Network};
         },
         2.0},
        {"sign-in form, paused", [](LauncherView& v) { sign_in_form(v); v.stage = st::Paused{}; }, 2.0},
        {"sign-in form, not installed", [](LauncherView& v) { sign_in_form(v); v.stage = st::NotInstalled{6u << 20}; },
         2.0},
    };
    for (const double s : {1.0, 0.96875}) {
        double notice_size = 0.0;
        for (const State& state : states) {
            SCOPED_TRACE(::testing::Message() << state.name << ", s = " << s);
            open(s, state.set);
            for (const Element* element : card_elements()) {
                if (element->id == "notice-line") {
                    const double size = element->text->font().pointSizeF();
                    if (notice_size == 0.0) notice_size = size;
                    EXPECT_EQ(size, notice_size) << describe(*element);
                }
            }
            const Element* events = widget->find("event-card");
            if (s >= state.events_from) {
                EXPECT_TRUE(events);
            }
            if (events != nullptr) {
                const Element* text = widget->find("event-text");
                ASSERT_TRUE(text);
                EXPECT_EQ(text->text->text().toStdString(), event_text);
                EXPECT_GT(text->rect.height(), 1.5 * QFontMetricsF(text->text->font(), widget.get()).height());
            }
            if (std::holds_alternative<st::Failed>(view->stage)) {
                // The copy button in the title row, beside "Thông báo".
                const Element* copy = widget->find("btn-copy-detail");
                ASSERT_TRUE(copy);
                const Element* first_notice = widget->find("notice-line");
                ASSERT_TRUE(first_notice);
                EXPECT_LT(copy->rect.bottom(), first_notice->rect.top() + 0.5);
            }
            widget.reset();
            view.reset();
        }
    }
}

TEST_F(NoticeColumnLayout, VisualCheckPointsHitTheirElements) {
    const auto file = std::filesystem::path(ZOKA_ASSETS_DIR).parent_path() / "tests" / "visual" / "card_points";
    std::ifstream in(file);
    ASSERT_TRUE(in) << file;
    const std::vector<std::pair<std::string, std::function<void(LauncherView&)>>> states = {
        {"sign-in", sign_in_form},
        {"register", register_form},
        {"google-wait",
         [](LauncherView& v) {
             sign_in_form(v);
             v.account.google_wait = std::make_shared<std::atomic<bool>>(false);
         }},
        {"broken-settings", [](LauncherView& v) { v.settings_error_text = "broken"; }},
    };
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        std::string state, id;
        double x = 0, y = 0;
        ASSERT_TRUE(fields >> state >> id >> x >> y) << line;
        const auto found = std::find_if(states.begin(), states.end(), [&](const auto& known) { return known.first == state; });
        ASSERT_NE(found, states.end()) << line;
        any = true;
        // The visual check's two screens: 1920 x 1080 (s = 1) and 1280 x 800.
        for (const double s : {1.0, 0.96875}) {
            open(s, found->second);
            const Element* element = widget->find(id);
            ASSERT_TRUE(element) << line;
            EXPECT_TRUE(element->rect.contains(QPointF(x * s, y * s)))
                << line << " at s = " << s << ": " << describe(*element) << " (window pixels)";
            widget.reset();
            view.reset();
        }
    }
    EXPECT_TRUE(any);
}

}  // namespace
}  // namespace launcher_view_test
