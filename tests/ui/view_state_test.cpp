// The view's state: stages with their chip texts and busy set, byte counts, the button queries,
// the order in which the view releases what it owns, and sends that outlive it.
#include "view/format_bytes.hpp"
#include "view/stage.hpp"
#include "view_fixture.hpp"

#include <atomic>
#include <thread>

namespace launcher_view_test {
namespace {

TEST(LauncherStage, ChipTextAndBusyOfEveryStage) {
    struct Case {
        LauncherStage stage;
        const char* chip;
        bool busy;
    };
    const std::vector<Case> cases = {
        {st::FinishingSelfUpdate{}, "Đang cập nhật trình khởi chạy", true},
        {st::UpdatingLauncher{"3.0", 3}, "Đang cập nhật trình khởi chạy", true},
        {st::ReadyToCheck{}, "Chưa kiểm tra", false},
        {st::CheckingUpdates{}, "Đang kiểm tra", true},
        {st::ReadyToPlay{}, "Không cần cập nhật", false},
        {st::NotInstalled{10}, "Chưa cài đặt", false},
        {st::UpdateAvailable{"1.1", 10}, "Cần cập nhật", false},
        {st::Updating{}, "Đang cập nhật", true},
        {st::Paused{}, "Đã tạm dừng", false},
        {st::Failed{"m", "d", ErrorCategory::Network}, "Chưa kiểm tra được bản mới", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].stage.index(), i);
        EXPECT_EQ(stage_chip_text(cases[i].stage, false), cases[i].chip);
        EXPECT_EQ(is_busy(cases[i].stage), cases[i].busy);
    }
    EXPECT_EQ(stage_chip_text(st::Failed{"m", "d", ErrorCategory::Network}, true), "Chưa cập nhật được");
}

TEST(FormatBytes, ChoosesTheUnitBeforeRounding) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.00 GB"},
        {18446744073709551615ull, "17179869184.00 GB"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(format_bytes(count), text) << count;
}

class ViewState : public ViewFixture {};

TEST_F(ViewState, NewViewStartsReadyToCheckOrFinishingASelfUpdate) {
    auto view = make_view();
    EXPECT_EQ(view->stage, LauncherStage(st::ReadyToCheck{}));
    EXPECT_EQ(view->status, "Sẵn sàng kiểm tra bản cập nhật.");
    ASSERT_TRUE(view->pause_flag);
    EXPECT_FALSE(view->pause_flag->load());

    auto in = init();
    in.finishing_self_update = true;
    in.instance_lock = nullptr;
    auto finishing = make_view(std::move(in));
    EXPECT_EQ(finishing->stage, LauncherStage(st::FinishingSelfUpdate{}));
    EXPECT_EQ(finishing->status, "Đang hoàn tất cập nhật trình khởi chạy, vui lòng chờ...");
    EXPECT_FALSE(can_start(*finishing));
    EXPECT_EQ(stage_chip_text(finishing->stage, false), "Đang cập nhật trình khởi chạy");
}

TEST_F(ViewState, ButtonQueriesFollowStageLockSettingsAndAccount) {
    struct Case {
        const char* name;
        std::function<void(LauncherView&)> change;
        bool can_start;
        bool repair, registering, settings;
    };
    const std::vector<Case> cases = {
        {"ready to check", [](LauncherView&) {}, true, true, true, true},
        {"broken settings", [](LauncherView& v) { v.settings_error_text = "bad"; }, false, false, true, false},
        {"finishing self-update", [](LauncherView& v) { v.stage = st::FinishingSelfUpdate{}; }, false, false, true,
         false},
        {"updating launcher", [](LauncherView& v) { v.stage = st::UpdatingLauncher{"3", 3}; }, false, false, true,
         false},
        {"checking", [](LauncherView& v) { v.stage = st::CheckingUpdates{}; }, false, false, true, true},
        {"updating", [](LauncherView& v) { v.stage = st::Updating{}; }, false, false, true, true},
        {"failed", [](LauncherView& v) { v.stage = st::Failed{}; }, true, true, true, true},
        {"no lock", [](LauncherView& v) { v.instance_lock.reset(); }, false, false, true, true},
        {"account request running", [](LauncherView& v) { (void)take_form_for_request(v.account); }, false, false,
         false, true},
        {"signed in", [](LauncherView& v) { v.account.session = SessionSummary{"alice", {}, 0}; }, true, true, false,
         true},
        {"account slot failed",
         [](LauncherView& v) { v.account.slot = client_slot::Failed{"x"}; }, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = make_view();
        c.change(*view);
        EXPECT_EQ(can_start(*view), c.can_start);
        EXPECT_EQ(start_blocked(*view), !c.can_start && !view->settings_error_text);
        EXPECT_FALSE(side_button_enabled(*view, ButtonKind::TopUp));
        EXPECT_EQ(side_button_enabled(*view, ButtonKind::Repair), c.repair);
        EXPECT_EQ(side_button_enabled(*view, ButtonKind::Register), c.registering);
        EXPECT_EQ(side_button_enabled(*view, ButtonKind::Settings), c.settings);
        EXPECT_TRUE(side_button_enabled(*view, ButtonKind::Exit));
    }
}

TEST_F(ViewState, VisualStateOfAButton) {
    auto view = make_view();
    view->hovered_button = ButtonKind::Repair;
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Repair, true), 1);
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Exit, true), 0);
    view->pressed_button = ButtonKind::Repair;
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Repair, true), 2);
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Repair, false), 3);
    view->hovered_button = ButtonKind::Exit;  // pressed on Repair, then moved away
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Repair, true), 0);
    EXPECT_EQ(button_visual_state(*view, ButtonKind::Exit, true), 1);
}

TEST_F(ViewState, OnlyTheExactClassicClientNameCounts) {
    auto view = make_view();
    EXPECT_FALSE(has_client_component(*view));
    for (const auto& [components, expected] : std::vector<std::pair<std::vector<std::string>, bool>>{
             {{"client-unity"}, false}, {{"Client"}, false}, {{"data-shared", "client"}, true}}) {
        view->installed = installed_with(components);
        EXPECT_EQ(has_client_component(*view), expected) << components.back();
    }
}

// The shared handles the view owns are released in their fixed order: the pause flag while the
// channel still receives, then the receiving end, the runtime, the lock guard and the account.
TEST_F(ViewState, ReleasesWhatItOwnsInOrder) {
    std::vector<std::string> released;
    auto view = make_view();
    const UiSender probe = view->sender();
    auto note = [&released, probe](std::string what) {
        released.push_back(what + (probe.send(ev::Paused{}) ? " (receiving)" : ""));
    };
    view->pause_flag = std::shared_ptr<std::atomic<bool>>(new std::atomic<bool>(false), [note](std::atomic<bool>* flag) {
        note("pause_flag");
        delete flag;
    });
    view->runtime = std::shared_ptr<runtime::Runtime>(nullptr, [note](runtime::Runtime*) { note("runtime"); });
    view->instance_lock = std::shared_ptr<InstanceLock>(nullptr, [note](InstanceLock*) { note("instance_lock"); });
    auto client = SiteClient::create("https://site.invalid",
                                     std::shared_ptr<http::Client>(nullptr, [note](http::Client*) { note("account"); }),
                                     std::chrono::seconds(1));
    ASSERT_TRUE(client);
    view->account.slot = client_slot::Busy{std::move(*client)};
    view.reset();
    EXPECT_EQ(released, (std::vector<std::string>{"pause_flag (receiving)", "runtime", "instance_lock", "account"}));
}

TEST_F(ViewState, ProgressFromFourThreadsArrivesAndOutlivingTheViewIsHarmless) {
    auto view = make_view();
    const auto sink = view_progress_sink(view->sender());
    std::vector<std::thread> producers;
    for (std::uint64_t t = 0; t < 4; ++t) {
        producers.emplace_back([&sink, t] {
            for (std::uint64_t i = 1; i <= 50; ++i) sink(UpdateProgress::counted(UpdatePhase::Installing, i, 50 + t));
        });
    }
    for (auto& producer : producers) producer.join();
    std::size_t applied = 0;
    while (view->event_rx.try_receive()) ++applied;
    EXPECT_EQ(applied, 200u);

    const UiSender sender = view->sender();
    view.reset();
    sink(UpdateProgress::checking());  // dropped without a word
    post_progress(sender, UpdateProgress::checking());
    EXPECT_FALSE(sender.send(ev::Paused{}));
}

}  // namespace
}  // namespace launcher_view_test
