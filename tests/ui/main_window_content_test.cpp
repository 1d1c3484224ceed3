// What the main window shows, decided without drawing: captions, the dot, the overall bar, the
// version line, which content the main card holds, the notice lines and the footer links.
#include "view/main_window_content.hpp"

#include "view_fixture.hpp"

#include <cmath>
#include <limits>

namespace launcher_view_test {
namespace {

// The fraction is clamped to [0,1] and NaN counts as 0. It is then rounded half away from zero:
// 0.125 gives 12.5, rounded to 13, and 0.005 gives 0.5, rounded to 1.
TEST(MainWindowContent, CaptionsRoundHalfAwayFromZeroOfTheClampedFraction) {
    struct Case {
        double fraction;
        unsigned percent;
    };
    const Case cases[] = {
        {0.125, 13}, {0.124, 12}, {0.0, 0}, {1.0, 100}, {1.7, 100}, {-0.3, 0}, {0.005, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(percent_of(c.fraction), c.percent) << c.fraction;
}

TEST(MainWindowContent, TheDotShowsFromJustAboveTwoPercent) {
    // The view keeps its progress as a float.
    EXPECT_FALSE(shows_progress_dot(0.02f));
    EXPECT_FALSE(shows_progress_dot(0.02));
    EXPECT_TRUE(shows_progress_dot(0.03f));
    EXPECT_TRUE(shows_progress_dot(3.0));
    EXPECT_FALSE(shows_progress_dot(-1.0));
}

TEST(MainWindowContent, OverallBarPerStageAndPhase) {
    using launcher_core::UpdatePhase;
    struct Case {
        const char* name;
        LauncherStage stage;
        UpdatePhase phase;
        double progress;
        unsigned percent;
    };
    // Each phase maps its progress into its own share of the bar. Checking done is 5%, verifying
    // files half way is 10%, verifying the download done is 93% and installing done is 100%. Some
    // stages override the phase: failed and not installed show 0, ready to play 100, and updating
    // the launcher a fixed 15%.
    const Case cases[] = {
        {"downloading half way", st::Updating{}, UpdatePhase::Downloading, 0.5, 50},
        {"paused keeps its share", st::Paused{}, UpdatePhase::Downloading, 0.5, 50},
        {"checking", st::CheckingUpdates{}, UpdatePhase::Checking, 1.0, 5},
        {"verifying files", st::Updating{}, UpdatePhase::VerifyingFiles, 0.5, 10},
        {"verifying the download", st::Updating{}, UpdatePhase::VerifyingDownload, 1.0, 93},
        {"installing done", st::Updating{}, UpdatePhase::Installing, 1.0, 100},
        {"progress beyond 1 is clamped first", st::Updating{}, UpdatePhase::Installing, 9.0, 100},
        {"updating the launcher", st::UpdatingLauncher{"3", 3}, UpdatePhase::Downloading, 0.0, 15},
        {"failed", st::Failed{"m", "d", ErrorCategory::HttpStatus}, UpdatePhase::Downloading, 0.5, 0},
        {"ready to play", st::ReadyToPlay{}, UpdatePhase::Checking, 0.0, 100},
        {"not installed", st::NotInstalled{5}, UpdatePhase::Installing, 1.0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_of(overall_fraction(c.stage, c.phase, c.progress)), c.percent) << c.name;
    }
    // An exact check, because rounding to a percent would hide a small offset.
    EXPECT_DOUBLE_EQ(overall_fraction(st::Updating{}, UpdatePhase::Downloading, 0.5), 0.5);
}

class MainWindowView : public ViewFixture {};

TEST_F(MainWindowView, VersionLineTemplatesAndBothFailedLabels) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;  // empty: nothing installed
        bool release;
        LauncherStage stage;
        const char* line;
    };
    // Both versions are shown when both are known; otherwise the line names the one it has, or
    // shows only the stage. A list without "client" counts as nothing installed, and Failed reads
    // differently once a release is known.
    const std::vector<Case> cases = {
        {"both", {"client"}, true, st::ReadyToPlay{}, "Phiên bản: 1.0 / 2.0 - Không cần cập nhật"},
        {"installed only", {"client"}, false, st::CheckingUpdates{}, "Phiên bản: 1.0 - Đang kiểm tra"},
        {"nothing checked yet", {"client"}, false, st::ReadyToCheck{}, "Phiên bản: 1.0 - Chưa kiểm tra"},
        {"release only", {}, true, st::NotInstalled{1}, "Phiên bản mới nhất: 2.0 - Chưa cài đặt"},
        {"neither", {}, false, st::Updating{}, "Đang cập nhật"},
        {"installed without the classic client", {"client-unity"}, false, st::Paused{}, "Đã tạm dừng"},
        {"failed before a check", {}, false, st::Failed{"m", "d", ErrorCategory::HttpStatus},
         "Chưa kiểm tra được bản mới"},
        {"failed after a check", {}, true, st::Failed{"m", "d", ErrorCategory::HttpStatus},
         "Phiên bản mới nhất: 2.0 - Chưa cập nhật được"},
    };
    for (const Case& c : cases) {
        auto view = make_view();
        if (!c.installed.empty()) view->installed = installed_with(c.installed, "1.0");
        if (c.release) {
            view->release = VerifiedRelease{};
            view->release->manifest.display_version = "2.0";
        }
        view->stage = c.stage;
        EXPECT_EQ(version_line(*view), c.line) << c.name;
    }
}

// Idle before a check (broken settings; after a reset): the line never claims a check runs,
// and the notices say what Start does when it can check.
TEST_F(MainWindowView, NothingCheckedUntilStartSaysSo) {
    const std::string hint = "Bấm Bắt đầu để kiểm tra bản cập nhật.";
    auto has_hint = [&hint](const LauncherView& view) {
        NoticeLines lines;
        fill_notice_lines(view, lines);
        for (std::size_t i = 0; i < lines.count; ++i) {
            if (lines.lines[i].text == hint) return true;
        }
        return false;
    };
    auto view = make_view();
    // A fresh view starts in ReadyToCheck: the line says nothing is checked yet, and the notices
    // carry the Start hint.
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{}));
    EXPECT_EQ(version_line(*view), "Chưa kiểm tra");
    EXPECT_TRUE(has_hint(*view));

    view->settings_error_text = "TOML parse error";
    EXPECT_EQ(version_line(*view), "Cài đặt bị hỏng");
    EXPECT_FALSE(has_hint(*view));  // Start cannot act

    view->settings_error_text.reset();
    view->settings.mirror_urls.clear();  // nowhere to check: Start would only say so
    view->settings.builtin_mirrors.clear();
    // With no mirror left, Start has nowhere to check, so the hint disappears even though the
    // settings are valid.
    EXPECT_FALSE(has_hint(*view));

    view = make_view();
    view->stage = st::CheckingUpdates{};
    EXPECT_EQ(version_line(*view), "Đang kiểm tra");
    EXPECT_FALSE(has_hint(*view));
}

TEST_F(MainWindowView, BrokenSettingsWinOverAnOpenPanel) {
    auto view = make_view();
    // Priority: broken settings, then an open panel, then the notices.
    EXPECT_EQ(main_card_case(*view), MainCardCase::Notices);
    view->settings_open = true;
    EXPECT_EQ(main_card_case(*view), MainCardCase::SettingsPanel);
    view->settings_error_text = "TOML parse error";
    EXPECT_EQ(main_card_case(*view), MainCardCase::BrokenSettings);
}

TEST_F(MainWindowView, NoticeLinesPerStage) {
    const std::string welcome = "Chào mừng đại hiệp đến với Lạc Vân!";
    const std::string repair = "Nếu vào game bị lỗi, hãy bấm Khôi phục để kiểm tra và sửa tệp trò chơi.";
    struct Case {
        const char* name;
        LauncherStage stage;
        bool notices;
        std::vector<std::pair<std::string, std::uint32_t>> lines;
    };
    // 1572864 bytes shows as 1.5 MB and 2048 as 2.0 KB: 1024-based units with one decimal. The
    // welcome line always comes first and the repair hint always last.
    const std::vector<Case> cases = {
        {"ready", st::ReadyToPlay{}, false, {{welcome, palette::kText}, {repair, palette::kSecondaryText}}},
        {"not installed",
         st::NotInstalled{1572864},
         false,
         {{welcome, palette::kText},
          {"Trò chơi chưa được cài, cần tải 1.5 MB. Bấm Bắt đầu để tải và vào game.", palette::kText},
          {repair, palette::kSecondaryText}}},
        {"update available",
         st::UpdateAvailable{"2.1", 2048},
         false,
         {{welcome, palette::kText},
          {"Có bản cập nhật mới 2.1, cần tải 2.0 KB. Bấm Bắt đầu để cập nhật và vào game.", palette::kText},
          {repair, palette::kSecondaryText}}},
        {"failed with both notices",
         st::Failed{"Không tải được.", "details", ErrorCategory::InTheWay},
         true,
         {{welcome, palette::kText},
          {"Không tải được.", palette::kAccent},
          {"game notice", palette::kNotice},
          {"launcher notice", palette::kNotice},
          {repair, palette::kSecondaryText}}},
    };
    for (const Case& c : cases) {
        auto view = make_view();
        view->stage = c.stage;
        if (c.notices) {
            view->game_notice = "game notice";
            view->launcher_notice = "launcher notice";
        }
        NoticeLines lines;
        fill_notice_lines(*view, lines);
        ASSERT_EQ(lines.count, c.lines.size()) << c.name;
        for (std::size_t i = 0; i < lines.count; ++i) {
            EXPECT_EQ(lines.lines[i].text, c.lines[i].first) << c.name << " line " << i;
            EXPECT_EQ(lines.lines[i].colour, c.lines[i].second) << c.name << " line " << i;
        }
    }
}

TEST_F(MainWindowView, FooterLinksPerStage) {
    const std::vector<std::string> web = {"link-web-play", "link-terms", "link-privacy"};
    auto ids = [](const FooterLinks& links) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < links.count; ++i) out.emplace_back(links.links[i].id);
        return out;
    };
    // Puts stage-specific links ahead of the three web links.
    auto with = [&web](std::vector<std::string> first) {
        first.insert(first.end(), web.begin(), web.end());
        return first;
    };
    struct Case {
        const char* name;
        std::function<void(LauncherView&)> change;
        std::vector<std::string> links;
    };
    // A failure with the classic client installed. With the view's default lock and offline play
    // allowed, this shows the play-installed button.
    auto failed = [](LauncherView& v) {
        v.stage = st::Failed{"m", "d", ErrorCategory::HttpStatus};
        v.installed = installed_with({"client"});
    };
    // Pause and resume come before the web links, while play-installed comes after them.
    // Play-installed needs the lock, offline play allowed and the classic client.
    const std::vector<Case> cases = {
        {"ready", [](LauncherView& v) { v.stage = st::ReadyToPlay{}; }, web},
        {"updating", [](LauncherView& v) { v.stage = st::Updating{}; }, with({"btn-pause"})},
        {"paused", [](LauncherView& v) { v.stage = st::Paused{}; }, with({"btn-resume"})},
        {"failed, offline play allowed", failed, {"link-web-play", "link-terms", "link-privacy", "btn-play-installed"}},
        {"failed without the lock", [&](LauncherView& v) { failed(v); v.instance_lock.reset(); }, web},
        {"failed, offline play off", [&](LauncherView& v) { failed(v); v.settings.allow_offline_play = false; }, web},
        {"failed, no classic client", [&](LauncherView& v) { failed(v); v.installed = installed_with({"client-unity"}); }, web},
    };
    for (const Case& c : cases) {
        auto view = make_view();
        c.change(*view);
        const FooterLinks links = footer_links(*view);
        EXPECT_EQ(ids(links), c.links) << c.name;
        // Where pause stood, a failure leaves the place empty rather than put another link there.
        EXPECT_EQ(links.empty_stage_place, std::holds_alternative<st::Failed>(view->stage)) << c.name;
    }
    // The web links' paths, in their fixed order.
    auto view = make_view();
    const FooterLinks links = footer_links(*view);
    EXPECT_EQ(links.links[0].path, "/play");
    EXPECT_EQ(links.links[1].path, "/terms");
    EXPECT_EQ(links.links[2].path, "/privacy");
}

}  // namespace
}  // namespace launcher_view_test
