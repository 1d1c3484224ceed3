// The update pipeline end to end: releases made by the publisher, served by nginx over TLS with
// the test CA, fetched by the real mirror client, checked, installed, updated and repaired under
// a temporary root; and the launcher's own update fetched from the same mirror.
#include "update/pipeline.hpp"
#include "update/self_update_fetch.hpp"

#include "publisher/mirror_layout.hpp"
#include "runtime/runtime.hpp"
#include "support/chunk_fixture.hpp"
#include "support/ends_within.hpp"
#include "support/progress_log.hpp"
#include "support/published_mirror.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "platform/test_hooks.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;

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

// Swaps a launcher folder for a link to a copy of it outside the root at a chosen moment of a
// run: the `nth` guarded file call for which `pick` names a folder (root-relative, '/'-separated).
// Held folders cannot be moved away where the system forbids it (Windows): then nothing swaps.
class FolderSwap {
public:
    using Pick = std::function<std::optional<std::string>(const std::string& call)>;
    FolderSwap(fs::path root, fs::path scratch, Pick pick, int nth)
        : root_(std::move(root)), scratch_(std::move(scratch)), pick_(std::move(pick)), nth_(nth),
          hook_([this](const fs::path& call) { on_call(call); }) {}

    bool swapped() const { return !folder_.empty(); }
    fs::path outside() const { return scratch_ / "outside"; }
    const std::map<std::string, std::string>& outside_after_swap() const { return outside_; }

    // Puts the real folder back in place of the link.
    void undo() {
        if (!swapped()) return;
        fs::remove(root_ / folder_);
        fs::rename(scratch_ / "aside", root_ / folder_);
    }

private:
    void on_call(const fs::path& call) {
        std::lock_guard lock(mutex_);
        if (swapped() || refused_) return;
        const auto folder = pick_(call.lexically_relative(root_).generic_string());
        if (!folder || ++seen_ < nth_) return;
        std::error_code error;
        fs::rename(root_ / *folder, scratch_ / "aside", error);
        if (error) {
            refused_ = true;
            return;
        }
        fs::copy(scratch_ / "aside", outside(), fs::copy_options::recursive);
        launcher_test::create_folder_link(outside(), root_ / *folder);
        folder_ = *folder;
        outside_ = tree_of(outside());
    }

    fs::path root_;
    fs::path scratch_;
    Pick pick_;
    int nth_;
    std::mutex mutex_;
    int seen_ = 0;
    bool refused_ = false;
    std::string folder_;
    std::map<std::string, std::string> outside_;
    platform::ScopedGuardedCallHook hook_;
};

template <typename T>
std::string describe(const Result<T>& result) {
    return result ? "success" : core_error_to_string(result.error());
}

using launcher_test::saw_phase;

std::uint64_t download_total(const std::vector<UpdateProgress>& reports) {
    std::uint64_t total = 0;
    for (const auto& report : reports) {
        if (report.phase == UpdatePhase::Downloading) total = report.total;
    }
    return total;
}

class PipelineEndToEnd : public ::testing::Test {
public:
    void SetUp() override {
        ZOKA_SKIP_WITHOUT(launcher_test::Need::Nginx);
        put(source() / "client" / "game.bin", launcher_test::pseudo_random_bytes(1, 40'000));
        put(source() / "client" / "config" / "client.ini", "fullscreen=1\n");
        put(source() / "client.component.json",
            R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": [], "data_mount_component": "data-shared"}})");
        put(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(2, 200'000));
        put(source() / "data-shared" / "packs" / "old.pak", launcher_test::pseudo_random_bytes(3, 30'000));
        mirror = std::make_unique<launcher_test::PublishedMirror>(temp / "mirror");
    }

    static UtcTime now() { return UtcTime::now(); }
    fs::path source() const { return temp / "source"; }
    fs::path root() const { return temp / "install"; }

    void publish(std::uint64_t version, std::optional<launcher_publisher::LauncherInput> launcher = std::nullopt,
                 std::optional<UtcTime> timestamp_expires = std::nullopt) {
        mirror->publish(source(), version, std::move(launcher), timestamp_expires);
    }

    Updater updater() const {
        Updater updater = Updater::create(mirror->settings(root()), mirror->embedded_root());
        updater.set_client_options(mirror->client_options());
        return updater;
    }

    Result<VerifiedRelease> fetch(launcher_test::ProgressLog& log) {
        const Updater u = updater();
        return runtime.block_on(u.fetch_verified_release(log.sink(), now()));
    }

    Result<GameCheck> check(const VerifiedRelease& release, launcher_test::ProgressLog& log) {
        return check_installed_game(updater(), release, ClientKind::client, log.sink());
    }

    Result<ActiveState> run(GameRun game_run) {
        const Updater u = updater();
        return runtime.block_on(run_game_update(u, std::move(game_run)));
    }

    static GameRun run_of(std::optional<VerifiedRelease> release, launcher_test::ProgressLog& log, bool repair = false) {
        return GameRun{
            .release = std::move(release),
            .kind = ClientKind::client,
            .repair = repair,
            .pause_flag = std::make_shared<std::atomic<bool>>(false),
            .progress = log.sink(),
        };
    }

    // Fetches and checks, then runs the update with the checked release; returns that release.
    VerifiedRelease check_and_update() {
        launcher_test::ProgressLog log;
        auto release = fetch(log);
        EXPECT_TRUE(release) << describe(release);
        if (!release) return {};
        auto checked = check(*release, log);
        EXPECT_TRUE(checked) << describe(checked);
        auto applied = run(run_of(*release, log));
        EXPECT_TRUE(applied) << describe(applied);
        return *release;
    }

    std::map<std::string, std::string> expected_install() const {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : tree_of(source() / "client")) out["game/client/" + rel] = bytes;
        for (const auto& [rel, bytes] : tree_of(source() / "data-shared")) out["data-shared/" + rel] = bytes;
        return out;
    }

    std::map<std::string, std::string> installed_files() const {
        std::map<std::string, std::string> out;
        if (!fs::exists(root())) return out;
        for (const auto& [rel, bytes] : tree_of(root())) {
            if (!rel.starts_with("state/") && !rel.starts_with("staging/")) out[rel] = bytes;
        }
        return out;
    }

    launcher_test::TempDir temp;
    std::unique_ptr<launcher_test::PublishedMirror> mirror;
    runtime::Runtime runtime;
};

TEST_F(PipelineEndToEnd, InstallsThenUpdatesReusingChunksAndDeletingADroppedFile) {
    publish(1);
    launcher_test::ProgressLog first_log;
    auto release = fetch(first_log);
    ASSERT_TRUE(release) << describe(release);
    auto first = check(*release, first_log);
    ASSERT_TRUE(first) << describe(first);
    EXPECT_FALSE(first->installed);
    EXPECT_TRUE(first->plan.has_work());
    const std::uint64_t fresh_bytes = first->plan.download_bytes;
    EXPECT_EQ(first_log.reports().front().phase, UpdatePhase::Checking);

    launcher_test::ProgressLog install_log;
    auto installed = run(run_of(*release, install_log));
    ASSERT_TRUE(installed) << describe(installed);
    EXPECT_EQ(download_total(install_log.reports()), fresh_bytes);
    EXPECT_FALSE(saw_phase(install_log.reports(), UpdatePhase::Checking));  // the checked release was reused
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
    launcher_test::ProgressLog again_log;
    auto latest = fetch(again_log);
    ASSERT_TRUE(latest) << describe(latest);
    auto again = check(*latest, again_log);
    ASSERT_TRUE(again) << describe(again);
    EXPECT_FALSE(again->plan.has_work());
    ASSERT_TRUE(again->installed);
    EXPECT_EQ(again->installed->manifest.version, 2u);
    auto stored = updater().load_trust_state();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, latest->trust_state);
}

TEST_F(PipelineEndToEnd, RepairFetchesTheReleaseAgainAndRestoresADamagedFile) {
    publish(1);
    check_and_update();
    put(root() / "data-shared" / "packs" / "world.pak", "damaged");

    launcher_test::ProgressLog log;
    auto repaired = run(run_of(std::nullopt, log, true));
    ASSERT_TRUE(repaired) << describe(repaired);
    EXPECT_EQ(log.reports().front().phase, UpdatePhase::Checking);
    EXPECT_EQ(installed_files(), expected_install());
}

// The download reports of a run: done bytes never go back, and the total never changes.
void expect_steady_download(const std::vector<UpdateProgress>& reports) {
    std::optional<UpdateProgress> last;
    for (const auto& report : reports) {
        if (report.phase != UpdatePhase::Downloading) continue;
        if (last) {
            EXPECT_GE(report.done, last->done);
            EXPECT_EQ(report.total, last->total);
        }
        last = report;
    }
}

std::vector<UpdateProgress> downloading(const std::vector<UpdateProgress>& reports) {
    std::vector<UpdateProgress> out;
    for (const auto& report : reports) {
        if (report.phase == UpdatePhase::Downloading) out.push_back(report);
    }
    return out;
}

// The resumed run fetches only what is missing, yet its figures go on from where the paused
// run stopped: the stored bytes count as done from its first report, the total stays the
// release's download size.
TEST_F(PipelineEndToEnd, PauseDuringTheDownloadThenResumeFetchesOnlyWhatIsMissing) {
    publish(1);
    launcher_test::ProgressLog check_log;
    auto release = fetch(check_log);
    ASSERT_TRUE(release) << describe(release);

    Updater one_worker = updater();
    {
        auto settings = one_worker.settings();
        settings.download_workers = 1;
        one_worker = Updater::create(settings, mirror->embedded_root());
        one_worker.set_client_options(mirror->client_options());
    }
    launcher_test::ProgressLog paused_log;
    GameRun paused_run = run_of(*release, paused_log);
    auto flag = paused_run.pause_flag;
    auto forward = paused_run.progress;
    std::atomic<int> reports{0};
    paused_run.progress = [flag, forward, &reports](const UpdateProgress& report) {
        // The pause button, pressed after the second chunk arrived.
        if (report.phase == UpdatePhase::Downloading && ++reports == 2) flag->store(true);
        forward(report);
    };
    auto paused = runtime.block_on(run_game_update(one_worker, std::move(paused_run)));
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<CoreError::DownloadCancelled>()) << describe(paused);
    const auto before = downloading(paused_log.reports());
    ASSERT_FALSE(before.empty());
    expect_steady_download(before);
    EXPECT_FALSE(fs::exists(root() / "game"));

    launcher_test::ProgressLog resumed_log;
    auto resumed = run(run_of(*release, resumed_log));
    ASSERT_TRUE(resumed) << describe(resumed);
    const auto after = downloading(resumed_log.reports());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().total, before.back().total);
    EXPECT_GE(after.front().done, before.back().done);
    EXPECT_EQ(after.back().done, after.back().total);
    expect_steady_download(after);
    // Only the missing chunks were fetched again.
    EXPECT_EQ(after.back().items_total, before.back().items_total - before.back().items_done);
    EXPECT_EQ(installed_files(), expected_install());
}

TEST_F(PipelineEndToEnd, ALauncherFolderSwappedForALinkDuringAnUpdateIsNeverFollowed) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    using Pick = FolderSwap::Pick;
    const auto under = [](std::string prefix, std::string folder) -> Pick {
        return [=](const std::string& call) -> std::optional<std::string> {
            if (call.starts_with(prefix)) return folder;
            return std::nullopt;
        };
    };
    const auto naming = [](std::string name, std::string folder) -> Pick {
        return [=](const std::string& call) -> std::optional<std::string> {
            if (call.find(name) != std::string::npos) return folder;
            return std::nullopt;
        };
    };
    // The transaction's own folder, staging/<txn id>, once assembly writes in it.
    const Pick txn_staging = [](const std::string& call) -> std::optional<std::string> {
        if (!call.starts_with("staging/txn-") || call.find("/files/") == std::string::npos) return std::nullopt;
        return call.substr(0, call.find('/', std::string("staging/").size()));
    };
    // `pick`, once the run has written active.json (the commit): the clean-up that follows.
    const auto after_commit = [](Pick pick) -> Pick {
        auto committed = std::make_shared<bool>(false);
        return [=](const std::string& call) -> std::optional<std::string> {
            if (call.find("active.json") != std::string::npos) *committed = true;
            return *committed && call.find("active.json") == std::string::npos ? pick(call) : std::nullopt;
        };
    };
    struct Row {
        const char* moment;
        Pick pick;
        int nth;
    };
    const std::vector<Row> rows = {
        {"staging/chunks before the second chunk write", naming(".part", "staging/chunks"), 2},
        {"staging before the download journal's line", naming("journal.jsonl", "staging"), 1},
        {"the transaction's staging before the second assembled file", txn_staging, 2},
        {"state/backup before the first backup", under("state/backup/txn-", "state/backup"), 1},
        {"state/backup between backups and moves", under("state/backup/txn-", "state/backup"), 3},
        {"state before the transaction journal", naming("transaction.json", "state"), 1},
        {"state before active.json", naming("active.json", "state"), 1},
        {"state/backup before its clean-up", after_commit(under("state/backup/", "state/backup")), 1},
        {"state before the journal's removal", after_commit(naming("transaction.json", "state")), 1},
        {"staging before its clean-up", after_commit(under("staging/", "staging")), 1},
    };
    std::uint64_t version = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        fs::remove_all(root());
        fs::remove_all(temp / "swap");
        fs::create_directories(temp / "swap");
        put(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(2, 200'000));
        put(source() / "data-shared" / "packs" / "old.pak", launcher_test::pseudo_random_bytes(3, 30'000));
        publish(++version);
        check_and_update();
        // The next release changes both packs throughout: several chunks to fetch, files to back up.
        put(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(12, 200'000));
        put(source() / "data-shared" / "packs" / "old.pak", launcher_test::pseudo_random_bytes(13, 30'000));
        publish(++version);

        launcher_test::ProgressLog log;
        auto release = fetch(log);
        ASSERT_TRUE(release) << describe(release);
        Result<ActiveState> applied = fail(CoreError::NoMirrors{});
        {
            FolderSwap swap(root(), temp / "swap", row.pick, row.nth);
            applied = run(run_of(*release, log));
#ifndef _WIN32
            ASSERT_TRUE(swap.swapped()) << "the moment never came";
#endif
            if (swap.swapped()) {
                // Once files moved, the apply reports the refusal inside its rollback or
                // finalizing error, keeping the journal for the next start.
                if (!applied) {
                    EXPECT_NE(describe(applied).find("escapes root"), std::string::npos) << describe(applied);
                }
                EXPECT_EQ(tree_of(swap.outside()), swap.outside_after_swap());
                swap.undo();
            } else {
                EXPECT_TRUE(applied) << describe(applied);
            }
        }
        // With the folder back, the next run finishes the update (recovering first if need be).
        if (!applied) {
            auto again = run(run_of(*release, log));
            ASSERT_TRUE(again) << describe(again);
        }
        EXPECT_EQ(installed_files(), expected_install());
    }
}

// A state file the check reads, replaced by anyone who may write in the state folder with a FIFO
// that nobody writes to, or with a link to a file elsewhere: the check is never held up, and what
// a link leads to is never read; each file is then taken as its own rules take a file that is not
// there or cannot be used. The files elsewhere never change.
TEST_F(PipelineEndToEnd, AFifoOrALinkAtAStateFileIsNeitherWaitedOnNorFollowed) {
    publish(1);
    check_and_update();
    // A pack damaged in place, its length and last-write time kept: only the verified-files cache
    // can vouch for it now.
    const auto pack = root() / "data-shared" / "packs" / "world.pak";
    const auto written = fs::last_write_time(pack);
    auto damaged = slurp(pack);
    damaged[damaged.size() / 2] ^= 0x5a;
    put(pack, damaged);
    fs::last_write_time(pack, written);
    const fs::path installed_state = temp / "installed-state";
    fs::copy(state_dir(root()), installed_state, fs::copy_options::recursive);

    const auto has_installed = [](const Result<GameCheck>& checked) { return checked && checked->installed; };
    const auto writes_pack = [](const Result<GameCheck>& checked) {
        return checked && std::any_of(checked->plan.files_to_write.begin(), checked->plan.files_to_write.end(),
                                      [](const PlannedFile& f) { return f.rel_path == "data-shared/packs/world.pak"; });
    };
    struct Row {
        const char* file;
        // What the state file's rules make of one that is not there or cannot be used.
        std::function<bool(const Result<GameCheck>&)> taken_as_unusable;
    };
    const std::vector<Row> rows = {
        // An empty cache: the damaged pack is hashed and found.
        {"verified_files.json",
         [&](const Result<GameCheck>& checked) { return has_installed(checked) && writes_pack(checked); }},
        // A fresh trust state around the embedded root.
        {"trust_state.json", [](const Result<GameCheck>& checked) { return checked.has_value(); }},
        // Nothing installed.
        {"active.json", [&](const Result<GameCheck>& checked) { return checked && !checked->installed; }},
        // No unfinished transaction.
        {"transaction.json", has_installed},
    };
    for (const auto& row : rows) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(row.file) + (fifo ? " as a FIFO" : " as a link"));
            const auto need = fifo ? launcher_test::Need::Fifos : launcher_test::Need::SymbolicLinks;
            if (const auto why = launcher_test::missing(need)) {
                std::cout << "row not run here: " << *why << "\n";
                continue;
            }
            fs::remove_all(state_dir(root()));
            fs::copy(installed_state, state_dir(root()), fs::copy_options::recursive);
            const auto at = state_dir(root()) / row.file;
            // What a link leads to: the installed state's own file, or, where there is none, text
            // that no reader would take.
            const auto elsewhere = temp / "elsewhere" / row.file;
            fs::create_directories(elsewhere.parent_path());
            const bool had_file = fs::exists(at);
            put(elsewhere, had_file && std::string_view(row.file) != "trust_state.json" ? slurp(at) : "{ not JSON");
            const std::string elsewhere_bytes = slurp(elsewhere);
            fs::remove(at);
            if (fifo) {
                launcher_test::plant_fifo(at);
            } else {
                fs::create_symlink(elsewhere, at);
            }

            launcher_test::ProgressLog log;
            Result<VerifiedRelease> release = fail(CoreError::NoMirrors{});
            Result<GameCheck> checked = fail(CoreError::NoMirrors{});
            ASSERT_TRUE(launcher_test::ends_within(
                std::chrono::seconds(30),
                [&] {
                    release = fetch(log);
                    if (release) checked = check(*release, log);
                },
                [&] { launcher_test::release_fifo_readers(at); }))
                << "the check waited on the state file";
            ASSERT_TRUE(release) << describe(release);
            EXPECT_TRUE(row.taken_as_unusable(checked)) << describe(checked);
            EXPECT_EQ(slurp(elsewhere), elsewhere_bytes);
        }
    }
}

// A partial chunk planted in the game's chunk store as a hard link or a symbolic link to a file
// elsewhere, or as a FIFO, by anyone who may write in the staging folder: it is taken away and the
// chunk fetched afresh, so the update and the next one finish, and the file elsewhere never
// changes.
TEST_F(PipelineEndToEnd, APartialChunkPlantedInTheStagingNeverStopsAnUpdate) {
    const auto elsewhere = temp / "elsewhere";
    const std::string elsewhere_bytes = "a file of someone else's";
    struct Row {
        const char* name;
        launcher_test::Need need;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Row> rows = {
        {"a hard link to a file elsewhere", launcher_test::Need::Nginx,
         [&](const fs::path& at) { fs::create_hard_link(elsewhere, at); }},
        {"a symbolic link to a file elsewhere", launcher_test::Need::SymbolicLinks,
         [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
        {"a FIFO", launcher_test::Need::Fifos, [](const fs::path& at) { launcher_test::plant_fifo(at); }},
    };
    std::uint64_t version = 0;
    for (const auto& row : rows) {
        if (const auto why = launcher_test::missing(row.need)) {
            std::cout << "row \"" << row.name << "\" not run here: " << *why << "\n";
            continue;
        }
        fs::remove_all(root());
        put(elsewhere, elsewhere_bytes);
        for (const char* update : {"the install", "the next update"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + update);
            put(source() / "data-shared" / "packs" / "world.pak", launcher_test::pseudo_random_bytes(20 + version, 200'000));
            publish(++version);
            launcher_test::ProgressLog log;
            auto release = fetch(log);
            ASSERT_TRUE(release) << describe(release);
            auto checked = check(*release, log);
            ASSERT_TRUE(checked) << describe(checked);
            // The largest chunk to fetch, so that the file elsewhere is shorter and a download
            // would continue it.
            const auto& chunks = checked->plan.chunks_to_download;
            ASSERT_FALSE(chunks.empty());
            const auto largest = std::ranges::max_element(chunks, {}, &ChunkRef::compressed_size);
            ASSERT_GT(largest->compressed_size, elsewhere_bytes.size());
            const auto part = chunk_store_dir(root()) / (largest->blake3 + ".part");
            fs::create_directories(part.parent_path());
            row.plant(part);

            Result<ActiveState> applied = fail(CoreError::NoMirrors{});
            ASSERT_TRUE(launcher_test::ends_within(
                std::chrono::seconds(30), [&] { applied = run(run_of(*release, log)); },
                [&] { launcher_test::release_fifo_readers(part); }))
                << "the update waited on the partial chunk";
            ASSERT_TRUE(applied) << describe(applied);
            EXPECT_EQ(installed_files(), expected_install());
            EXPECT_EQ(slurp(elsewhere), elsewhere_bytes);
            EXPECT_EQ(fs::hard_link_count(elsewhere), 1u);
        }
    }
}

TEST_F(PipelineEndToEnd, HostileMirrorsAreRefusedAndNothingIsInstalled) {
    struct Case {
        const char* name;
        std::function<void(PipelineEndToEnd&)> spoil;
        std::function<bool(const CoreError&)> expected;
        bool fails_at_fetch;
    };
    const std::vector<Case> cases{
        {"tampered chunk",
         [](PipelineEndToEnd& t) {
             for (const auto& entry : fs::recursive_directory_iterator(t.mirror->folder() / "chunks")) {
                 if (entry.is_regular_file() && entry.file_size() > 1000) {
                     auto bytes = slurp(entry.path());
                     bytes[bytes.size() / 2] ^= 0x5a;
                     put(entry.path(), bytes);
                 }
             }
         },
         [](const CoreError& e) { return e.is<CoreError::ChunkFailed>() || e.is<CoreError::HashMismatch>(); }, false},
        {"stale timestamp",
         [](PipelineEndToEnd& t) { t.publish(2, std::nullopt, UtcTime::from_unix(now().unix_seconds() - 3600, 0)); },
         [](const CoreError& e) { return e.is<CoreError::MetadataExpired>(); }, true},
        {"oversized snapshot",
         [](PipelineEndToEnd& t) {
             t.publish(3);  // a fresh timestamp, so the snapshot is the first thing wrong
             put(launcher_publisher::snapshot_file(t.mirror->folder(), "live"), std::string(2u << 20, ' '));
         },
         [](const CoreError& e) { return e.is<CoreError::MetadataTooLarge>(); }, true},
    };
    publish(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(*this);
        launcher_test::ProgressLog log;
        auto release = fetch(log);
        std::optional<CoreError> error;
        if (c.fails_at_fetch) {
            ASSERT_FALSE(release);
            error = release.error();
        } else {
            ASSERT_TRUE(release) << describe(release);
            auto checked = check(*release, log);
            ASSERT_TRUE(checked) << describe(checked);
            auto applied = run(run_of(*release, log));
            ASSERT_FALSE(applied);
            error = applied.error();
        }
        EXPECT_TRUE(c.expected(*error)) << core_error_to_string(*error);
        EXPECT_TRUE(installed_files().empty());
        // Only the mirror, its source and the install root were ever written.
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            const auto name = entry.path().filename().string();
            EXPECT_TRUE(name == "mirror" || name == "source" || name == "install") << name;
        }
    }
}

class SelfUpdateFetch : public PipelineEndToEnd {
protected:
    fs::path bin() const { return temp / "bin"; }
    fs::path exe() const { return bin() / "zoka-launcher.exe"; }

    // The release's launcher artifact, fetched and verified; the running launcher is version 2.
    std::optional<LauncherArtifact> offered(const std::string& modes) {
        put(exe(), "the running launcher, version 2");
        put(bin() / "fake_launcher.mode", modes);
        launcher_test::ProgressLog log;
        auto release = fetch(log);
        EXPECT_TRUE(release) << describe(release);
        if (!release) return std::nullopt;
        const LauncherArtifact* artifact = offered_launcher_update(release->manifest, LauncherVersions{2, std::nullopt, std::nullopt});
        if (artifact == nullptr) return std::nullopt;
        return *artifact;
    }

    Result<void> fetch_and_install(const LauncherArtifact& artifact) {
        const Updater u = updater();
        return runtime.block_on(fetch_self_update(u, artifact, exe(), InstallStagedOptions{}));
    }
};

TEST_F(SelfUpdateFetch, ANewerLauncherIsInstalledAndStarted) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const auto artifact = offered("version=3\n");
    ASSERT_TRUE(artifact);
    EXPECT_EQ(artifact->display_version, "3.0");
    EXPECT_EQ(artifact->version, 3u);
    auto installed = fetch_and_install(*artifact);
    ASSERT_TRUE(installed) << describe(installed);
    EXPECT_EQ(slurp(exe()), slurp(ZOKA_FAKE_LAUNCHER));
    EXPECT_FALSE(fs::exists(self_update_staging_dir(root())));
}

TEST_F(SelfUpdateFetch, AFailingSelfTestKeepsTheCurrentLauncherAndTheFetchedChunks) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const auto artifact = offered("version=3\nself_test=fail-silent\n");
    ASSERT_TRUE(artifact);
    auto installed = fetch_and_install(*artifact);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().is<CoreError::SelfUpdateFailed>()) << describe(installed);
    EXPECT_EQ(slurp(exe()), "the running launcher, version 2");
    EXPECT_TRUE(fs::exists(self_update_chunk_store_dir(root())));
}

TEST_F(SelfUpdateFetch, AFolderSwappedForALinkDuringTheFetchIsNeverFollowed) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    struct Row {
        const char* moment;
        const char* name;    // the first guarded call whose path holds this name is the moment
        const char* folder;  // the folder swapped then
    };
    const Row rows[] = {
        {"the chunk folder before the first chunk write", ".part", "staging/self-update/chunks"},
        {"the self-update folder before the download journal", "journal.jsonl", "staging/self-update"},
        {"the self-update folder before the assembled executable", "zoka-launcher.new.exe.tmp", "staging/self-update"},
        {"staging before the clean-up", "chunks/", "staging"},
    };
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        fs::remove_all(root());
        fs::remove_all(temp / "swap");
        fs::create_directories(temp / "swap");
        const auto artifact = offered("version=3\n");
        ASSERT_TRUE(artifact);
        // The clean-up row waits for the staged executable before it swaps.
        auto staged = std::make_shared<bool>(std::string_view(row.name) != "chunks/");
        const std::string name = row.name;
        const std::string folder = row.folder;
        FolderSwap::Pick pick = [=](const std::string& call) -> std::optional<std::string> {
            if (call.ends_with("zoka-launcher.new.exe")) *staged = true;
            if (*staged && call.find(name) != std::string::npos) return folder;
            return std::nullopt;
        };
        FolderSwap swap(root(), temp / "swap", pick, 1);
        auto installed = fetch_and_install(*artifact);
#ifndef _WIN32
        ASSERT_TRUE(swap.swapped()) << "the moment never came";
#endif
        if (swap.swapped()) {
            if (!installed) {
                EXPECT_TRUE(installed.error().is<CoreError::PathEscapesRoot>()) << describe(installed);
                EXPECT_EQ(slurp(exe()), "the running launcher, version 2");
            }
            EXPECT_EQ(tree_of(swap.outside()), swap.outside_after_swap());
        } else {
            EXPECT_TRUE(installed) << describe(installed);
        }
    }
}

TEST_F(SelfUpdateFetch, ALinkAtAFolderOfTheLauncherEndsBothRunsBeforeAnyDownload) {
    publish(1, launcher_publisher::LauncherInput{ZOKA_FAKE_LAUNCHER, 3, "3.0"});
    const fs::path outside = temp / "outside";
    for (const char* folder :
         {"state", "state/backup", "staging", "staging/chunks", "staging/self-update", "staging/self-update/chunks"}) {
        SCOPED_TRACE(folder);
        fs::remove_all(root());
        fs::create_directories(outside);
        fs::create_directories((root() / folder).parent_path());
        launcher_test::create_folder_link(outside, root() / folder);

        const auto artifact = offered("version=3\n");
        ASSERT_TRUE(artifact);
        auto installed = fetch_and_install(*artifact);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().is<CoreError::PathEscapesRoot>()) << describe(installed);
        EXPECT_EQ(slurp(exe()), "the running launcher, version 2");

        launcher_test::ProgressLog log;
        auto release = fetch(log);
        ASSERT_TRUE(release) << describe(release);
        auto applied = run(run_of(*release, log));
        ASSERT_FALSE(applied);
        EXPECT_TRUE(applied.error().is<CoreError::PathEscapesRoot>()) << describe(applied);
        EXPECT_EQ(download_total(log.reports()), 0u);

        // Nothing was written through the link, and no chunk was fetched at all.
        EXPECT_TRUE(fs::is_empty(outside));
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            EXPECT_FALSE(entry.path().extension() == ".chk" || entry.path().extension() == ".part") << entry.path();
        }
        EXPECT_TRUE(installed_files().empty());
    }
}

}  // namespace
