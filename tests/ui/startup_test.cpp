// What the program's entry prepares without a window: the settings path and the arguments a
// relaunched launcher gets, the settings load, the self-test's checks, the window's scale and
// the start case the window opens in.
#include "app/self_test.hpp"
#include "app/startup_context.hpp"
#include "app/window_scale.hpp"
#include "view/start_up.hpp"

#include "support/signing.hpp"
#include "support/temp_dir.hpp"

#include <zoka/embedded_root.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace launcher_ui {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;
using launcher_test::write_file;

// Wraps parse_launch_options so the tests can pass a braced list of arguments.
LaunchOptions parse(std::vector<std::string> args) { return parse_launch_options(args); }

// A --config value wins. Without one, launcher.toml goes beside the executable. When the
// executable path is unknown or has no folder, a bare relative "launcher.toml" is used. A --config
// with no value counts as absent.
TEST(SettingsPath, ConfigElseBesideTheExecutableElseRelative) {
    EXPECT_EQ(resolve_settings_path(parse({"--config", "/x/my.toml"}), fs::path("/opt/zoka/zoka-launcher")),
              fs::path("/x/my.toml"));
    EXPECT_EQ(resolve_settings_path(parse({}), fs::path("/opt/zoka/zoka-launcher")),
              fs::path("/opt/zoka/launcher.toml"));
    EXPECT_EQ(resolve_settings_path(parse({}), std::nullopt), fs::path("launcher.toml"));
    EXPECT_EQ(resolve_settings_path(parse({}), fs::path("zoka-launcher")), fs::path("launcher.toml"));
    EXPECT_EQ(resolve_settings_path(parse({"--config"}), fs::path("/opt/zoka/zoka-launcher")),
              fs::path("/opt/zoka/launcher.toml"));
}

// A relative --config is joined to the start folder, so the self-test and a relaunched launcher
// read the same file. Only --config and --staff-signin are passed on; unknown arguments such as
// --ignored are dropped.
TEST(SettingsPath, RelativeConfigIsAnchoredAtTheStartFolderForTheSelfTestAndTheRelaunch) {
    auto options = parse({"--config", "cfg/launcher.toml", "--staff-signin", "--ignored"});
    anchor_config_path(options, "/home/player/games");
    EXPECT_EQ(resolve_settings_path(options, fs::path("/opt/zoka/zoka-launcher")),
              fs::path("/home/player/games/cfg/launcher.toml"));
    EXPECT_EQ(relaunch_args(options),
              (std::vector<std::string>{"--config", "/home/player/games/cfg/launcher.toml", "--staff-signin"}));

    auto absolute = parse({"--config", "/etc/zoka.toml"});
    anchor_config_path(absolute, "/home/player");
    // An absolute --config path is passed on unchanged.
    EXPECT_EQ(relaunch_args(absolute), (std::vector<std::string>{"--config", "/etc/zoka.toml"}));
    // No start folder: the path stays as given.
    auto unknown = parse({"--config", "rel.toml"});
    anchor_config_path(unknown, {});
    EXPECT_EQ(unknown.config_path, fs::path("rel.toml"));
    // --self-test and --finish-self-update are not passed on, so this relaunch gets no arguments.
    EXPECT_TRUE(relaunch_args(parse({"--self-test", "--finish-self-update", "5"})).empty());
}

// A request comes only when both options are present and the version parses as an unsigned number;
// "v3" does not parse.
TEST(ReadyMarker, NeedsBothThePathAndAParsedVersion) {
    auto both = ready_marker_request(parse({"--self-update-ready-marker", "/r/m.json", "--self-update-version", "3"}));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->path, fs::path("/r/m.json"));
    EXPECT_EQ(both->version, 3U);
    EXPECT_FALSE(ready_marker_request(parse({"--self-update-ready-marker", "/r/m.json"})));
    EXPECT_FALSE(ready_marker_request(parse({"--self-update-ready-marker", "m", "--self-update-version", "v3"})));
    EXPECT_FALSE(ready_marker_request(parse({"--self-update-version", "3"})));
}

// A missing file is not an error and gives the defaults with the built-in mirrors. A broken file
// keeps its parser error text and falls back to the default install root. A readable file's values
// are used.
TEST(SettingsLoad, MissingFileGivesDefaultsAndABrokenOneKeepsItsErrorText) {
    TempDir dir;
    auto missing = load_launcher_settings(dir / "launcher.toml");
    EXPECT_FALSE(missing.error_text);
    EXPECT_EQ(missing.settings.channel, "stable");
    EXPECT_EQ(missing.settings.builtin_mirrors, launcher_core::builtin_mirror_list());

    write_file(dir / "broken.toml", "channel = [");
    auto broken = load_launcher_settings(dir / "broken.toml");
    ASSERT_TRUE(broken.error_text);
    EXPECT_NE(broken.error_text->find("TOML"), std::string::npos) << *broken.error_text;
    EXPECT_EQ(broken.settings.install_root, launcher_core::LauncherSettings::defaults().install_root);

    write_file(dir / "custom.toml", "channel = \"beta\"\ninstall_root = \"/srv/zoka\"\n");
    auto custom = load_launcher_settings(dir / "custom.toml");
    EXPECT_FALSE(custom.error_text);
    EXPECT_EQ(custom.settings.channel, "beta");
    EXPECT_EQ(custom.settings.install_root, fs::path("/srv/zoka"));
}

TEST(SelfTest, ReportsTheFirstFailingCheck) {
    TempDir dir;
    // The string where a number belongs makes this file fail to load.
    write_file(dir / "broken.toml", "download_workers = \"four\"\n");
    auto bad_schema = launcher_test::TestRoot::generate();
    // Schema version 2 on an otherwise generated root is what makes its envelope fail the embedded
    // root's self-verification.
    bad_schema.schema_version = 2;
    const std::string unverifiable = launcher_test::envelope_bytes(bad_schema.envelope());
    const auto good = dir / "launcher.toml";  // missing: the defaults, not an error
    // The embedded root JSON is what the passing cases use.
    const std::string root(launcher_core::kEmbeddedRootJson);

    struct Case {
        std::vector<std::string> args;
        fs::path settings;
        std::string root_json;
        std::string message_start;  // empty: passes
    };
    // The cases show the compiled launcher version is 2 and that "+2" is accepted as 2. They also
    // show that an empty root, or one with an empty "signed" object, counts as missing.
    const std::vector<Case> cases{
        {{}, good, root, ""},
        {{"--expect-launcher-version", "2"}, good, root, ""},
        {{"--expect-launcher-version", "+2"}, good, root, ""},
        {{"--expect-launcher-version"}, good, root,
         "invalid --expect-launcher-version argument: missing value after --expect-launcher-version"},
        {{"--expect-launcher-version", "abc"}, good, root,
         "invalid --expect-launcher-version argument: 'abc' is not a valid u64: invalid digit found in string"},
        {{"--expect-launcher-version", "3"}, good, root,
         "compiled launcher version (2) does not match expected version (3)"},
        // The version is checked before anything is read.
        {{"--expect-launcher-version", "3"}, dir / "broken.toml", "", "compiled launcher version (2)"},
        {{}, dir / "broken.toml", root, "settings load failed: TOML"},
        {{}, good, "", "release build is missing embedded root trust JSON"},
        {{}, good, "{\"signed\": {}}", "release build is missing embedded root trust JSON"},
        {{}, good, unverifiable, "embedded root self-verification failed: "},
    };
    for (const auto& c : cases) {
        auto failure = self_test_failure(parse(c.args), c.settings, c.root_json);
        if (c.message_start.empty()) {
            // gtest streams the message only when the expectation fails, so failure is
            // dereferenced only when it holds a value.
            EXPECT_FALSE(failure) << *failure;
        } else {
            // ASSERT ends the test before an empty failure could be dereferenced below.
            ASSERT_TRUE(failure) << c.message_start;
            EXPECT_TRUE(failure->starts_with(c.message_start)) << *failure;
        }
    }
}

// Off screen only when asked for; with no display and no such ask, no launcher at all.
TEST(GuiPlatform, OffScreenOnlyWhenAskedFor) {
    // A display or the named flag always gives Native. Without either, only the smoke flag gives
    // Offscreen, and otherwise there is NoDisplay.
    struct Case {
        bool display, named, smoke;
        GuiPlatform expected;
    };
    const Case cases[] = {
        {true, false, false, GuiPlatform::Native},     {true, false, true, GuiPlatform::Native},
        {false, true, false, GuiPlatform::Native},     {false, true, true, GuiPlatform::Native},
        {false, false, true, GuiPlatform::Offscreen},  {false, false, false, GuiPlatform::NoDisplay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_gui_platform(c.display, c.named, c.smoke), c.expected)
            << c.display << c.named << c.smoke;
    }
}

TEST(WindowScale, FitsTheDesignIntoThePrimaryDisplay) {
    struct Case {
        std::optional<DisplayBounds> display;
        float scale;
        float width, height;
    };
    // The 1024x768 design never grows. The cases agree with a scale equal to the smaller of 1,
    // (width − 32) / 1024 and (height − 56) / 768, with 0.5 as the floor. For 1280x720 that is
    // 664/768 by height, so the width is 885.333. For 1056x824 both quotients are exactly 1.
    const std::vector<Case> cases{
        {std::nullopt, 1.0F, 1024.0F, 768.0F},
        {DisplayBounds{0, 0, 1920, 1080}, 1.0F, 1024.0F, 768.0F},
        {DisplayBounds{0, 0, 1280, 720}, 664.0F / 768.0F, 885.333F, 664.0F},
        {DisplayBounds{0, 0, 800, 600}, 544.0F / 768.0F, 725.333F, 544.0F},
        {DisplayBounds{0, 0, 320, 240}, 0.5F, 512.0F, 384.0F},
        {DisplayBounds{0, 0, 1056, 824}, 1.0F, 1024.0F, 768.0F},
    };
    for (const auto& c : cases) {
        const std::string name = c.display ? std::to_string(c.display->width) : "none";
        EXPECT_FLOAT_EQ(window_scale(c.display), c.scale) << name;
        const auto bounds = launcher_window_bounds(c.display);
        EXPECT_NEAR(bounds.width, c.width, 0.01) << name;
        EXPECT_NEAR(bounds.height, c.height, 0.01) << name;
    }
    // Compared exactly, not within float tolerance, at the size where both margins just fit.
    EXPECT_EQ(window_scale(DisplayBounds{0, 0, 1056, 824}), 1.0F);  // exactly
    // Centred on the display, wherever it lies; at the origin without one.
    const auto centred = launcher_window_bounds(DisplayBounds{100, 50, 1920, 1080});
    // The window is centred on the display's own origin: 100 + 896 / 2 = 548 and 50 + 312 / 2 =
    // 206.
    EXPECT_FLOAT_EQ(centred.x, 100 + (1920 - 1024) / 2.0F);
    EXPECT_FLOAT_EQ(centred.y, 50 + (1080 - 768) / 2.0F);
    const auto origin = launcher_window_bounds(std::nullopt);
    EXPECT_EQ(origin.x, 0.0F);
    EXPECT_EQ(origin.y, 0.0F);
    // A quotient that is not a number is ignored.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The NaN width quotient is skipped, so the 600 height alone gives (600 − 56) / 768 = 544/768.
    EXPECT_FLOAT_EQ(window_scale(DisplayBounds{0, 0, nan, 600}), 544.0F / 768.0F);
    // With both quotients NaN only the floor is left.
    EXPECT_FLOAT_EQ(window_scale(DisplayBounds{0, 0, nan, nan}), 0.5F);
}

// The facts named in `words`: broken, finishing, recovery-failed, root, mirrors, client.
StartFacts facts(std::string_view words) {
    // The match is by substring, so the order of the words does not matter.
    auto has = [words](std::string_view word) { return words.find(word) != std::string_view::npos; };
    StartFacts f;
    f.settings_broken = has("broken");
    f.finishing_self_update = has("finishing");
    f.recovery_failed = has("recovery-failed");
    f.embedded_root = has("root");
    f.mirrors = has("mirrors");
    f.client_installed = has("client");
    return f;
}

// The cases show that broken settings outrank everything, even a failed recovery with no root.
// Finishing a self-update outranks a start that could check. A failed recovery outranks a normal
// check. Root and mirrors give a check; root and an installed client without mirrors give play
// without a check. Root alone or mirrors alone give a missing update address.
TEST(StartCase, FollowsTheStartUpFacts) {
    struct Case {
        StartFacts facts;
        StartCase expected;
    };
    const std::vector<Case> cases{
        {facts("root mirrors"), StartCase::CheckForUpdates},
        {facts("root mirrors client"), StartCase::CheckForUpdates},
        {facts("recovery-failed root mirrors"), StartCase::RecoveryFailed},
        {facts("root client"), StartCase::PlayWithoutCheck},
        {facts("root"), StartCase::MissingUpdateAddress},
        {facts("mirrors"), StartCase::MissingUpdateAddress},
        {facts("finishing root mirrors"), StartCase::FinishingSelfUpdate},
        {facts("broken root mirrors"), StartCase::BrokenSettings},
        {facts("broken recovery-failed"), StartCase::BrokenSettings},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(decide_start_case(cases[i].facts), cases[i].expected) << i;

    // The crash sweep runs in every start case except finishing a self-update and broken settings.
    EXPECT_TRUE(runs_crash_sweep(StartCase::CheckForUpdates));
    EXPECT_TRUE(runs_crash_sweep(StartCase::RecoveryFailed));
    EXPECT_TRUE(runs_crash_sweep(StartCase::PlayWithoutCheck));
    EXPECT_TRUE(runs_crash_sweep(StartCase::MissingUpdateAddress));
    EXPECT_FALSE(runs_crash_sweep(StartCase::FinishingSelfUpdate));
    EXPECT_FALSE(runs_crash_sweep(StartCase::BrokenSettings));

    // With both flags false a backup cleanup runs. With the first flag true the self-update
    // handoff runs. With the second flag true no thread runs.
    EXPECT_EQ(background_thread_for(false, false), BackgroundThread::BackupCleanup);
    EXPECT_EQ(background_thread_for(true, false), BackgroundThread::SelfUpdateHandoff);
    EXPECT_EQ(background_thread_for(false, true), BackgroundThread::None);
}

TEST(CrashSweepRoot, IsTheClassicClientsMountFolderCheckedLikeAReleasePath) {
    TempDir dir;
    const auto root = dir / "install";
    fs::create_directories(root);
    // With no installed state, or no "client" component, the sweep root is "client" under the
    // install root.
    EXPECT_EQ(crash_sweep_root(root, std::nullopt), root / "client");

    launcher_core::ActiveState installed;
    installed.manifest.components["client-unity"].mount_dir = "unity";
    EXPECT_EQ(crash_sweep_root(root, installed), root / "client");
    installed.manifest.components["client"].mount_dir = "game/classic";
    EXPECT_EQ(crash_sweep_root(root, installed), root / "game/classic");

    // A mount folder from a planted state file must not aim the sweep's pruning elsewhere.
    installed.manifest.components["client"].mount_dir = "../outside";
    // A mount folder that climbs out of the install root gives no sweep root at all.
    EXPECT_FALSE(crash_sweep_root(root, installed));
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", root / "linked");
    installed.manifest.components["client"].mount_dir = "linked";
    // A mount folder that is a symlink to a folder outside the root is refused in the same way.
    EXPECT_FALSE(crash_sweep_root(root, installed));
}

}  // namespace
}  // namespace launcher_ui
