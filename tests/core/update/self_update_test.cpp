// The launcher replacing its own executable, run against a real stand-in launcher program
// (tests/fixtures/fake_launcher) that tests itself, confirms with the ready marker or misbehaves
// as each case asks. Every failure must leave the previous executable at the launcher's path,
// byte for byte, and nothing of the attempt beside it.
#include "update/self_update.hpp"

#include "crypto.hpp"
#include "error.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "platform/test_hooks.hpp"
#include "update/layout.hpp"
#include "support/ends_within.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kNewVersion = 7;

// A child that ends once "go" appears in `folder` (or after 30 s).
platform::ChildProcess start_waiting_child(const fs::path& folder) {
    platform::SpawnRequest request;
    request.program = ZOKA_APPLY_KILL_HELPER;
    request.arguments = {"wait-for-go", folder.string()};
    auto child = platform::ChildProcess::spawn(request);
    if (!child) std::abort();
    return std::move(*child);
}

// Writes "go" into `folder` after `delay`, on its own thread.
std::jthread release_after(const fs::path& folder, std::chrono::milliseconds delay) {
    return std::jthread([folder, delay] {
        std::this_thread::sleep_for(delay);
        write_file(folder / "go", "");
    });
}

class SelfUpdate : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(bin);
        fs::create_directories(staged.parent_path());
        write_file(exe, kOldBytes);
        fs::copy_file(ZOKA_FAKE_LAUNCHER, staged);
        // Assembled files are written without permission to run.
        fs::permissions(staged, fs::perms(0644));
        auto hashes = hash_file(staged);
        ASSERT_TRUE(hashes.has_value());
        artifact.version = kNewVersion;
        artifact.display_version = "7.0";
        artifact.file = FileEntry{"zoka-launcher.exe", hashes->size, hashes->sha256, hashes->blake3, true, {}};

        // Far past a process start under Wine on a loaded machine: only the cases that wait for
        // a time-out shorten them.
        options.self_test_timeout = 60s;
        options.ready_timeout = 60s;
        options.state_root = root;
        options.relaunch_args = {"--config", (tmp / "my settings.toml").string(), "--staff-signin"};
        set_modes("version=7\n");
    }

    void set_modes(const std::string& text) { write_file(bin / "fake_launcher.mode", text); }

    std::string install() {
        auto installed = install_staged_launcher(exe, staged, artifact, options);
        if (!installed) return core_error_to_string(installed.error());
        EXPECT_EQ(*installed, (InstalledLauncher{exe, bin / "zoka-launcher.old.exe", kNewVersion}));
        return "ok";
    }

    // Each run of the stand-in: its working folder, then its arguments, tab-separated.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        if (!fs::exists(bin / "fake_launcher.runs")) return lines;
        std::istringstream in(read_file(bin / "fake_launcher.runs"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string self_test_run() const {
        return bin.string() + "\t--self-test\t--expect-launcher-version\t7\t--config\t" + (tmp / "my settings.toml").string() +
               "\t--staff-signin";
    }

    std::set<std::string> bin_entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(bin)) names.insert(entry.path().filename().string());
        return names;
    }

    // The launcher folder as every failure must leave it: the previous executable, unchanged, and
    // only the stand-in's own files beside it.
    void expect_previous_launcher_kept() const {
        EXPECT_EQ(read_file(exe), kOldBytes);
        std::set<std::string> expected = {"zoka-launcher.exe", "fake_launcher.mode"};
        if (fs::exists(bin / "fake_launcher.runs")) expected.insert("fake_launcher.runs");
        EXPECT_EQ(bin_entries(), expected);
    }

    const std::string kOldBytes = "the previous launcher\n";
    TempDir tmp;
    fs::path root = tmp / "root";
    fs::path bin = tmp / "bin";
    fs::path exe = bin / "zoka-launcher.exe";
    fs::path staged = root / "staging" / "self-update" / "zoka-launcher.new.exe";
    fs::path marker = root / "state" / "self_update_ready.json";
    LauncherArtifact artifact;
    InstallStagedOptions options;
};

TEST_F(SelfUpdate, InstallsStartsAndKeepsTheNewLauncherRunning) {
    EXPECT_EQ(install(), "ok");

    EXPECT_EQ(read_file(exe), read_file(ZOKA_FAKE_LAUNCHER));
    EXPECT_EQ(read_file(bin / "zoka-launcher.old.exe"), kOldBytes);
    EXPECT_EQ(bin_entries(), (std::set<std::string>{"zoka-launcher.exe", "zoka-launcher.old.exe", "fake_launcher.mode",
                                                    "fake_launcher.runs"}));
    const auto lines = runs();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], self_test_run());
    EXPECT_EQ(lines[1], bin.string() + "\t--finish-self-update\t" + std::to_string(platform::current_process_id()) +
                            "\t--self-update-ready-marker\t" + marker.string() + "\t--self-update-version\t7\t--config\t" +
                            (tmp / "my settings.toml").string() + "\t--staff-signin");
    auto written = read_ready_marker(marker);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->version, kNewVersion);
    EXPECT_NE(written->pid, platform::current_process_id());
}

TEST_F(SelfUpdate, ConfirmedAndEndedBetweenTwoPollsStillCounts) {
    set_modes("finish=ready-exit\n");
    EXPECT_EQ(install(), "ok");
    EXPECT_EQ(read_file(exe), read_file(ZOKA_FAKE_LAUNCHER));
}

TEST_F(SelfUpdate, WithoutRelaunchTheInstallEndsAfterTheSwap) {
    options.relaunch = false;
    EXPECT_EQ(install(), "ok");
    EXPECT_EQ(read_file(exe), read_file(ZOKA_FAKE_LAUNCHER));
    EXPECT_EQ(read_file(bin / "zoka-launcher.old.exe"), kOldBytes);
    EXPECT_EQ(runs(), std::vector<std::string>{self_test_run()});
}

TEST_F(SelfUpdate, StaleMarkerAndBackupAreRemovedBeforeTheSwap) {
    // A marker of an earlier install naming the same version, and an old backup.
    write_file(marker, R"({"version": 7, "pid": 1})");
    write_file(bin / "zoka-launcher.old.exe", "an older backup");
    set_modes("finish=never\n");
    options.ready_timeout = 300ms;
    EXPECT_EQ(install(),
              "self-update failed: updated launcher did not signal window open within 300 ms; rolled back to previous "
              "launcher (previous launcher restored)");
    expect_previous_launcher_kept();
    EXPECT_FALSE(fs::exists(marker));
}

struct FailureCase {
    std::string name;
    std::string modes;
    std::string message;
    // 1: only the self-test ran; 2: the new launcher ran too; 0: not checked (a program
    // stopped at a short time-out may not have come as far as recording its run).
    std::size_t runs;
    // Short only where the case waits for the time-out; the others must not hit it.
    std::chrono::milliseconds self_test_timeout = 60s;
    std::chrono::milliseconds ready_timeout = 60s;
};

// Test names show the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SelfUpdateFailure : public SelfUpdate, public testing::WithParamInterface<FailureCase> {};

TEST_P(SelfUpdateFailure, KeepsThePreviousLauncher) {
    options.self_test_timeout = GetParam().self_test_timeout;
    options.ready_timeout = GetParam().ready_timeout;
    set_modes(GetParam().modes);
    EXPECT_EQ(install(), "self-update failed: " + GetParam().message);
    expect_previous_launcher_kept();
    if (GetParam().runs != 0) {
        EXPECT_EQ(runs().size(), GetParam().runs);
    }
    if (GetParam().ready_timeout == 8000ms) {
        EXPECT_TRUE(read_ready_marker(marker).has_value()) << "the wrong marker was written";
    }
}

const std::string kKept = "; current launcher was kept unchanged";
const std::string kRolledBack = "; rolled back to previous launcher (previous launcher restored)";

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateFailure,
    testing::Values(
        FailureCase{"SelfTestFailsWithText", "version=6\n",
                    "staged launcher --self-test failed (exit status exit code: 1: expected launcher version 7, this is 6 "
                    "\xEF\xBF\xBD)" + kKept,
                    1},
        FailureCase{"SelfTestFailsSilently", "self_test=fail-silent\n",
                    "staged launcher --self-test failed (exit status exit code: 1)" + kKept, 1},
        FailureCase{"SelfTestKilled", "self_test=signal\n",
                    "staged launcher --self-test failed (exit status " + exit_status_text(launcher_test::killed_status()) +
                        ")" + kKept,
                    1},
        FailureCase{"SelfTestHangs", "self_test=hang\n", "staged launcher --self-test timed out after 300 ms" + kKept, 0,
                    300ms},
        FailureCase{"NewLauncherExitsEarly", "finish=exit-early\n",
                    "updated launcher exited (exit code: 3) before signaling startup ready" + kRolledBack, 2},
        FailureCase{"NewLauncherKilled", "finish=signal\n",
                    "updated launcher exited (" + exit_status_text(launcher_test::killed_status()) +
                        ") before signaling startup ready" + kRolledBack,
                    2},
        FailureCase{"NewLauncherNeverWritesTheMarker", "finish=never\n",
                    "updated launcher did not signal window open within 400 ms" + kRolledBack, 0, 60s, 400ms},
        // Long enough for the wrong marker to be written and seen (checked below), even where
        // starting a process takes seconds (Wine on a busy machine).
        FailureCase{"MarkerOfAnotherVersion", "finish=stale\n",
                    "updated launcher did not signal window open within 8000 ms" + kRolledBack, 2, 60s, 8000ms},
        FailureCase{"MarkerOfAnotherProcess", "finish=foreign\n",
                    "updated launcher did not signal window open within 8000 ms" + kRolledBack, 2, 60s, 8000ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(SelfUpdate, SelfTestFlushingMoreThanAPipeHoldsIsReportedAsItsFailure) {
    set_modes("self_test=noisy\n");
    const std::string message = install();
    const std::string head = "self-update failed: staged launcher --self-test failed (exit status exit code: 1: ";
    ASSERT_TRUE(message.starts_with(head)) << message.substr(0, 200);
    EXPECT_EQ(message, head + std::string(65536, 'x') + ")" + kKept);
    expect_previous_launcher_kept();
}

TEST_F(SelfUpdate, StagedFileIsCheckedBeforeAnythingRuns) {
    struct Case {
        std::string name;
        std::function<void(LauncherArtifact&)> change;
        std::string message;
    };
    const std::string sha = artifact.file.sha256;
    const std::string b3 = artifact.file.blake3;
    const std::string other = std::string(64, 'a');
    const std::vector<Case> cases = {
        {"size", [](LauncherArtifact& a) { a.file.size += 1; },
         "size mismatch on 'launcher self-update binary': expected " + std::to_string(artifact.file.size + 1) +
             " bytes, got " + std::to_string(artifact.file.size) + " bytes"},
        {"sha256", [&](LauncherArtifact& a) { a.file.sha256 = other; },
         "hash mismatch on 'launcher self-update binary (sha256)': expected " + other + ", got " + sha},
        {"both hashes", [&](LauncherArtifact& a) {
             a.file.sha256 = other;
             a.file.blake3 = other;
         },
         "hash mismatch on 'launcher self-update binary (sha256)': expected " + other + ", got " + sha},
        {"blake3", [&](LauncherArtifact& a) { a.file.blake3 = other; },
         "hash mismatch on 'launcher self-update binary (blake3)': expected " + other + ", got " + b3},
    };
    const LauncherArtifact good = artifact;
    for (const auto& c : cases) {
        artifact = good;
        c.change(artifact);
        auto installed = install_staged_launcher(exe, staged, artifact, options);
        ASSERT_FALSE(installed.has_value()) << c.name;
        EXPECT_EQ(core_error_to_string(installed.error()), c.message) << c.name;
    }
    expect_previous_launcher_kept();
    EXPECT_TRUE(runs().empty());
}

TEST_F(SelfUpdate, MissingFilesAreRefused) {
    const auto missing = tmp / "missing.exe";
    auto result = install_staged_launcher(missing, staged, artifact, options);
    EXPECT_EQ(core_error_to_string(result.error()),
              "self-update failed: current executable '" + missing.string() + "' not found");
    result = install_staged_launcher(exe, missing, artifact, options);
    EXPECT_EQ(core_error_to_string(result.error()),
              "self-update failed: staged binary '" + missing.string() + "' not found");
    // A folder is not an executable either.
    result = install_staged_launcher(bin, staged, artifact, options);
    EXPECT_EQ(core_error_to_string(result.error()), "self-update failed: current executable '" + bin.string() + "' not found");
    expect_previous_launcher_kept();
}

// A link stands for no file, whatever it leads to: at the launcher's path or at the staged file
// the install is refused as for a missing file, and the file the link leads to is neither run
// nor given the right to run.
TEST_F(SelfUpdate, ALinkAtEitherFileIsNoFile) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    write_file(outside / "zoka-launcher.exe", kOldBytes);
    fs::copy_file(staged, outside / "zoka-launcher.new.exe");

    fs::remove(exe);
    fs::create_symlink(outside / "zoka-launcher.exe", exe);
    auto installed = install_staged_launcher(exe, staged, artifact, options);
    ASSERT_FALSE(installed);
    EXPECT_EQ(core_error_to_string(installed.error()),
              "self-update failed: current executable '" + exe.string() + "' not found");
    fs::remove(exe);
    write_file(exe, kOldBytes);

    fs::remove(staged);
    fs::create_symlink(outside / "zoka-launcher.new.exe", staged);
    installed = install_staged_launcher(exe, staged, artifact, options);
    ASSERT_FALSE(installed);
    EXPECT_EQ(core_error_to_string(installed.error()),
              "self-update failed: staged binary '" + staged.string() + "' not found");

    EXPECT_EQ(fs::status(outside / "zoka-launcher.new.exe").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(read_file(outside / "zoka-launcher.exe"), kOldBytes);
    expect_previous_launcher_kept();
    EXPECT_TRUE(runs().empty());
}

// The copy of the staged launcher beside the executable is a temporary file of the process,
// named as all of them are: a link planted at that name beforehand, even one that leads nowhere,
// is refused, and nothing is created or written where it leads.
TEST_F(SelfUpdate, ALinkAtTheNameOfTheCopyIsNeverWrittenThrough) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    // The process numbers its temporary names in turn: the copy gets the next one.
    const std::string now = platform::temporary_file_name("zoka-launcher.exe");
    const auto dot = now.rfind('.');
    const std::string next = now.substr(0, dot + 1) + std::to_string(std::stoull(now.substr(dot + 1)) + 1);
    launcher_test::create_folder_link(outside / "copy.exe", bin / next);
    options.relaunch = false;

    const std::string message = install();

    EXPECT_NE(message.find(next), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "copy.exe")));
    EXPECT_EQ(read_file(exe), kOldBytes);
    EXPECT_FALSE(fs::exists(launcher_backup_path(exe)));
}

// As the update task runs the install: with the launcher's folders of the root held. A link put
// at the staged file, or at the folder it lies in, after the guard was taken: the install stops
// before anything runs (a link at the file is no file; one at its folder is a link on the way),
// and the file the link leads to does not get the right to run.
struct StagedLinkCase {
    const char* name;
    bool at_folder;  // else at the file itself
};

class SelfUpdateStagedLink : public SelfUpdate, public testing::WithParamInterface<StagedLinkCase> {};

TEST_P(SelfUpdateStagedLink, TheRightToRunIsNeverGivenThroughIt) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    const fs::path outside = tmp / "outside";
    const fs::path elsewhere = outside / "zoka-launcher.new.exe";
    fs::create_directories(outside);
    fs::copy_file(staged, elsewhere);
    auto guard = hold_launcher_folders(root);
    ASSERT_TRUE(guard) << core_error_to_string(guard.error());
    if (GetParam().at_folder) {
        fs::rename(staged.parent_path(), tmp / "moved");
        launcher_test::create_folder_link(outside, staged.parent_path());
    } else {
        fs::remove(staged);
        fs::create_symlink(elsewhere, staged);
    }

    auto installed = install_staged_launcher(exe, staged, artifact, options);
    ASSERT_FALSE(installed);
    // A link at the file is no staged file; one at its folder is refused by the guard.
    EXPECT_EQ(core_error_to_string(installed.error()),
              GetParam().at_folder ? "path '" + staged.string() + "' escapes root or crosses a reparse point/symlink"
                                   : "self-update failed: staged binary '" + staged.string() + "' not found");
    EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0644));
    expect_previous_launcher_kept();
    EXPECT_TRUE(runs().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateStagedLink,
                         testing::Values(StagedLinkCase{"AtTheFile", false}, StagedLinkCase{"AtItsFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands at the staged file's name once its self-test passed is what gets copied beside the
// launcher: a link put there then (here to a true copy of the new launcher, which a copy through
// it would install) or a FIFO (which a plain open waits on for good) is refused at once, and
// nothing of the attempt is left beside the launcher.
TEST_F(SelfUpdate, WhatReplacesTheStagedFileAfterItsSelfTestIsNeverCopied) {
    const fs::path elsewhere = tmp / "outside" / "zoka-launcher.new.exe";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(staged, elsewhere);
    struct Row {
        const char* plant;
        launcher_test::Need need;
    };
    for (const Row row : {Row{"link", launcher_test::Need::SymbolicLinks}, Row{"fifo", launcher_test::Need::Fifos}}) {
        SCOPED_TRACE(row.plant);
        if (const auto why = launcher_test::missing(row.need)) {
            std::cout << "\"" << row.plant << "\" not planted here: " << *why << "\n";
            continue;
        }
        fs::remove(staged);
        fs::copy_file(elsewhere, staged);
        fs::permissions(staged, fs::perms(0644));
        set_modes("version=7\nplant=" + std::string(row.plant) + "\nplant_at=" + staged.string() +
                  "\nplant_target=" + elsewhere.string() + "\n");
        options.relaunch = false;
        std::string message;
        ASSERT_TRUE(launcher_test::ends_within(
            20s, [&] { message = install(); }, [&] { launcher_test::release_fifo_readers(staged); }))
            << "the copy waited on what stands at the staged file's name";
        EXPECT_TRUE(message.starts_with("I/O error on '" + staged.string() + "': ")) << message;
        expect_previous_launcher_kept();
        EXPECT_EQ(runs(), std::vector<std::string>{self_test_run()});
        fs::remove(bin / "fake_launcher.runs");
    }
}

// The stale marker goes through the held `state` folder: swapped for a link during the run, it
// is not followed.
TEST_F(SelfUpdate, AStaleMarkerIsNeverRemovedThroughALinkedStateFolder) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const fs::path outside = tmp / "outside";
    write_file(outside / "self_update_ready.json", "someone else's");
    fs::create_directories(root / "state");
    auto guard = hold_launcher_folders(root);
    ASSERT_TRUE(guard) << core_error_to_string(guard.error());
    fs::rename(root / "state", tmp / "moved-state");
    launcher_test::create_folder_link(outside, root / "state");
    options.relaunch = false;
    EXPECT_EQ(install(), "ok");
    EXPECT_EQ(read_file(outside / "self_update_ready.json"), "someone else's");
}

// Moves made to fail at one step of the swap; EIO is not a sharing error, so nothing is retried.
class FailingMove {
public:
    explicit FailingMove(std::function<bool(const fs::path&, const fs::path&)> when)
        : hook_([when](const fs::path& source, const fs::path& target) {
              return when(source, target) ? std::make_error_code(std::errc::io_error) : std::error_code();
          }) {}

private:
    platform::ScopedMoveHook hook_;
};

TEST_F(SelfUpdate, AtEveryMoveALauncherStandsAtItsPath) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::ReplaceableRunningProgram);
    // A crash between two moves must never leave the path empty: the running launcher is never
    // moved away, the new one replaces it in one move, and a rollback puts the old one back the same way.
    std::vector<std::string> faults;
    platform::ScopedMoveHook watch([&](const fs::path& source, const fs::path& target) {
        if (!fs::exists(exe)) faults.push_back("no launcher before the move to " + target.string());
        if (source == exe) faults.push_back("the launcher moved away to " + target.string());
        return std::error_code();
    });
    EXPECT_EQ(install(), "ok");
    EXPECT_EQ(read_file(exe), read_file(ZOKA_FAKE_LAUNCHER));
    EXPECT_EQ(read_file(bin / "zoka-launcher.old.exe"), kOldBytes);

    fs::remove(exe);  // the new launcher may still run from it, so it is not rewritten in place
    write_file(exe, kOldBytes);
    set_modes("version=7\nfinish=exit-early\n");
    EXPECT_EQ(install(), "self-update failed: updated launcher exited (exit code: 3) before signaling startup ready; "
                         "rolled back to previous launcher (previous launcher restored)");
    expect_previous_launcher_kept();
    EXPECT_EQ(faults, std::vector<std::string>{});
}

TEST_F(SelfUpdate, ABackupThatCannotBeMadeChangesNothing) {
    // Where the backup goes stands a folder with content, which nothing may remove or replace.
    write_file(bin / "zoka-launcher.old.exe" / "kept", "x");
    ScopedRetrySleep no_wait([](std::chrono::milliseconds) {});
    const std::string result = install();
    EXPECT_TRUE(result.starts_with("self-update failed: could not ")) << result;
    EXPECT_EQ(read_file(exe), kOldBytes);
    EXPECT_EQ(read_file(bin / "zoka-launcher.old.exe" / "kept"), "x");
    EXPECT_EQ(bin_entries(), (std::set<std::string>{"zoka-launcher.exe", "zoka-launcher.old.exe", "fake_launcher.mode",
                                                    "fake_launcher.runs"}));
}

TEST_F(SelfUpdate, RenameOfTheRunningLauncherFails) {
    if (!launcher_test::missing(launcher_test::Need::ReplaceableRunningProgram)) {
        GTEST_SKIP() << "the running launcher is only renamed where its file cannot be replaced";
    }
    FailingMove failing([&](const fs::path& source, const fs::path&) { return source == exe; });
    EXPECT_EQ(install(), "self-update failed: could not rename running launcher to backup: I/O error on '" +
                             (bin / "zoka-launcher.old.exe").string() + "': Input/output error (os error 5)");
    expect_previous_launcher_kept();
}

TEST_F(SelfUpdate, MoveIntoPlaceFailsAndTheBackupGoesBack) {
    FailingMove failing([&](const fs::path& source, const fs::path& target) {
        return target == exe && source != bin / "zoka-launcher.old.exe";
    });
    EXPECT_EQ(install(), "self-update failed: could not move staged launcher into place (rolled back): I/O error on '" +
                             exe.string() + "': Input/output error (os error 5)");
    expect_previous_launcher_kept();
}

TEST_F(SelfUpdate, NewExecutableThatCannotStartIsRolledBack) {
    // The copy stops being a program just before it is moved into place: it loses its permission
    // to run (where files carry one) and its content (which the system refuses to start).
    platform::ScopedMoveHook hook([&](const fs::path& source, const fs::path& target) {
        if (target == exe && source.parent_path() == bin && source.filename() != "zoka-launcher.old.exe") {
            write_file(source, "not a program\n");
            fs::permissions(source, fs::perms(0644));
        }
        return std::error_code();
    });
    const auto refused = launcher_test::os_error(
        launcher_test::missing(launcher_test::Need::PosixPermissions) ? ENOEXEC : EACCES);
    EXPECT_EQ(install(), "self-update failed: failed to spawn updated launcher (" + io_error_text(refused) +
                             "); rollback status: previous launcher restored");
    expect_previous_launcher_kept();
    EXPECT_EQ(runs().size(), 1U);
}

TEST_F(SelfUpdate, FailedRollbackSaysSoAndKeepsTheBackup) {
    set_modes("finish=exit-early\n");
    const auto backup = bin / "zoka-launcher.old.exe";
    FailingMove failing([&](const fs::path& source, const fs::path&) { return source == backup; });
    EXPECT_EQ(install(), "self-update failed: updated launcher exited (exit code: 3) before signaling startup ready; "
                         "rolled back to previous launcher (rollback error: I/O error on '" +
                             exe.string() + "': Input/output error (os error 5))");
    EXPECT_EQ(read_file(backup), kOldBytes);
}

TEST_F(SelfUpdate, ABackupCopiedWhereNoLinkCanBeMadeStaysStartableAfterARollback) {
    if (!platform::running_program_replaceable()) GTEST_SKIP() << "here the running launcher is moved to the backup name";
    // A file system without hard links: the launcher cannot get a second name, so the backup is
    // a copy.
    fs::permissions(exe, fs::perms(0755));
    int refused = 0;
    platform::ScopedHardLinkHook no_links([&](const fs::path&, const fs::path&) {
        ++refused;
        return std::make_error_code(std::errc::operation_not_supported);
    });
    set_modes("finish=exit-early\n");
    EXPECT_EQ(install(), "self-update failed: updated launcher exited (exit code: 3) before signaling startup ready" +
                             kRolledBack);
    EXPECT_GE(refused, 1);
    expect_previous_launcher_kept();
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST(LauncherBackupNames, BesideTheExecutable) {
    struct Case {
        fs::path exe;
        fs::path backup;
        fs::path failed;
    };
    for (const auto& c : {
             Case{"/opt/zoka/zoka-launcher.exe", "/opt/zoka/zoka-launcher.old.exe", "/opt/zoka/zoka-launcher.failed.exe"},
             Case{"/opt/zoka/launcher", "/opt/zoka/launcher.old", "/opt/zoka/launcher.failed"},
             Case{"/opt/zoka/LAUNCHER.EXE", "/opt/zoka/LAUNCHER.EXE.old", "/opt/zoka/LAUNCHER.EXE.failed"},
             Case{"/opt/zoka/a.exe.exe", "/opt/zoka/a.exe.old.exe", "/opt/zoka/a.exe.failed.exe"},
             Case{"/opt/zoka/launcher.exe.bak", "/opt/zoka/launcher.exe.bak.old", "/opt/zoka/launcher.exe.bak.failed"},
             Case{"/opt/zoka/", "/opt/zoka/zoka-launcher.old.exe", "/opt/zoka/zoka-launcher.failed.exe"},
             Case{"zoka-launcher.exe", "zoka-launcher.old.exe", "zoka-launcher.failed.exe"},
             Case{"/opt/zoka/.exe", "/opt/zoka/.old.exe", "/opt/zoka/.failed.exe"},
         }) {
        EXPECT_EQ(launcher_backup_path(c.exe), c.backup) << c.exe;
        EXPECT_EQ(launcher_failed_path(c.exe), c.failed) << c.exe;
    }
}

TEST(ExitStatusText, CodesAndSignals) {
    using platform::ExitStatus;
    struct Case {
        ExitStatus status;
        std::string text;
    };
    for (const auto& c : {Case{{ExitStatus::Kind::Code, 0}, "exit code: 0"},
                          Case{{ExitStatus::Kind::Code, 1}, "exit code: 1"},
                          Case{{ExitStatus::Kind::Code, 2147483647U}, "exit code: 2147483647"},
                          Case{{ExitStatus::Kind::Code, 2147483648U}, "exit code: 0x80000000"},
                          Case{{ExitStatus::Kind::Code, 0xC0000005U}, "exit code: 0xc0000005"},
                          Case{{ExitStatus::Kind::Signal, 9}, "signal 9"}}) {
        EXPECT_EQ(exit_status_text(c.status), c.text);
    }
}

TEST(ReadyMarker, WrittenReadAndMatched) {
    TempDir dir;
    const auto path = ready_marker_path(dir.path());
    EXPECT_EQ(path, dir / "state" / "self_update_ready.json");
    EXPECT_FALSE(read_ready_marker(path).has_value());
    EXPECT_FALSE(ready_marker_matches(path, 7, platform::current_process_id()));

    ASSERT_TRUE(write_ready_marker(path, 7).has_value());
    const auto pid = platform::current_process_id();
    EXPECT_EQ(read_file(path), "{\n  \"version\": 7,\n  \"pid\": " + std::to_string(pid) + "\n}");
    EXPECT_TRUE(ready_marker_matches(path, 7, pid));
    EXPECT_FALSE(ready_marker_matches(path, 8, pid));
    EXPECT_FALSE(ready_marker_matches(path, 7, pid + 1));

    for (const char* unreadable : {"", "{\"version\": 7}", "{\"version\": 7, \"pid\": -1}", "not json"}) {
        write_file(path, unreadable);
        EXPECT_FALSE(read_ready_marker(path).has_value()) << unreadable;
    }
    // A sparse file of a terabyte planted at the marker's name is one that cannot be read: none,
    // with nothing allocated for it.
    ASSERT_FALSE(launcher_test::make_sparse_file(path, std::uint64_t{1} << 40));
    EXPECT_FALSE(read_ready_marker(path).has_value());
    EXPECT_FALSE(ready_marker_matches(path, 7, pid));
}

TEST(RestorePreviousLauncher, PutsTheBackupBackAndReportsFailures) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher.exe";
    const auto backup = dir / "zoka-launcher.old.exe";
    write_file(exe, "new");
    write_file(backup, "old");
    auto restored = restore_previous_launcher(exe, backup);
    EXPECT_EQ(rollback_status_text(restored), "previous launcher restored");
    EXPECT_EQ(read_file(exe), "old");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_FALSE(fs::exists(dir / "zoka-launcher.failed.exe"));

    // Without a backup: where the backup moves straight over the executable, the executable
    // stays; elsewhere it was moved aside under the failed name first, and stays there.
    restored = restore_previous_launcher(exe, backup);
    EXPECT_EQ(rollback_status_text(restored), "rollback error: I/O error on '" + exe.string() +
                                                  "': " + io_error_text(launcher_test::os_error(ENOENT)));
    if (launcher_test::missing(launcher_test::Need::ReplaceableRunningProgram)) {
        EXPECT_EQ(read_file(dir / "zoka-launcher.failed.exe"), "old");
    } else {
        EXPECT_EQ(read_file(exe), "old");
        EXPECT_FALSE(fs::exists(dir / "zoka-launcher.failed.exe"));
    }
}

// A wait that should not happen would last until the far deadline or the child's own end, half a
// minute or more away: a bound of seconds tells the two apart on any machine.
TEST(WaitForProcessExit, ReturnsAtOnceWhenThereIsNothingToWaitFor) {
    TempDir dir;
    auto child = start_waiting_child(dir.path());
    const auto far = Clock::now() + 60s;
    for (auto [pid, deadline] : {std::pair{0U, far}, std::pair{platform::current_process_id(), far},
                                 std::pair{child.id(), Clock::now() + 500us}, std::pair{child.id(), Clock::now() - 1s}}) {
        const auto before = Clock::now();
        wait_for_process_exit(pid, deadline);
        EXPECT_LT(Clock::now() - before, 10s) << pid;
    }
    write_file(dir / "go", "");
    ASSERT_TRUE(child.wait().has_value());
    // Ended and reaped: the id opens nothing.
    const auto before = Clock::now();
    wait_for_process_exit(child.id(), far);
    EXPECT_LT(Clock::now() - before, 10s);
}

TEST(WaitForProcessExit, WaitsUntilTheProcessEndsOrTheDeadline) {
    TempDir dir;
    auto child = start_waiting_child(dir.path());
    auto before = Clock::now();
    wait_for_process_exit(child.id(), before + 150ms);
    EXPECT_GE(Clock::now() - before, 140ms);

    // Timed from before the release starts: the child cannot end sooner than 150 ms after it.
    before = Clock::now();
    auto release = release_after(dir.path(), 150ms);
    wait_for_process_exit(child.id(), before + 60s);
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 25s);  // the child's own end, not the deadline
}

TEST(WaitOldLauncherThenLock, TakesTheLockOnceThePreviousLauncherHasEnded) {
    TempDir dir;
    const auto root = dir / "root";
    auto child = start_waiting_child(dir.path());
    {
        const auto before = Clock::now();
        auto release = release_after(dir.path(), 150ms);
        auto lock = wait_old_launcher_then_lock(root, child.id(), 60s);
        EXPECT_TRUE(lock.has_value());
        EXPECT_GE(Clock::now() - before, 150ms);
    }
    ASSERT_TRUE(child.wait().has_value());

    // An ended process and pid 0 are not waited for: a wait would last the minute.
    for (std::uint32_t pid : {child.id(), 0U}) {
        const auto before = Clock::now();
        auto lock = wait_old_launcher_then_lock(root, pid, 60s);
        EXPECT_TRUE(lock.has_value()) << pid;
        EXPECT_LT(Clock::now() - before, 30s) << pid;
    }
}

TEST(WaitOldLauncherThenLock, ABusyLockIsTriedForTheRestOfTheTimeOut) {
    TempDir dir;
    const auto root = dir / "root";
    auto holder = InstanceLock::try_acquire(root);
    ASSERT_TRUE(holder.has_value());
    const auto before = Clock::now();
    auto lock = wait_old_launcher_then_lock(root, 0, 200ms);
    const auto waited = Clock::now() - before;
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(core_error_to_string(lock.error()), core_error_to_string(CoreError::AlreadyRunning{holder->path()}));
    EXPECT_GE(waited, 180ms);
    EXPECT_LT(waited, 2500ms);  // not the 3 s a longer time-out gets
}

TEST(WaitOldLauncherThenLock, ABusyLockIsTriedForAtMostThreeSeconds) {
    TempDir dir;
    const auto root = dir / "root";
    auto holder = InstanceLock::try_acquire(root);
    ASSERT_TRUE(holder.has_value());
    const auto before = Clock::now();
    auto lock = wait_old_launcher_then_lock(root, 0, 60s);
    const auto waited = Clock::now() - before;
    EXPECT_FALSE(lock.has_value());
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, 30s);
}

TEST(CleanupLauncherBackup, RemovesTheBackupOrGivesUpAtTheDeadline) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher.exe";
    const auto backup = dir / "zoka-launcher.old.exe";

    // Nothing to delete: no wait for the deadline.
    auto before = Clock::now();
    EXPECT_TRUE(cleanup_launcher_backup(exe, std::nullopt, 60s));
    EXPECT_LT(Clock::now() - before, 30s);

    write_file(backup, "old");
    EXPECT_TRUE(cleanup_launcher_backup(exe, std::nullopt, 200ms));
    EXPECT_FALSE(fs::exists(backup));

    // A folder with content at the backup's name cannot be deleted: retried until 0.2 s passed.
    fs::create_directories(backup);
    write_file(backup / "content", "x");
    before = Clock::now();
    EXPECT_FALSE(cleanup_launcher_backup(exe, std::nullopt, 200ms));
    auto waited = Clock::now() - before;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 20s);

    // It becomes deletable while the retries go on.
    auto emptied = std::jthread([&] {
        std::this_thread::sleep_for(120ms);
        fs::remove(backup / "content");
    });
    EXPECT_TRUE(cleanup_launcher_backup(exe, std::nullopt, 60s));
    EXPECT_FALSE(fs::exists(backup));
}

TEST(CleanupLauncherBackup, WaitsForThePreviousLauncherFirst) {
    TempDir dir;
    const auto exe = dir / "zoka-launcher.exe";
    write_file(dir / "zoka-launcher.old.exe", "old");
    auto child = start_waiting_child(dir.path());
    const auto before = Clock::now();
    auto release = release_after(dir.path(), 150ms);
    EXPECT_TRUE(cleanup_launcher_backup(exe, child.id(), 60s));
    EXPECT_GE(Clock::now() - before, 150ms);
    EXPECT_FALSE(fs::exists(dir / "zoka-launcher.old.exe"));
    (void)child.wait();
}

}  // namespace
}  // namespace launcher_core
