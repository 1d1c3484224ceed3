// A `LauncherView` built from fake state for the view tests: an install root in a temporary
// folder with its instance lock, the compiled-in trust root, one update address, and seams that
// record every task, game monitor, redraw and window request instead of acting.
#pragma once

#include "account/site_client.hpp"
#include "account/store.hpp"
#include "json/record.hpp"
#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "tasks/update_tasks.hpp"
#include "update/layout.hpp"
#include "view/event_pump.hpp"
#include "view/launcher_view.hpp"
#include "view/operations.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace launcher_view_test {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace launcher_ui;
namespace ev = launcher_ui::ui_event;
namespace st = launcher_ui::launcher_stage;

// What the seams were asked to do, in order.
struct Recorded {
    std::vector<ViewTask> tasks;
    std::vector<GameSession> monitors;
    std::error_code monitor_error;  // what the monitor starter answers
    int notified = 0;
    std::vector<std::string> window;  // "show", "focus-other", "open <url>", "quit"
};

inline ViewSeams recording_seams(const std::shared_ptr<Recorded>& seen) {
    ViewSeams seams;
    seams.spawn_task = [seen](ViewTask task) { seen->tasks.push_back(std::move(task)); };
    seams.start_game_monitor = [seen](GameSession session) {
        seen->monitors.push_back(std::move(session));
        return seen->monitor_error;
    };
    seams.notify = [seen] { ++seen->notified; };
    seams.window.show_launcher_window = [seen] { seen->window.push_back("show"); };
    seams.window.focus_other_launcher_window = [seen] { seen->window.push_back("focus-other"); };
    seams.window.open_url = [seen](const std::string& url) { seen->window.push_back("open " + url); };
    seams.window.quit = [seen] { seen->window.push_back("quit"); };
    return seams;
}

// An installed state listing `components`; no files behind it.
inline ActiveState installed_with(std::vector<std::string> components, std::string display = "1.0") {
    ActiveState state;
    state.channel = "live";
    state.release_version = 1;
    state.display_version = std::move(display);
    state.installed_components = std::move(components);
    return state;
}

class ViewFixture : public ::testing::Test {
public:
    // The fake game client reports what it was given here.
    void SetUp() override { launcher_test::set_environment("FAKE_CLIENT_REPORT", report_path().string()); }
    void TearDown() override { launcher_test::set_environment("FAKE_CLIENT_REPORT", std::nullopt); }

    fs::path root() const { return temp / "install"; }
    fs::path report_path() const { return temp / "client-report.txt"; }

    // The installed classic client that a launch plan accepts: component "client" in "game",
    // whose executable is the fake game client.
    ActiveState startable_client() {
        fs::create_directories(root() / "game");
        fs::copy_file(ZOKA_FAKE_GAME_CLIENT, root() / "game" / "client.exe", fs::copy_options::overwrite_existing);
        ActiveState state = installed_with({"client"}, "1.2");
        ComponentSpec spec;
        spec.mount_dir = "game";
        spec.launch.emplace();
        spec.launch->exe = "client.exe";
        state.manifest.display_version = "1.2";
        state.manifest.components = {{"client", spec}};
        return state;
    }

    void write_active_state(const ActiveState& state) {
        launcher_test::write_file(active_state_path(root()), json::to_pretty_json(state));
    }

    static AccountCard failed_card(std::string message) {
        AccountCard card;
        card.slot = client_slot::Failed{std::move(message)};
        return card;
    }

    static LaunchTicket ticket_for(std::string account) {
        LaunchTicket ticket{std::move(account), SecretBytes(16), SecretBytes(32)};
        for (std::size_t i = 0; i < 16; ++i) ticket.ticket_id[i] = static_cast<std::uint8_t>(i + 1);
        return ticket;
    }

    // One client for all the views of the test program: its address is never contacted, and
    // building a client parses the built-in authorities, under the sanitizers the costliest part
    // of making a view.
    static SiteClient site_client() {
        static const auto client = SiteClient::create("https://site.invalid");
        EXPECT_TRUE(client);
        return *client;
    }

    AccountStore fresh_store() {
        auto store = AccountStore::load(root());
        EXPECT_TRUE(store) << (store ? "" : store.error().debug());
        return std::move(*store);
    }

    // A Ready slot; signed in as "alice" when asked (the card's view of it: the store stays
    // signed out, which only matters once a result hands it back).
    AccountCard ready_card(bool signed_in) {
        AccountCard card;
        card.slot = client_slot::Ready{site_client(), fresh_store()};
        if (signed_in) card.session = SessionSummary{"alice", std::nullopt, 1900000000};
        return card;
    }

    std::shared_ptr<InstanceLock> take_lock() {
        if (!lock) {
            auto taken = InstanceLock::try_acquire(root());
            EXPECT_TRUE(taken);
            lock = std::make_shared<InstanceLock>(std::move(*taken));
        }
        return lock;
    }

    // Settings with the install root and one update address, the compiled-in root, the lock,
    // a signed-out Ready card and the recording seams.
    LauncherViewInit init() {
        LauncherViewInit in;
        in.settings = LauncherSettings::defaults();
        in.settings.install_root = root();
        in.settings.channel = "live";
        in.settings.mirror_urls = {"https://mirror.invalid"};
        in.settings_path = temp / "launcher.toml";
        in.embedded_root = embedded_root_metadata();
        in.instance_lock = take_lock();
        in.relaunch_args = {"--config", "x.toml"};
        in.account = ready_card(false);
        in.site_url = "https://site.invalid";
        in.seams = recording_seams(seen);
        return in;
    }

    std::unique_ptr<LauncherView> make_view(LauncherViewInit in) { return std::make_unique<LauncherView>(std::move(in)); }
    std::unique_ptr<LauncherView> make_view() { return make_view(init()); }

    // Sends the events and runs one tick.
    template <class... E>
    PumpTick deliver(LauncherView& view, E&&... events) {
        (view.event_tx.send(UiEvent(std::forward<E>(events))), ...);
        return pump_tick(view);
    }

    // Runs the recovery tasks the view started, each as the runtime would, and applies their
    // outcomes through the pump (an outcome may start another); the other tasks stay recorded.
    // Returns how many ran.
    std::size_t finish_recoveries(LauncherView& view) {
        std::size_t ran = 0;
        for (;;) {
            std::vector<RecoveryInput> pending;
            for (auto it = seen->tasks.begin(); it != seen->tasks.end();) {
                if (auto* recovery = std::get_if<view_task::Recovery>(&*it)) {
                    pending.push_back(std::move(recovery->input));
                    it = seen->tasks.erase(it);
                } else {
                    ++it;
                }
            }
            if (pending.empty()) return ran;
            for (const auto& input : pending) input.sender.send(recovered_event(input));
            ran += pending.size();
            pump_tick(view);
        }
    }

    template <class T>
    T* task_at(std::size_t i) {
        if (i >= seen->tasks.size()) return nullptr;
        return std::get_if<T>(&seen->tasks[i]);
    }

    launcher_test::TempDir temp;
    platform::ScopedSealKeyLocation seal_key{temp / "seal.key"};
    std::shared_ptr<Recorded> seen = std::make_shared<Recorded>();
    std::shared_ptr<InstanceLock> lock;
};

}  // namespace launcher_view_test
