// The main window's clicks and the image buttons' pointer tracking, on a view with recording
// seams: what each click starts or changes, and what it leaves alone.
#include "view/button_tracking.hpp"
#include "view/main_window_actions.hpp"
#include "view/settings_panel.hpp"

#include "view_fixture.hpp"

#include <cmath>

namespace launcher_view_test {
namespace {

// Collects every text the copy seam receives. It is shared with the seam's lambda so the test can
// read it after the click.
struct Clipboard {
    std::vector<std::string> copied;
};

class MainWindowActions : public ViewFixture {
public:
    // Builds a view with the given account card and recording seams: copying appends to board, and
    // closing records "close" in seen->window.
    std::unique_ptr<LauncherView> view_with(AccountCard card) {
        auto in = init();
        in.account = std::move(card);
        in.seams.window.copy_text = [seen = seen, board = board](const std::string& text) {
            board->copied.push_back(text);
        };
        in.seams.window.close_window = [seen = seen] { seen->window.push_back("close"); };
        return make_view(std::move(in));
    }
    // The default card, ready_card(true), counts as signed in for the register rules below.
    std::unique_ptr<LauncherView> view() { return view_with(ready_card(true)); }

    // A click on Start at `distance` design pixels to the right of its centre, at scale s.
    static void start_at(LauncherView& v, double distance, float s) {
        // Both the point and s are passed, so the same design-space point is hit at every scale.
        click_start(v, (795.0 + distance) * s, 627.0 * s, s);
    }

    // Shared with the copy seam; each fixture instance starts with an empty list.
    std::shared_ptr<Clipboard> board = std::make_shared<Clipboard>();
};

TEST_F(MainWindowActions, StartActsOnlyInsideItsDisc) {
    for (float s : {1.0f, 0.864583f, 0.5f}) {
        SCOPED_TRACE(s);
        // 65 design pixels from the centre on either side is outside the disc, while 63 below is
        // inside.
        for (double distance : {65.0, -65.0}) {
            auto v = view();
            start_at(*v, distance, s);
            EXPECT_TRUE(seen->tasks.empty());
            EXPECT_EQ(v->stage, LauncherStage(st::ReadyToCheck{}));
        }
        auto corner = view();
        // 795-66 and 627-66 give 729 and 561, so this point lies 2 pixels into the corner of the
        // square around the disc: inside the square but outside the disc.
        click_start(*corner, (729 + 2) * s, (561 + 2) * s, s);
        EXPECT_TRUE(seen->tasks.empty());

        auto v = view();
        start_at(*v, 63.0, s);
        ASSERT_EQ(seen->tasks.size(), 1u);
        // From ReadyToCheck, Start first queues a recovery task and notifies once. The update
        // check is queued only after finish_recoveries completes it.
        EXPECT_TRUE(task_at<view_task::Recovery>(0));  // the check follows the recovery
        EXPECT_EQ(seen->notified, 1);
        finish_recoveries(*v);
        EXPECT_TRUE(task_at<view_task::UpdateCheck>(0));
        // seen outlives each view, so the recorder is reset before the next scale.
        seen->tasks.clear();
        seen->notified = 0;
    }
}

TEST_F(MainWindowActions, StartPerStage) {
    struct Case {
        const char* name;
        LauncherStage stage;
        const char* task;  // "check", "update", "ticket" or "" for nothing
        bool launch_after_update;
    };
    const std::vector<Case> cases = {
        {"ready to check", st::ReadyToCheck{}, "check", false},
        {"failed", st::Failed{"m", "d", ErrorCategory::HttpStatus}, "check", false},
        {"ready to play", st::ReadyToPlay{}, "ticket", false},
        {"not installed", st::NotInstalled{10}, "update", true},
        {"update available", st::UpdateAvailable{"2", 10}, "update", true},
        {"paused", st::Paused{}, "update", true},
        {"checking", st::CheckingUpdates{}, "", false},
        {"updating", st::Updating{}, "", false},
        {"updating the launcher", st::UpdatingLauncher{"3", 3}, "", false},
        {"finishing a self-update", st::FinishingSelfUpdate{}, "", false},
    };
    // The state on disk and view->installed both describe a startable client, which lets
    // ReadyToPlay ask for a ticket.
    write_active_state(startable_client());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen->tasks.clear();
        seen->notified = 0;
        auto v = view();
        v->installed = startable_client();
        v->stage = c.stage;
        start_at(*v, 0.0, 1.0f);
        const std::string task = c.task;
        // Busy stages ignore Start: no task, no stage change and no notification.
        if (task.empty()) {
            EXPECT_TRUE(seen->tasks.empty());
            EXPECT_EQ(v->stage, c.stage);
            EXPECT_EQ(seen->notified, 0);
            continue;
        }
        ASSERT_EQ(seen->tasks.size(), 1u);
        EXPECT_EQ(seen->notified, 1);
        // Only the stages where Start installs or updates set launch_after_update, so the game is
        // entered once the update ends.
        EXPECT_EQ(v->launch_after_update, c.launch_after_update);
        if (task == "check") {
            EXPECT_TRUE(task_at<view_task::Recovery>(0));
            finish_recoveries(*v);
            EXPECT_TRUE(task_at<view_task::UpdateCheck>(0));
        }
        if (task == "ticket") {
            EXPECT_TRUE(task_at<view_task::Ticket>(0));
        }
        if (task == "update") {
            auto* update = task_at<view_task::UpdateGame>(0);
            ASSERT_TRUE(update);
            // Start never asks for a repair; only the Repair side button does.
            EXPECT_FALSE(update->input.repair);
        }
    }
}

TEST_F(MainWindowActions, StartDoesNothingWhileAnAccountRequestRuns) {
    auto v = view();
    // Taking the form marks an account request as running, and Start must not act meanwhile.
    ASSERT_TRUE(take_form_for_request(v->account));
    start_at(*v, 0.0, 1.0f);
    EXPECT_TRUE(seen->tasks.empty());
    EXPECT_EQ(seen->notified, 0);
}

TEST_F(MainWindowActions, InPausedStartEntersTheGameAfterwardsButResumeDoesNot) {
    auto by_start = view();
    by_start->stage = st::Paused{};
    start_at(*by_start, 0.0, 1.0f);
    EXPECT_TRUE(by_start->launch_after_update);

    auto by_resume = view();
    by_resume->stage = st::Paused{};
    // Resume restarts the update but leaves launch_after_update as it was: false after the first
    // click, still true after the second.
    click_resume(*by_resume);
    EXPECT_FALSE(by_resume->launch_after_update);
    by_resume->stage = st::Paused{};
    by_resume->launch_after_update = true;
    click_resume(*by_resume);
    EXPECT_TRUE(by_resume->launch_after_update);

    // One non-repair UpdateGame task per click: Start once and Resume twice.
    ASSERT_EQ(seen->tasks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(task_at<view_task::UpdateGame>(i));
        EXPECT_FALSE(task_at<view_task::UpdateGame>(i)->input.repair);
    }
}

TEST_F(MainWindowActions, PauseRaisesTheRunningUpdatesFlagAndKeepsTheStage) {
    auto v = view();
    v->stage = st::Paused{};
    start_at(*v, 0.0, 1.0f);
    // Kept before the pause, to check that the running update's own flag is the one raised.
    const auto flag = v->pause_flag;
    ASSERT_EQ(v->stage, LauncherStage(st::Updating{}));
    click_pause(*v);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(v->stage, LauncherStage(st::Updating{}));
    // The pause shows only in the flag and the status. notified is 2 because the Start click
    // notified too.
    EXPECT_EQ(v->status, "Đang tạm dừng...");
    EXPECT_EQ(seen->notified, 2);
}

TEST_F(MainWindowActions, CopyDetailsAndWebLinks) {
    auto v = view();
    v->stage = st::Failed{"m", "details now", ErrorCategory::HttpStatus};
    // The copy uses the text passed in at render time, not the stage's current details, so it
    // matches what was on screen.
    click_copy_details(*v, "details at render");
    EXPECT_EQ(board->copied, std::vector<std::string>{"details at render"});
    EXPECT_EQ(v->status, "Đã chép chi tiết lỗi. Hãy gửi cho quản trị viên để được hỗ trợ.");
    EXPECT_EQ(seen->notified, 1);

    for (const char* url : {"https://site.invalid/play", "https://site.invalid/terms", "https://site.invalid/privacy"}) {
        click_web_link(*v, url);
    }
    EXPECT_EQ(seen->window, (std::vector<std::string>{"open https://site.invalid/play", "open https://site.invalid/terms",
                                                      "open https://site.invalid/privacy"}));
    EXPECT_EQ(seen->notified, 1);  // links change nothing in the view
}

TEST_F(MainWindowActions, PlayInstalledAsksForATicket) {
    write_active_state(startable_client());
    auto v = view();
    v->installed = startable_client();
    v->stage = st::Failed{"m", "d", ErrorCategory::HttpStatus};
    click_play_installed(*v);
    EXPECT_TRUE(task_at<view_task::Ticket>(0));
    EXPECT_EQ(seen->notified, 1);
}

TEST_F(MainWindowActions, SideButtons) {
    {
        SCOPED_TRACE("top-up never changes anything");
        auto v = view();
        click_side_button(*v, ButtonKind::TopUp);
        EXPECT_TRUE(seen->tasks.empty());
        EXPECT_EQ(seen->notified, 0);
    }
    {
        SCOPED_TRACE("repair checks every file and does not enter the game");
        auto v = view();
        v->launch_after_update = true;
        // Repair clears launch_after_update even when it was set, so a repair never ends by
        // entering the game.
        click_side_button(*v, ButtonKind::Repair);
        ASSERT_TRUE(task_at<view_task::UpdateGame>(0));
        EXPECT_TRUE(task_at<view_task::UpdateGame>(0)->input.repair);
        EXPECT_FALSE(v->launch_after_update);
        EXPECT_EQ(seen->notified, 1);
    }
    {
        SCOPED_TRACE("settings opens with a copy and closes restoring it");
        auto v = view();
        const auto limit = v->settings.max_download_bytes_per_sec;
        click_side_button(*v, ButtonKind::Settings);
        EXPECT_TRUE(v->settings_open);
        v->settings.max_download_bytes_per_sec = 10485760;
        // A second click closes the panel, restores the copy taken on opening (dropping the
        // changed limit) and clears the backup.
        click_side_button(*v, ButtonKind::Settings);
        EXPECT_FALSE(v->settings_open);
        EXPECT_FALSE(v->settings_backup);
        EXPECT_EQ(v->settings.max_download_bytes_per_sec, limit);
    }
    {
        SCOPED_TRACE("a disabled settings button still closes the panel");
        auto v = view();
        click_side_button(*v, ButtonKind::Settings);
        v->settings.allow_offline_play = !v->settings.allow_offline_play;
        // UpdatingLauncher disables the settings button, yet a click still closes an open panel
        // and discards its edit.
        v->stage = st::UpdatingLauncher{"3", 3};
        ASSERT_FALSE(side_button_enabled(*v, ButtonKind::Settings));
        click_side_button(*v, ButtonKind::Settings);
        EXPECT_FALSE(v->settings_open);
        EXPECT_TRUE(v->settings.allow_offline_play);
        click_side_button(*v, ButtonKind::Settings);  // closed and disabled: nothing
        EXPECT_FALSE(v->settings_open);
    }
    {
        SCOPED_TRACE("exit removes the window and quits");
        seen->window.clear();
        seen->notified = 0;
        auto v = view();
        v->stage = st::Updating{};
        // Exit closes the window and then quits, even mid-update, without notifying the view.
        click_side_button(*v, ButtonKind::Exit);
        EXPECT_EQ(seen->window, (std::vector<std::string>{"close", "quit"}));
        EXPECT_EQ(seen->notified, 0);
    }
}

TEST_F(MainWindowActions, RegisterRules) {
    // The notice expected in every case where registration is unavailable.
    const std::string closed = AccountError(AccountError::Closed{}).user_message();
    {
        SCOPED_TRACE("signed in: nothing");
        auto v = view_with(ready_card(true));
        click_side_button(*v, ButtonKind::Register);
        EXPECT_FALSE(v->account.notice);
    }
    {
        SCOPED_TRACE("the panel closes first, discarding its edits");
        auto v = view_with(ready_card(false));
        click_side_button(*v, ButtonKind::Settings);
        v->settings.allow_offline_play = !v->settings.allow_offline_play;
        // Register first closes the open panel, restoring the copied settings, and then shows its
        // notice.
        click_side_button(*v, ButtonKind::Register);
        EXPECT_FALSE(v->settings_open);
        EXPECT_TRUE(v->settings.allow_offline_play);
        EXPECT_EQ(v->account.notice, closed);
        EXPECT_TRUE(v->account.notice_is_error);
    }
    {
        SCOPED_TRACE("sign-in methods not known and no Google client id: registration closed");
        auto v = view_with(ready_card(false));
        click_side_button(*v, ButtonKind::Register);
        EXPECT_EQ(v->account.notice, closed);
        EXPECT_TRUE(v->account.notice_is_error);
    }
}

TEST_F(MainWindowActions, PointerTrackingOfImageButtons) {
    auto v = view();
    button_pointer_entered(*v, ButtonKind::TopUp);
    // Enter events may arrive without a leave between them; the last entered button is the hovered
    // one.
    button_pointer_entered(*v, ButtonKind::Repair);  // no leave of TopUp came first
    EXPECT_EQ(v->hovered_button, ButtonKind::Repair);
    // A leave for a button other than the hovered one is ignored, so a late event cannot clear the
    // new hover, and it does not notify.
    button_pointer_left(*v, ButtonKind::TopUp);  // late
    EXPECT_EQ(v->hovered_button, ButtonKind::Repair);
    EXPECT_EQ(seen->notified, 2);

    button_pressed(*v, ButtonKind::Repair);
    // Pressed and hovered gives state 2. Once the pointer leaves it drops to 0, though the press
    // is kept.
    EXPECT_EQ(button_visual_state(*v, ButtonKind::Repair, true), 2);
    button_pointer_left(*v, ButtonKind::Repair);
    EXPECT_EQ(button_visual_state(*v, ButtonKind::Repair, true), 0);  // pressed, pointer gone
    button_released(*v, ButtonKind::Exit);  // another button's up leaves the press alone
    EXPECT_EQ(v->pressed_button, ButtonKind::Repair);
    button_released(*v, ButtonKind::Repair);
    EXPECT_FALSE(v->pressed_button);
    // Two enters, the press, the leave and the matching release notified; the stray release did
    // not, which gives 5.
    EXPECT_EQ(seen->notified, 5);
}

TEST_F(MainWindowActions, NothingHappensOnceTheViewIsGone) {
    std::shared_ptr<LauncherView> v = view();
    const std::weak_ptr<LauncherView> weak = v;
    v.reset();
    // run_click holds only a weak pointer, so once the view is gone neither click queues a task.
    run_click(weak, click_op::SideButton{ButtonKind::Repair}, 0, 0);
    run_click(weak, click_op::Start{1.0f}, 795, 627);
    EXPECT_TRUE(seen->tasks.empty());
}

}  // namespace
}  // namespace launcher_view_test
