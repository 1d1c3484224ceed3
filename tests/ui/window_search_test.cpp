// Which window a launcher picks: exact title, the right process, nothing else.
#include "app/utf16.hpp"
#include "app/window_search.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace launcher_ui {
namespace {

using platform::TopLevelWindow;

constexpr std::uint32_t kSelf = 100;

class FakeDesktop final : public platform::WindowSystem {
public:
    explicit FakeDesktop(std::vector<TopLevelWindow> windows) : windows_(std::move(windows)) {}
    void enumerate_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
        for (const auto& window : windows_) {
            ++visited;
            if (!visit(window)) return;
        }
    }
    void restore_and_raise(platform::WindowHandle window) override { raised.push_back(window); }

    std::vector<platform::WindowHandle> raised;
    int visited = 0;

private:
    std::vector<TopLevelWindow> windows_;
};

std::u16string u16(std::string_view text) { return utf16_from_utf8(text).value(); }

const std::u16string kTitle = u16(kLauncherWindowTitle);

TEST(WindowSearch, PicksTheFirstExactTitleOfTheRightProcess) {
    FakeDesktop desktop({
        {1, kSelf, kTitle},                                 // our own window
        {2, 0, kTitle},                                     // owner unknown
        {3, 200, kTitle + u"  "},                           // title with a suffix
        {4, 200, kTitle.substr(0, kTitle.size() - 1)},      // a prefix of it
        {5, 200, u16("lạc vân — trình khởi chạy")},         // another case
        {6, 200, u16("Lac Van — Trinh khoi chay")},         // without the marks
        {7, 200, u""},
        {8, 300, kTitle},                                   // the match
        {9, 400, kTitle},                                   // later: never looked at
    });
    EXPECT_TRUE(focus_existing_launcher_window(desktop, kSelf, false));
    EXPECT_EQ(desktop.raised, std::vector<platform::WindowHandle>{8});
    EXPECT_EQ(desktop.visited, 8);
}

TEST(WindowSearch, OwnProcessOnlyFindsOurWindowAndNothingIsRaisedWithoutAMatch) {
    FakeDesktop ours({{1, 200, kTitle}, {2, kSelf, kTitle + u"x"}, {3, kSelf, kTitle}});
    EXPECT_TRUE(focus_existing_launcher_window(ours, kSelf, true));
    EXPECT_EQ(ours.raised, std::vector<platform::WindowHandle>{3});

    FakeDesktop only_ours({{1, kSelf, kTitle}});
    EXPECT_FALSE(focus_existing_launcher_window(only_ours, kSelf, false));
    EXPECT_TRUE(only_ours.raised.empty());

    FakeDesktop empty({});
    EXPECT_FALSE(focus_existing_launcher_window(empty, kSelf, false));
}

TEST(WindowSearch, CallbackStoresTheMatchAndStops) {
    WindowSearch search{kTitle, kSelf, false, {}};
    EXPECT_TRUE(find_window_by_title({5, kSelf, kTitle}, search));
    EXPECT_FALSE(search.found);
    EXPECT_FALSE(find_window_by_title({6, 7, kTitle}, search));
    EXPECT_EQ(search.found, 6U);
}

TEST(Utf16, EncodesBeyondTheBasicPlaneAndRefusesBrokenUtf8) {
    EXPECT_EQ(utf16_from_utf8("a\xC3\xA1\xE2\x80\x94\xF0\x9F\x8E\xAE"), std::u16string(u"a\u00E1\u2014\U0001F3AE"));
    EXPECT_FALSE(utf16_from_utf8("\xC3"));
    EXPECT_FALSE(utf16_from_utf8("\xED\xA0\x80"));  // a surrogate
    EXPECT_EQ(kTitle.size(), 25U);
}

}  // namespace
}  // namespace launcher_ui
