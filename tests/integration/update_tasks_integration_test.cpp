// The update check and update tasks end to end: releases made by the publisher, served by nginx
// over TLS with the test CA, fetched by the real mirror client, installed under a temporary root.
#include "tasks/update_tasks.hpp"

#include "publisher/key_set.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "runtime/runtime.hpp"
#include "support/chunk_fixture.hpp"
#include "support/nginx_mirror.hpp"
#include "support/signing.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using launcher_ui::UiEvent;
namespace ev = launcher_ui::ui_event;

void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every regular file below `folder`, by '/'-separated relative path.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) out[fs::relative(entry.path(), folder).generic_string()] = slurp(entry.path());
    }
    return out;
}

std::string describe(const UiEvent& event) {
    if (const auto* failed = std::get_if<ev::Failed>(&event)) return "Failed: " + failed->details;
    return "event " + std::to_string(event.index());
}

asio::awaitable<int> to_value(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return 0;
}

class UpdateTasksEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        auto generated = launcher_publisher::KeySet::generate(1, 1);
        ASSERT_TRUE(generated);
        keys = *generated;
        auto root = launcher_publisher::write_first_root(mirror_dir(), keys, UtcTime::from_unix(now().unix_seconds() + 30 * 86400, 0));
        ASSERT_TRUE(root);
        embedded_root = *root;

        put(source() / "client" / "game.bin", launcher_test::pseudo_random_bytes(1, 40'000));
        put(source() / "client" / "config" / "client.ini", "fullscreen=1\n");
        put(source() / "client.component.json",
            R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": [], "data_mount_component": "data-shared"}})");
        put(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(2, 200'000));
        put(source() / "data-shared" / "packs" / "old.pak", launcher_test::pseudo_random_bytes(3, 30'000));
        mirror = std::make_unique<launcher_test::NginxMirror>(mirror_dir());
    }

    static UtcTime now() { return UtcTime::now(); }
    fs::path mirror_dir() const { return temp / "mirror"; }
    fs::path source() const { return temp / "source"; }
    fs::path root() const { return temp / "install"; }

    void publish(std::uint64_t version, std::optional<launcher_publisher::LauncherInput> launcher = std::nullopt,
                 std::optional<UtcTime> timestamp_expires = std::nullopt) {
        launcher_publisher::ReleaseOptions options;
        options.mirror = mirror_dir();
        options.source = source();
        options.channel = "live";
        options.version = version;
        options.now = now();
        options.timestamp_expires = timestamp_expires;
        options.launcher = std::move(launcher);
        options.jobs = 2;
        auto published = launcher_publisher::publish_release(options, keys);
        ASSERT_TRUE(published) << core_error_to_string(published.error());
    }

    launcher_ui::UpdateTaskContext context() {
        auto settings = LauncherSettings::defaults();
        settings.install_root = root();
        settings.channel = "live";
        settings.mirror_urls = {mirror->base_url()};
        settings.reserve_free_bytes = 0;
        settings.max_chunk_retries = 1;
        auto options = mirror_client_options();
        options.extra_ca_pem = mirror->ca_pem();
        return launcher_ui::UpdateTaskContext{
            .settings = settings,
            .embedded_root = embedded_root,
            .progress = launcher_ui::view_progress_sink(channel.first),
            .lock = nullptr,
            .kind = ClientKind::client,
            .sender = channel.first,
            .client_options = options,
            .disk_space = nullptr,
        };
    }

    launcher_ui::UpdateCheckInput check_input() {
        launcher_ui::UpdateCheckInput in;
        in.context = context();
        in.current_exe = [] { return std::optional<fs::path>(); };
        return in;
    }

    launcher_ui::UpdateGameInput game_input(std::optional<VerifiedRelease> release, bool repair = false) {
        launcher_ui::UpdateGameInput in;
        in.context = context();
        in.release = std::move(release);
        in.pause_flag = std::make_shared<std::atomic<bool>>(false);
        in.repair = repair;
        return in;
    }

    std::vector<UiEvent> run_check(launcher_ui::UpdateCheckInput in) {
        runtime.block_on(to_value(launcher_ui::update_check_task(std::move(in))));
        return channel.second.drain();
    }
    std::vector<UiEvent> run_game(launcher_ui::UpdateGameInput in) {
        runtime.block_on(to_value(launcher_ui::update_game_task(std::move(in))));
        return channel.second.drain();
    }

    // The events that are not progress, in order; checks that no progress follows them.
    // The pointers point into `events`, so a temporary list is refused.
    static std::vector<const UiEvent*> outcome(std::vector<UiEvent>&&) = delete;
    static std::vector<const UiEvent*> outcome(const std::vector<UiEvent>& events) {
        std::vector<const UiEvent*> out;
        for (const auto& event : events) {
            if (event.index() == 0) {
                // The launcher's own update may be followed by the game check's progress.
                EXPECT_TRUE(out.empty() || std::holds_alternative<ev::LauncherUpdating>(*out.back()) ||
                            std::holds_alternative<ev::ContinueWithCurrentLauncher>(*out.back()))
                    << "progress after " << describe(*out.back());
            } else {
                out.push_back(&event);
            }
        }
        return out;
    }

    static std::uint64_t download_total(const std::vector<UiEvent>& events) {
        std::uint64_t total = 0;
        for (const auto& event : events) {
            if (const auto* p = std::get_if<ev::Progress>(&event); p && p->progress.phase == UpdatePhase::Downloading) {
                total = p->progress.total;
            }
        }
        return total;
    }

    // Runs a check, then the update with its release; returns the check result's release.
    VerifiedRelease check_and_update() {
        auto checked = run_check(check_input());
        const auto final_check = outcome(checked);
        EXPECT_EQ(final_check.size(), 1u);
        const auto* result = std::get_if<ev::UpdateCheckResult>(final_check.back());
        EXPECT_TRUE(result) << describe(*final_check.back());
        if (!result) return {};
        VerifiedRelease release = *result->release;
        auto applied = run_game(game_input(release));
        const auto final_game = outcome(applied);
        EXPECT_EQ(final_game.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<ev::UpdateApplied>(*final_game.back())) << describe(*final_game.back());
        return release;
    }

    std::map<std::string, std::string> expected_install() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : tree_of(source() / "client")) out["game/client/" + rel] = bytes;
        for (const auto& [rel, bytes] : tree_of(source() / "data-shared")) out["data-shared/" + rel] = bytes;
        return out;
    }

    std::map<std::string, std::string> installed_files() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : tree_of(root())) {
            if (!rel.starts_with("state/") && !rel.starts_with("staging/")) out[rel] = bytes;
        }
        return out;
    }

    launcher_test::TempDir temp;
    launcher_publisher::KeySet keys;
    SignedEnvelope embedded_root;
    std::unique_ptr<launcher_test::NginxMirror> mirror;
    std::pair<launcher_ui::UiSender, launcher_ui::UiReceiver> channel = launcher_ui::make_channel<UiEvent>();
    runtime::Runtime runtime;
};

TEST_F(UpdateTasksEndToEnd, InstallsThenUpdatesReusingChunksAndDeletingADroppedFile) {
    publish(1);
    const auto first = run_check(check_input());
    const auto first_outcome = outcome(first);
    ASSERT_EQ(first_outcome.size(), 1u);
    const auto* result = std::get_if<ev::UpdateCheckResult>(first_outcome[0]);
    ASSERT_TRUE(result) << describe(*first_outcome[0]);
    EXPECT_FALSE(result->installed);
    EXPECT_TRUE(result->plan->has_work());
    const std::uint64_t fresh_bytes = result->plan->download_bytes;
    EXPECT_EQ(std::get<ev::Progress>(first.front()).progress.phase, UpdatePhase::Checking);

    const auto installed = run_game(game_input(*result->release));
    const auto installed_outcome = outcome(installed);
    ASSERT_EQ(installed_outcome.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<ev::UpdateApplied>(*installed_outcome[0])) << describe(*installed_outcome[0]);
    EXPECT_EQ(download_total(installed), fresh_bytes);
    EXPECT_EQ(installed_files(), expected_install());

    // Release 2 drops a pack and changes the end of another: most chunks come from the install.
    fs::remove(source() / "data-shared" / "packs" / "old.pak");
    auto world = slurp(source() / "data-shared" / "packs" / "world.pak");
    put(source() / "data-shared" / "packs" / "world.pak", world.substr(0, 180'000) + launcher_test::pseudo_random_bytes(9, 20'000));
    publish(2);
    check_and_update();
    EXPECT_EQ(installed_files(), expected_install());
    EXPECT_FALSE(fs::exists(root() / "data-shared" / "packs" / "old.pak"));

    // Now current: the check stores the trust state and reports no work.
    const auto again_events = run_check(check_input());
    const auto again = outcome(again_events);
    ASSERT_EQ(again.size(), 1u);
    const auto* current = std::get_if<ev::UpdateCheckResult>(again[0]);
    ASSERT_TRUE(current);
    EXPECT_FALSE(current->plan->has_work());
    ASSERT_TRUE(current->installed);
    EXPECT_EQ(current->installed->manifest.version, 2u);
}

TEST_F(UpdateTasksEndToEnd, RepairFetchesTheReleaseAgainAndRestoresADamagedFile) {
    publish(1);
    check_and_update();
    put(root() / "data-shared" / "packs" / "world.pak", "damaged");

    const auto events = run_game(game_input(std::nullopt, true));
    const auto final_events = outcome(events);
    ASSERT_EQ(final_events.size(), 1u);
    const auto* applied = std::get_if<ev::UpdateApplied>(final_events[0]);
    ASSERT_TRUE(applied) << describe(*final_events[0]);
    EXPECT_TRUE(applied->repair);
    EXPECT_EQ(std::get<ev::Progress>(events.front()).progress.phase, UpdatePhase::Checking);
    EXPECT_EQ(installed_files(), expected_install());
}

TEST_F(UpdateTasksEndToEnd, PauseDuringTheDownloadThenResumeFetchesOnlyWhatIsMissing) {
    publish(1);
    const auto checked_events = run_check(check_input());
    auto checked = outcome(checked_events);
    ASSERT_EQ(checked.size(), 1u);
    const VerifiedRelease release = *std::get<ev::UpdateCheckResult>(*checked[0]).release;

    auto paused_run = game_input(release);
    paused_run.context.settings.download_workers = 1;
    auto flag = paused_run.pause_flag;
    auto forward = paused_run.context.progress;
    std::atomic<int> reports{0};
    paused_run.context.progress = [flag, forward, &reports](const UpdateProgress& report) {
        // The pause button, pressed after the second chunk arrived.
        if (report.phase == UpdatePhase::Downloading && ++reports == 2) flag->store(true);
        forward(report);
    };
    const auto first = run_game(std::move(paused_run));
    const auto first_outcome = outcome(first);
    ASSERT_EQ(first_outcome.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Paused>(*first_outcome[0])) << describe(*first_outcome[0]);
    const std::uint64_t full = download_total(first);
    EXPECT_FALSE(fs::exists(root() / "game"));

    const auto resumed = run_game(game_input(release));
    const auto resumed_outcome = outcome(resumed);
    ASSERT_EQ(resumed_outcome.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::UpdateApplied>(*resumed_outcome[0])) << describe(*resumed_outcome[0]);
    EXPECT_GT(download_total(resumed), 0u);
    EXPECT_LT(download_total(resumed), full);
    EXPECT_EQ(installed_files(), expected_install());
}

TEST_F(UpdateTasksEndToEnd, HostileMirrorsAreRefusedWithTheirCategoryAndNothingInstalled) {
    struct Case {
        const char* name;
        std::function<void(UpdateTasksEndToEnd&)> spoil;
        std::uint8_t category;
        bool fails_at_check;
    };
    const std::vector<Case> cases{
        {"tampered chunk",
         [](UpdateTasksEndToEnd& t) {
             for (const auto& entry : fs::recursive_directory_iterator(t.mirror_dir() / "chunks")) {
                 if (entry.is_regular_file() && entry.file_size() > 1000) {
                     auto bytes = slurp(entry.path());
                     bytes[bytes.size() / 2] ^= 0x5a;
                     put(entry.path(), bytes);
                 }
             }
         },
         4, false},
        {"stale timestamp",
         [](UpdateTasksEndToEnd& t) { t.publish(2, std::nullopt, UtcTime::from_unix(now().unix_seconds() - 3600, 0)); },
         6, true},
        {"oversized snapshot",
         [](UpdateTasksEndToEnd& t) {
             t.publish(3);  // a fresh timestamp, so the snapshot is the first thing wrong
             put(launcher_publisher::snapshot_file(t.mirror_dir(), "live"), std::string(2u << 20, ' '));
         },
         5, true},
    };
    publish(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(*this);
        const auto checked_events = run_check(check_input());
        const auto checked = outcome(checked_events);
        ASSERT_EQ(checked.size(), 1u);
        const UiEvent* last = checked[0];
        std::vector<UiEvent> game_events;
        if (!c.fails_at_check) {
            const auto* result = std::get_if<ev::UpdateCheckResult>(last);
            ASSERT_TRUE(result) << describe(*last);
            game_events = run_game(game_input(*result->release));
            const auto game = outcome(game_events);
            ASSERT_EQ(game.size(), 1u);
            last = game[0];
        }
        const auto* failed = std::get_if<ev::Failed>(last);
        ASSERT_TRUE(failed) << describe(*last);
        EXPECT_EQ(failed->category, c.category) << failed->details;
        EXPECT_FALSE(failed->message.empty());
        EXPECT_TRUE(installed_files().empty());
        // Only the mirror, its source and the install root were ever written.
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == "mirror" || name == "source" || name == "install") << name;
        }
    }
}

class SelfUpdateEndToEnd : public UpdateTasksEndToEnd {
protected:
    fs::path bin() const { return temp / "bin"; }
    fs::path exe() const { return bin() / "zoka-launcher.exe"; }

    launcher_ui::UpdateCheckInput self_update_input(const std::string& modes) {
        put(exe(), "the running launcher, version 2");
        put(bin() / "fake_launcher.mode", modes);
        auto in = check_input();
        in.current_exe = [path = exe()] { return std::optional<fs::path>(path); };
        return in;
    }
};

TEST_F(SelfUpdateEndToEnd, ANewerLauncherIsInstalledAndStarted) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const auto events_events = run_check(self_update_input("version=3\n"));
    const auto events = outcome(events_events);
    ASSERT_EQ(events.size(), 2u) << describe(*events.back());
    const auto* updating = std::get_if<ev::LauncherUpdating>(events[0]);
    ASSERT_TRUE(updating);
    EXPECT_EQ(updating->display_version, "3.0");
    EXPECT_EQ(updating->version, 3u);
    EXPECT_TRUE(std::holds_alternative<ev::NewLauncherStarted>(*events[1]));
    EXPECT_EQ(slurp(exe()), slurp(ZOKA_FAKE_LAUNCHER));
    EXPECT_FALSE(fs::exists(self_update_staging_dir(root())));
}

TEST_F(SelfUpdateEndToEnd, AFailingSelfTestContinuesWithTheCurrentLauncherAndChecksTheGame) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const auto events_events = run_check(self_update_input("version=3\nself_test=fail-silent\n"));
    const auto events = outcome(events_events);
    ASSERT_EQ(events.size(), 3u) << describe(*events.back());
    EXPECT_TRUE(std::holds_alternative<ev::LauncherUpdating>(*events[0]));
    const auto* kept = std::get_if<ev::ContinueWithCurrentLauncher>(events[1]);
    ASSERT_TRUE(kept) << describe(*events[1]);
    EXPECT_EQ(kept->version, 3u);
    EXPECT_TRUE(kept->message.starts_with("Chưa cập nhật được trình khởi chạy lên bản 3.0 (vẫn dùng bản cũ): "))
        << kept->message;
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(*events[2])) << describe(*events[2]);
    EXPECT_EQ(slurp(exe()), "the running launcher, version 2");

    // The view passes the failed version back: no second attempt at the same launcher.
    auto again = self_update_input("version=3\n");
    again.failed_self_update_version = 3;
    const auto second_events = run_check(std::move(again));
    const auto second = outcome(second_events);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(*second[0])) << describe(*second[0]);
    // Nor when this launcher was itself started by a self-update to that version.
    auto installed = self_update_input("version=3\n");
    installed.installed_self_update_version = 3;
    const auto third_events = run_check(std::move(installed));
    const auto third = outcome(third_events);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::UpdateCheckResult>(*third[0]));
}

TEST_F(SelfUpdateEndToEnd, ALinkAtAFolderOfTheLauncherEndsBothTasksBeforeAnyDownload) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const fs::path outside = temp / "outside";
    for (const char* folder :
         {"state", "state/backup", "staging", "staging/chunks", "staging/self-update", "staging/self-update/chunks"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(root());
        fs::create_directories(outside);
        fs::create_directories((root() / folder).parent_path());
        launcher_test::create_folder_link(outside, root() / folder);

        // The launcher's own update fails at once; the game check still reports.
        const auto checked_events = run_check(self_update_input("version=3\n"));
        const auto checked = outcome(checked_events);
        ASSERT_EQ(checked.size(), 3u) << describe(*checked.back());
        EXPECT_TRUE(std::holds_alternative<ev::ContinueWithCurrentLauncher>(*checked[1])) << describe(*checked[1]);
        const auto* result = std::get_if<ev::UpdateCheckResult>(checked[2]);
        ASSERT_TRUE(result) << describe(*checked[2]);
        EXPECT_EQ(slurp(exe()), "the running launcher, version 2");

        const auto game_events = run_game(game_input(*result->release));
        const auto game = outcome(game_events);
        ASSERT_EQ(game.size(), 1u);
        const auto* failed = std::get_if<ev::Failed>(game[0]);
        ASSERT_TRUE(failed) << describe(*game[0]);
        EXPECT_NE(failed->details.find("escapes root"), std::string::npos) << failed->details;
        EXPECT_EQ(download_total(game_events), 0u);

        // Nothing was written through the link, and no chunk was fetched at all.
        EXPECT_TRUE(fs::is_empty(outside));
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            EXPECT_FALSE(entry.path().extension() == ".chk" || entry.path().extension() == ".part") << entry.path();
        }
        EXPECT_TRUE(installed_files().empty());
    }
}

}  // namespace
