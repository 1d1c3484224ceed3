/*
 * Checks how build_launch_plan turns an installed release into a launch plan for either client
 * kind, and how game_client_command turns a plan into a command. Each case starts from a fresh
 * Install in which both kinds can start, applies one change, and then compares the refusal or the
 * plan. The cases cover the order and wording of refusals, containment of paths against folder
 * links, the forbidden-file scan, the arguments each kind gets and the environment a command
 * carries. The scan is also tested on its own: link cycles must end, and files behind links must
 * still be found.
 */
#include "launch/forbidden_files.hpp"
#include "launch/game_client.hpp"
#include "launch/plan.hpp"
#include "platform/test_hooks.hpp"
#include "update/layout.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;
using launcher_test::write_file;

// An install root with both clients installed and startable.
struct Install {
    // Each Install owns its own temporary root, so cases never see one another's files.
    TempDir root;
    ActiveState active;
    LauncherSettings settings = LauncherSettings::defaults();

    Install() {
        // "client" serves ClientKind::client and "client-unity" serves ClientKind::unity, as the
        // refusal messages show.
        active.installed_components = {"client", "client-unity"};
        active.manifest.display_version = "1.2.3";
        ComponentSpec classic;
        classic.mount_dir = "game";
        classic.launch.emplace();
        classic.launch->exe = "bin/client.exe";
        classic.launch->default_args = {"-a"};
        // Only the classic client lists required markers; the unity client has none.
        classic.launch->required_markers = {"Data/one.txt", "Data/two.txt"};
        ComponentSpec unity;
        unity.mount_dir = "unity";
        unity.launch.emplace();
        unity.launch->exe = "Unity.exe";
        unity.launch->default_args = {"-b"};
        active.manifest.components = {{"client", classic}, {"client-unity", unity}};
        // Every file the two descriptors name is written, so an unchanged Install plans without
        // error.
        write_file(root / "game/bin/client.exe", "exe");
        write_file(root / "game/Data/one.txt", "1");
        write_file(root / "game/Data/two.txt", "2");
        write_file(root / "unity/Unity.exe", "exe");
    }

    // Valid only while the component exists and keeps its launch descriptor; at throws for an
    // unknown name.
    LaunchSpec& launch(const std::string& component) { return *active.manifest.components.at(component).launch; }
    // Runs the real builder against the temporary root on every call, so changes made just before
    // to files, state or settings are seen.
    Result<LaunchPlan> plan(ClientKind kind) { return build_launch_plan(root.path(), active, settings, kind); }
};

std::string message_of(const CoreError& error) { return core_error_to_string(error); }

struct RefusalCase {
    const char* name;
    ClientKind kind;
    // change edits a fresh Install before planning. message gets the same Install, so the expected
    // paths are built under its root.
    std::function<void(Install&)> change;
    std::function<std::string(const Install&)> message;  // the expected English message
};

// A journal's name that cannot be looked at may hide a transaction to finish: the game is not
// started over it, and the error names the journal.
TEST(BuildLaunchPlan, AJournalThatCannotBeLookedForIsAnErrorNotNone) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::PosixPermissions);
    TempDir outer;
    const fs::path user_folder = outer / "unprivileged";
    // The outer folder is set to 0755 so the unprivileged user can reach the folder made inside
    // it.
    fs::permissions(outer.path(), fs::perms(0755));
    launcher_test::as_unprivileged_user(user_folder, [&] {
        Install in;
        const fs::path state = transaction_journal_path(in.root.path()).parent_path();
        fs::create_directories(state);
        // Mode 0600 takes search permission away from the state folder. Looking at the journal
        // inside then fails with permission_denied instead of reporting it absent.
        fs::permissions(state, fs::perms(0600));
        auto plan = in.plan(ClientKind::client);
        // Permissions are restored before any assertion can return from the lambda, so the
        // temporary folders can still be removed.
        fs::permissions(state, fs::perms(0755));
        ASSERT_FALSE(plan) << "the game would start without knowing whether a transaction is pending";
        const auto* io = plan.error().get_if<CoreError::IoPath>();
        ASSERT_NE(io, nullptr) << message_of(plan.error());
        EXPECT_EQ(io->path, transaction_journal_path(in.root.path()));
        EXPECT_EQ(io->error, std::errc::permission_denied);
    });
}

// Each case makes one change to a good install, so the message shows which check fires first. The
// marker case removes two files to show that the first one listed is reported.
TEST(BuildLaunchPlan, RefusesWithTheFirstFailingCheck) {
    // A "{}" journal is enough to block a launch. A capitalised "Client" does not count as client.
    // A component missing from the manifest gets the same message as one not listed. Strings
    // holding NUL are built with explicit lengths, and 0x7F counts as a control character. The
    // index in a message is that of the offending entry. Extension entries match regardless of
    // case, and an entry without a dot matches any name ending in it.
    const std::vector<RefusalCase> cases = {
        {"pending transaction names the kind's label", ClientKind::unity,
         [](Install& in) { write_file(transaction_journal_path(in.root.path()), "{}"); },
         [](const Install&) { return std::string("invalid launch state for Bản đồ họa mới: pending update transaction exists; run recovery first"); }},
        {"component not listed as installed", ClientKind::client,
         [](Install& in) { in.active.installed_components = {"client-unity", "Client"}; },
         [](const Install&) { return std::string("component 'client' is not installed"); }},
        {"component listed but not in the manifest", ClientKind::unity,
         [](Install& in) { in.active.manifest.components.erase("client-unity"); },
         [](const Install&) { return std::string("component 'client-unity' is not installed"); }},
        {"no launch descriptor", ClientKind::client,
         [](Install& in) { in.active.manifest.components.at("client").launch.reset(); },
         [](const Install&) { return std::string("invalid launch state for client: component has no launch descriptor in manifest"); }},
        // Texts that reach the command line or the environment: a NUL would cut them short there.
        {"NUL in the release's display version", ClientKind::client,
         [](Install& in) { in.active.manifest.display_version = std::string("1.2\0x", 5); },
         [](const Install&) { return std::string("invalid launch state for client: display_version contains a control character"); }},
        {"line feed in a default argument", ClientKind::unity,
         [](Install& in) { in.launch("client-unity").default_args = {"-b", "x\ny"}; },
         [](const Install&) { return std::string("invalid launch state for client-unity: default_args[1] contains a control character"); }},
        {"NUL in an extra argument of the settings", ClientKind::client,
         [](Install& in) { in.settings.client_extra_args = {"-x", std::string("a\0-ticket", 9)}; },
         [](const Install&) { return std::string("invalid launch state for client: client_extra_args[1] contains a control character"); }},
        {"DEL in an extra argument of the settings", ClientKind::unity,
         [](Install& in) { in.settings.unity_extra_args = {"\x7f"}; },
         [](const Install&) { return std::string("invalid launch state for client-unity: unity_extra_args[0] contains a control character"); }},
        {"missing executable", ClientKind::client,
         [](Install& in) { fs::remove(in.root / "game/bin/client.exe"); },
         [](const Install& in) { return "invalid launch state for client: executable missing: '" + (in.root / "game" / "bin" / "client.exe").string() + "'"; }},
        {"first missing marker in order", ClientKind::client,
         [](Install& in) { fs::remove(in.root / "game/Data/one.txt"); fs::remove(in.root / "game/Data/two.txt"); },
         [](const Install& in) { return "invalid launch state for client: required file missing: '" + (in.root / "game" / "Data" / "one.txt").string() + "'"; }},
        {"forbidden file deep under Data, case folded", ClientKind::client,
         [](Install& in) { in.launch("client").forbidden_data_extensions = {".txt2", ".PAK"}; write_file(in.root / "game/Data/sub/x.pak", "p"); },
         [](const Install& in) { return "invalid launch state for client: forbidden file '" + (in.root / "game" / "Data" / "sub" / "x.pak").string() + "' found in Data directory"; }},
        {"forbidden entry without a dot is a plain suffix", ClientKind::client,
         [](Install& in) { in.launch("client").forbidden_data_extensions = {"pak"}; write_file(in.root / "game/Data/mypak", "p"); },
         [](const Install& in) { return "invalid launch state for client: forbidden file '" + (in.root / "game" / "Data" / "mypak").string() + "' found in Data directory"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        c.change(in);
        auto plan = in.plan(c.kind);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(message_of(plan.error()), c.message(in));
        // Only the unity kind makes LogDirectory (see ArgumentsOfBothKinds), so this check bites
        // in the unity cases: there the refusal must come before the folder is made.
        EXPECT_FALSE(fs::exists(in.root / "unity/LogDirectory")) << "nothing is written by a refused plan";
    }
}

TEST(BuildLaunchPlan, JoinRefusalsComeBackUnchanged) {
    // A mount folder that leads out of the root is refused by the path join. Its InvalidPath error
    // comes back as is, not wrapped in a launch-state message.
    Install in;
    in.active.manifest.components.at("client").mount_dir = "../outside";
    auto plan = in.plan(ClientKind::client);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(plan.error().is<CoreError::InvalidPath>());
}

TEST(BuildLaunchPlan, AnExecutableBehindALinkIsRefused) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    Install in;
    fs::create_directories(in.root / "elsewhere");
    write_file(in.root / "elsewhere/client.exe", "exe");
    // The link's target is itself under the install root, yet the plan is still refused. So the
    // refusal does not depend on where the link leads.
    launcher_test::create_folder_link(in.root / "elsewhere", in.root / "game" / "linked");
    in.launch("client").exe = "linked/client.exe";
    auto plan = in.plan(ClientKind::client);
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(plan.error().is<CoreError::PathEscapesRoot>());
}

// The client's log folder is made below the install root only: the client's folder swapped for a
// link as the folder is made is refused, and nothing is made where the link leads.
TEST(BuildLaunchPlan, TheLogFolderIsNeverMadeWhereALinkLeads) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    Install in;
    TempDir outside;
    bool swapped = false;
    // Declared outside the block so the result outlives the hook, which is removed at the closing
    // brace before the checks run.
    Result<LaunchPlan> plan = fail(CoreError::NoMirrors{});
    {
        // The hook acts only on the first guarded call for a path under unity/. It moves the real
        // folder aside, copies it elsewhere and puts a link to the copy in its place, so the
        // folder looks unchanged.
        platform::ScopedGuardedCallHook swap([&](const fs::path& call) {
            if (swapped || call.lexically_relative(in.root.path()).generic_string().find("unity/") != 0) return;
            fs::rename(in.root / "unity", outside / "aside");
            fs::copy(outside / "aside", outside / "theirs", fs::copy_options::recursive);
            launcher_test::create_folder_link(outside / "theirs", in.root / "unity");
            swapped = true;
        });
        plan = in.plan(ClientKind::unity);
    }
    // Without this check the test would pass even if no guarded call were made below unity/.
    ASSERT_TRUE(swapped) << "the log folder was not made below the held root";
    ASSERT_FALSE(plan.has_value());
    EXPECT_TRUE(plan.error().is<CoreError::PathEscapesRoot>()) << message_of(plan.error());
    EXPECT_FALSE(fs::exists(outside / "theirs" / "LogDirectory"));
}

TEST(BuildLaunchPlan, ForbiddenScanIsSkippedWithoutADataFolderOrList) {
    struct Case {
        const char* name;
        std::function<void(Install&)> change;
    };
    // Install lists no forbidden extensions by default, so in the empty-list case the .pak file
    // under Data is ignored.
    const std::vector<Case> cases = {
        {"Data missing", [](Install& in) {
             // The markers live under Data, so they are cleared to let the plan get as far as the
             // scan.
             in.launch("client").required_markers.clear();
             fs::remove_all(in.root / "game/Data");
             in.launch("client").forbidden_data_extensions = {".pak"};
         }},
        {"Data is a file", [](Install& in) {
             in.launch("client").required_markers.clear();
             fs::remove_all(in.root / "game/Data");
             // A file named Data is not scanned, even with a list entry that matches its own name.
             write_file(in.root / "game/Data", "x.pak");
             in.launch("client").forbidden_data_extensions = {".pak", "Data"};
         }},
        {"empty list", [](Install& in) { write_file(in.root / "game/Data/x.pak", "p"); }},
        {"no name matches", [](Install& in) {
             in.launch("client").forbidden_data_extensions = {".pak"};
             // x.pak.bak does not end in .pak, and dir.pak is a folder, so only regular files are
             // judged by name.
             write_file(in.root / "game/Data/x.pak.bak", "p");
             fs::create_directories(in.root / "game/Data/dir.pak");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        c.change(in);
        auto plan = in.plan(ClientKind::client);
        EXPECT_TRUE(plan.has_value()) << (plan ? "" : message_of(plan.error()));
    }
}

TEST(ScanForbiddenDataFiles, EndsOnALinkCycleAndStillFindsFilesBehindLinks) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    fs::create_directories(dir / "Data/a/b");
    // up leads back to Data and again leads to Data/a. These two cycles must not stop the scan
    // from ending without error.
    launcher_test::create_folder_link(dir / "Data", dir / "Data" / "a" / "b" / "up");
    launcher_test::create_folder_link(dir / "Data" / "a", dir / "Data" / "a" / "b" / "again");
    EXPECT_TRUE(scan_forbidden_data_files(dir / "Data", {".pak"}, "client").has_value());

    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere/found.PAK", "p");
    // A file behind a link is found and reported by its path through the link, not by where the
    // link leads. The .pak entry matches the .PAK name regardless of case.
    launcher_test::create_folder_link(dir / "elsewhere", dir / "Data" / "a" / "junction");
    auto found = scan_forbidden_data_files(dir / "Data", {".pak"}, "client");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(message_of(found.error()), "invalid launch state for client: forbidden file '" +
                                             (dir / "Data" / "a" / "junction" / "found.PAK").string() + "' found in Data directory");
}

TEST(ScanForbiddenDataFiles, AnUnlistableFolderIsAnIoPathError) {
    TempDir dir;
    // The scan alone treats a missing folder as an IoPath error naming that folder. The plan, by
    // contrast, succeeds when Data is missing.
    auto result = scan_forbidden_data_files(dir / "absent", {".pak"}, "client");
    ASSERT_FALSE(result.has_value());
    const auto* io = result.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, dir / "absent");
}

struct ArgumentCase {
    const char* name;
    ClientKind kind;
    std::vector<std::string> default_args;
    std::vector<std::string> extra_args;
    // Gets the component folder because the unity log path is built under it.
    std::function<std::vector<std::string>(const fs::path& component_folder)> expected;
};

TEST(BuildLaunchPlan, ArgumentsOfBothKinds) {
    // For the classic kind, "-fl" is put first unless a default argument is exactly "-fl" ("-FL"
    // does not count). Extras are not checked, so extras holding "-fl" still get a leading "-fl".
    // For unity, defaults {"-b"} with extras {"-x","-b"} give -b, -logfile, the path under
    // LogDirectory, then -x, -b. A default "-logfile" leaves the path out.
    const std::vector<ArgumentCase> cases = {
        {"-fl is put first", ClientKind::client, {"-a", "-b"}, {"-x"},
         [](const fs::path&) { return std::vector<std::string>{"-fl", "-a", "-b", "-x"}; }},
        {"-fl anywhere is not added again", ClientKind::client, {"-a", "-fl"}, {},
         [](const fs::path&) { return std::vector<std::string>{"-a", "-fl"}; }},
        {"-FL does not count as -fl", ClientKind::client, {"-FL"}, {},
         [](const fs::path&) { return std::vector<std::string>{"-fl", "-FL"}; }},
        {"extras are appended even when repeated", ClientKind::client, {"-a"}, {"-a", "-fl", "-a"},
         [](const fs::path&) { return std::vector<std::string>{"-fl", "-a", "-a", "-fl", "-a"}; }},
        {"-logfile and its path are appended", ClientKind::unity, {"-b"}, {"-x", "-b"},
         [](const fs::path& folder) {
             return std::vector<std::string>{"-b", "-logfile", (folder / "LogDirectory" / "player-windowed.log").string(), "-x", "-b"};
         }},
        {"-logfile present suppresses the path", ClientKind::unity, {"-logfile", "mine.log"}, {"-logfile"},
         [](const fs::path&) { return std::vector<std::string>{"-logfile", "mine.log", "-logfile"}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        const bool classic = c.kind == ClientKind::client;
        in.launch(classic ? "client" : "client-unity").default_args = c.default_args;
        (classic ? in.settings.client_extra_args : in.settings.unity_extra_args) = c.extra_args;
        // The other kind's extras never leak in.
        (classic ? in.settings.unity_extra_args : in.settings.client_extra_args) = {"-other"};
        auto plan = in.plan(c.kind);
        ASSERT_TRUE(plan.has_value()) << message_of(plan.error());
        const auto folder = in.root / (classic ? "game" : "unity");
        EXPECT_EQ(plan->args, c.expected(folder));
        // Only a unity plan makes LogDirectory in its component folder.
        EXPECT_EQ(fs::is_directory(folder / "LogDirectory"), !classic);
    }
}

TEST(BuildLaunchPlan, CopiesTheReleaseVersionAndLeavesTheSiteUnset) {
    Install in;
    auto plan = in.plan(ClientKind::client);
    ASSERT_TRUE(plan.has_value()) << message_of(plan.error());
    // exe is the mount folder joined with the launch exe, and cwd is the mount folder itself.
    EXPECT_EQ(plan->exe, in.root / "game/bin/client.exe");
    EXPECT_EQ(plan->cwd, in.root / "game");
    EXPECT_EQ(plan->release_version, std::optional<std::string>("1.2.3"));
    EXPECT_EQ(plan->site_url, std::nullopt);
}

TEST(GameClientCommand, CarriesThePlanAndOnlyNonEmptyValues) {
    // release_version is set but empty, so it adds no variable.
    LaunchPlan plan{.exe = "/g/c.exe", .cwd = "/g", .args = {"-fl", "-x"}, .release_version = "", .site_url = "https://site"};
    auto command = game_client_command(plan);
    EXPECT_EQ(command.program, fs::path("/g/c.exe"));
    EXPECT_EQ(command.working_folder, fs::path("/g"));
    EXPECT_EQ(command.arguments, plan.args);
    EXPECT_TRUE(command.detached);
    using Env = std::vector<std::pair<std::string, std::string>>;
    // Only values that are set and non-empty become variables, and the release version is listed
    // before the site URL.
    EXPECT_EQ(command.added_environment, (Env{{"ZOKA_SITE_URL", "https://site"}}));

    plan.release_version = "2.0";
    plan.site_url.reset();
    EXPECT_EQ(game_client_command(plan).added_environment, (Env{{"ZOKA_RELEASE_VERSION", "2.0"}}));
    plan.site_url = "s";
    EXPECT_EQ(game_client_command(plan).added_environment, (Env{{"ZOKA_RELEASE_VERSION", "2.0"}, {"ZOKA_SITE_URL", "s"}}));
}

}  // namespace
}  // namespace launcher_core
