// An update whose first mirror accepts connections and never answers, before a healthy mirror on a
// slow line, at the mirror client's own settings (a connect time-out of 10 s, 30 s windows, a
// least average of 16 KiB/s shared by the workers): the release published by the publisher,
// served by nginx through a loopback relay that paces the line. Tens of seconds long: run only with
// ZOKA_DEAD_MIRROR_LONG set (the `long` label).
#include "update/pipeline.hpp"

#include "runtime/runtime.hpp"
#include "support/chunk_fixture.hpp"
#include "support/loopback_relay.hpp"
#include "support/progress_log.hpp"
#include "support/published_mirror.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

template <typename T>
std::string describe(const Result<T>& result) {
    return result ? "success" : core_error_to_string(result.error());
}

class DeadMirrorLong : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZOKA_DEAD_MIRROR_LONG") == nullptr) GTEST_SKIP() << "long: set ZOKA_DEAD_MIRROR_LONG";
        ZOKA_SKIP_WITHOUT(launcher_test::Need::Nginx);
        launcher_test::write_file(source() / "client/game.bin", launcher_test::pseudo_random_bytes(1, 20'000));
        launcher_test::write_file(source() / "client.component.json", R"({"mount_dir": "game/client"})");
        mirror = std::make_unique<launcher_test::PublishedMirror>(temp / "mirror");
    }

    fs::path source() const { return temp / "source"; }

    // Checks the channel and brings the install at `root` to its release, from `mirrors` (none:
    // nginx directly); the time that took.
    Clock::duration update(const fs::path& root, std::optional<std::vector<std::string>> mirrors = std::nullopt) {
        auto settings = mirror->settings(root);
        if (mirrors) settings.mirror_urls = *mirrors;
        settings.download_workers = 4;
        Updater updater = Updater::create(settings, mirror->embedded_root());
        updater.set_client_options(mirror->client_options());
        launcher_test::ProgressLog log;
        const auto start = Clock::now();
        auto release = runtime.block_on(updater.fetch_verified_release(log.sink(), UtcTime::now()));
        EXPECT_TRUE(release) << describe(release);
        if (!release) return Clock::now() - start;
        auto checked = check_installed_game(updater, *release, ClientKind::client, log.sink());
        EXPECT_TRUE(checked) << describe(checked);
        GameRun run{
            .release = std::move(*release),
            .kind = ClientKind::client,
            .repair = false,
            .pause_flag = std::make_shared<std::atomic<bool>>(false),
            .progress = log.sink(),
        };
        auto applied = runtime.block_on(run_game_update(updater, std::move(run)));
        EXPECT_TRUE(applied) << describe(applied);
        return Clock::now() - start;
    }

    launcher_test::TempDir temp;
    std::unique_ptr<launcher_test::PublishedMirror> mirror;
    runtime::Runtime runtime;
};

// Release 2 adds 40 chunks of 16,000 B; the healthy mirror's line gives 48 KiB/s in all, 12 KiB/s
// to each of the 4 workers: less than the whole least average, three times each one's share. The
// dead mirror is met by the check once, and by each worker once at the start of the download: the
// update takes at most the healthy mirror's own time plus one connect time-out and one window.
TEST_F(DeadMirrorLong, ADeadFirstMirrorCostsAtMostOneConnectTimeOut) {
    mirror->publish(source(), 1);
    update(temp / "alone");
    update(temp / "behind-dead");
    for (int i = 0; i < 40; ++i) {
        launcher_test::write_file(source() / fmt::format("client/data/added-{}.pak", i),
                                  launcher_test::pseudo_random_bytes(100 + i, 16'000));
    }
    mirror->publish(source(), 2);

    launcher_test::LoopbackRelay line(mirror->port(), 48 * 1024);
    launcher_test::SilentListener dead;
    const auto alone = update(temp / "alone", std::vector{line.url("")});
    const auto behind_dead = update(temp / "behind-dead", std::vector{dead.url(""), line.url("")});
    const std::string figures =
        fmt::format("{:.1f} s behind the dead mirror ({} connections to it), {:.1f} s on the healthy mirror alone",
                    std::chrono::duration<double>(behind_dead).count(), dead.connections(),
                    std::chrono::duration<double>(alone).count());
    std::printf("%s\n", figures.c_str());
    const auto client = mirror_client_options();
    EXPECT_LE(behind_dead, alone + client.connect_timeout + client.low_speed->window) << figures;
    EXPECT_LE(dead.connections(), 1u + 4u) << figures;
}

}  // namespace
