// The updater facade: the trust state it loads (bootstrap, adoption of a newer embedded root),
// the installed state, the lock rules of its stores, and the components of each edition.
#include "update/updater.hpp"

#include "update/layout.hpp"
#include "update/pipeline.hpp"

#include "runtime/runtime.hpp"
#include "support/mirror_fixture.hpp"
#include "support/signing.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace launcher_core {
namespace {

using launcher_test::TestRoot;

// Each test gets its own temporary install root and a freshly generated root to embed.
class UpdaterTest : public ::testing::Test {
protected:
    launcher_test::TempDir dir;
    TestRoot root = TestRoot::generate();

    // Builds an updater on default settings whose install root is the temporary folder and whose
    // embedded trusted root is the given one.
    Updater make(const TestRoot& embedded) const {
        auto settings = LauncherSettings::defaults();
        settings.install_root = dir.path();
        return Updater::create(settings, embedded.envelope());
    }
    // Writes the trust state file straight to disk rather than through the updater's store, so no
    // instance lock is involved.
    void store(const TrustState& state) const {
        std::filesystem::create_directories(state_dir(dir.path()));
        launcher_test::write_file(trust_state_path(dir.path()), *state.to_pretty_json());
    }
};

// Loading alone must not create the trust state file; only the embedded root comes back, with no
// channel floors.
TEST_F(UpdaterTest, WithoutAStoredStateTheEmbeddedRootIsTrustedAndNothingIsWritten) {
    const auto state = make(root).load_trust_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->root, root.envelope());
    EXPECT_TRUE(state->channels.empty());
    EXPECT_FALSE(std::filesystem::exists(trust_state_path(dir.path())));
}

// The copy keeps the old root's data but takes version 2 and another root's snapshot, so it is a
// strictly newer root with other keys. Expected floors show what adoption resets: stable {4,5,6}
// becomes {0,0,6} and beta {1,2,3} becomes {0,0,3}, so the first two fields drop to zero and the
// third is kept. The stored file must stay byte for byte the same, so the adoption happens only in
// the loaded value.
TEST_F(UpdaterTest, ANewerEmbeddedRootReplacesTheStoredOneAndResetsVoidFloors) {
    store(TrustState{root.envelope(), {{"stable", {4, 5, 6}}, {"beta", {1, 2, 3}}}});
    TestRoot newer = root;
    newer.version = 2;
    newer.snapshot = TestRoot::generate().snapshot;
    const auto before = launcher_test::read_file(trust_state_path(dir.path()));

    // The updater embeds the newer root while the file still holds the old one.
    const auto state = make(newer).load_trust_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->root, newer.envelope());
    EXPECT_EQ(state->channels.at("stable"), (ChannelFloor{0, 0, 6}));
    EXPECT_EQ(state->channels.at("beta"), (ChannelFloor{0, 0, 3}));
    EXPECT_EQ(launcher_test::read_file(trust_state_path(dir.path())), before);
}

// A generated root with other keys but the same version 1 must not displace the stored root: the
// stored envelope and its floors {4,5,6} come back unchanged.
TEST_F(UpdaterTest, AnEmbeddedRootOfTheSameVersionKeepsTheStoredOne) {
    store(TrustState{root.envelope(), {{"stable", {4, 5, 6}}}});
    TestRoot same_version = TestRoot::generate();  // other keys, version 1
    const auto state = make(same_version).load_trust_state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->root, root.envelope());
    EXPECT_EQ(state->channels.at("stable"), (ChannelFloor{4, 5, 6}));
}

// A missing path and a directory at the path both load as no state. A regular file that does not
// parse is an error, not none. The directory is removed before the file is written so the same
// path can be reused.
TEST_F(UpdaterTest, ActiveStateIsNoneUnlessARegularFile) {
    EXPECT_EQ(make(root).load_active_state().value(), std::nullopt);
    std::filesystem::create_directories(active_state_path(dir.path()));
    EXPECT_EQ(make(root).load_active_state().value(), std::nullopt);
    std::filesystem::remove(active_state_path(dir.path()));
    launcher_test::write_file(active_state_path(dir.path()), "{");
    const auto broken = make(root).load_active_state();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is<CoreError::Json>());
}

// Serves its files once `before_first` has run, at the first fetch.
class MirrorAfter : public launcher_test::MemoryMirror {
public:
    // std::exchange empties the hook before it is called, so it runs at most once, at the first
    // fetch, and later fetches go straight to the memory mirror.
    explicit MirrorAfter(std::function<void()> before_first) : before_first_(std::move(before_first)) {}
    asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t max_bytes) override {
        if (auto once = std::exchange(before_first_, nullptr)) once();
        co_return co_await MemoryMirror::fetch(std::move(rel_path), max_bytes);
    }

private:
    std::function<void()> before_first_;
};

// A trust state that is there but whose name cannot be looked at for a while (here the state
// folder may not be searched until the check fetches) is not taken for none: the check fails
// with the lookup's error naming the file before it fetches anything, and the file keeps its
// floors byte for byte. A fresh state would have no floors: a check that then finds nothing to
// update stores the release's lower floors over the file, and an older release passes from then
// on.
TEST_F(UpdaterTest, ATrustStateThatCannotBeLookedAtFailsTheCheckAndKeepsItsFloors) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::PosixPermissions);
    const std::filesystem::path user_folder = dir / "unprivileged";
    const std::filesystem::path install = user_folder / "install";
    const std::filesystem::path state = state_dir(install);
    const std::filesystem::path trust_file = trust_state_path(install);
    // The temporary folder is opened to 0755 so the unprivileged user can reach its own folder
    // inside it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    // Permission bits are set and checked as an unprivileged user, so the mode changes below take
    // effect.
    launcher_test::as_unprivileged_user(user_folder, [&] {
        std::filesystem::create_directories(state);
        launcher_test::write_file(trust_file, *TrustState{root.envelope(), {{"stable", {5, 5, 5}}}}.to_pretty_json());
        const std::string before = launcher_test::read_file(trust_file);
        // Version 1 everywhere, nothing to install for the client.
        const launcher_test::ChainRelease release;
        auto settings = LauncherSettings::defaults();
        settings.install_root = install;
        const Updater updater = Updater::create(settings, root.envelope());

        // Mode 0600 removes the search bit from the state folder, so the trust file's name cannot
        // be looked up. The mirror's hook restores 0755 at the first fetch, so an updater that
        // fetched before reading its state would find the file readable and pass.
        std::filesystem::permissions(state, std::filesystem::perms(0600));
        MirrorAfter mirror([&] { std::filesystem::permissions(state, std::filesystem::perms(0755)); });
        release.publish(root, mirror);
        runtime::Runtime runtime;
        // The installed game is checked only when the fetch succeeds; that check, run without the
        // stored floors, is what would overwrite the file.
        const auto fetched = runtime.block_on(updater.fetch_verified_release(mirror, {}, UtcTime::now()));
        if (fetched) (void)check_installed_game(updater, *fetched, ClientKind::client, {});
        // Restores the folder in case no fetch happened, so the file can be read below and the
        // folder removed afterwards.
        std::filesystem::permissions(state, std::filesystem::perms(0755));

        // The bytes are compared before the failure is asserted, so a wrong success still reports
        // whether the floors were overwritten.
        EXPECT_EQ(launcher_test::read_file(trust_file), before);
        ASSERT_FALSE(fetched) << "the check went on without the stored floors";
        const auto* io = fetched.error().get_if<CoreError::IoPath>();
        ASSERT_NE(io, nullptr) << core_error_to_string(fetched.error());
        EXPECT_EQ(io->path, trust_file);
        EXPECT_EQ(io->error, std::errc::permission_denied);
        // No request reached the mirror, so the state was read before any fetch.
        EXPECT_TRUE(mirror.requested.empty());
    });
}

// While another lock holds the install root, storing fails with AlreadyRunning and writes nothing.
// Once that held lock is handed to the updater, taking the lock yields no new guard, because the
// handed one is used, and the store succeeds and reads back equal.
TEST_F(UpdaterTest, StoresNeverWriteWithoutTheLockAndAHandedGuardTakesNone) {
    auto held = InstanceLock::try_acquire(dir.path());
    ASSERT_TRUE(held);
    const TrustState state{root.envelope(), {}};
    const auto refused = make(root).store_trust_state(state);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<CoreError::AlreadyRunning>());
    EXPECT_FALSE(std::filesystem::exists(trust_state_path(dir.path())));

    auto guard = std::make_shared<InstanceLock>(std::move(*held));
    Updater updater = make(root).with_instance_lock(guard);
    EXPECT_EQ(updater.lock_install_root().value(), std::nullopt);
    ASSERT_TRUE(updater.store_trust_state(state));
    EXPECT_EQ(TrustState::from_json(launcher_test::read_file(trust_state_path(dir.path()))).value(), state);
}

// Each name becomes a component whose mount folder is its own name; the optional change runs last
// so it can add launch descriptors.
ReleaseManifest manifest_with(std::initializer_list<std::string> names,
                              std::function<void(ReleaseManifest&)> change = {}) {
    ReleaseManifest manifest;
    for (const auto& name : names) {
        ComponentSpec spec;
        spec.mount_dir = name;
        manifest.components[name] = spec;
    }
    if (change) change(manifest);
    return manifest;
}

// operator[] creates the component if the manifest lacks it; the launch descriptor names the data
// and patch components the client mounts.
void describe(ReleaseManifest& manifest, const std::string& component, std::optional<std::string> data,
              std::optional<std::string> patch) {
    LaunchSpec launch;
    launch.exe = "game.exe";
    launch.data_mount_component = std::move(data);
    launch.patch_mount_component = std::move(patch);
    manifest.components[component].launch = launch;
}

// Reading the cases: the classic client takes data-shared over data-axp; a descriptor naming an
// absent data-x falls back to data-axp; a patch equal to the data component is listed once, before
// the client; an empty manifest lists nothing but still names data-unity-packs.
TEST(ComponentsForClient, EditionTable) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* name;
        ClientKind kind;
        ReleaseManifest manifest;
        Names expected;
        std::string data;
    };
    const std::vector<Case> cases{
        {"classic with shared data", ClientKind::client,
         manifest_with({"shared-config", "client", "data-shared", "data-axp"}),
         Names{"shared-config", "client", "data-shared"}, "data-shared"},
        {"new graphics without shared config", ClientKind::unity, manifest_with({"client-unity", "data-unity-packs"}),
         Names{"client-unity", "data-unity-packs"}, "data-unity-packs"},
        {"descriptor names a missing data component", ClientKind::client,
         manifest_with({"client", "data-axp"}, [](ReleaseManifest& m) { describe(m, "client", "data-x", {}); }),
         Names{"client", "data-axp"}, "data-axp"},
        {"descriptor names its data component", ClientKind::client,
         manifest_with({"client", "data-x", "data-shared"},
                       [](ReleaseManifest& m) { describe(m, "client", "data-x", {}); }),
         Names{"client", "data-x"}, "data-x"},
        {"patch equal to data is listed once, as patch", ClientKind::client,
         manifest_with({"client", "data-x"}, [](ReleaseManifest& m) { describe(m, "client", "data-x", "data-x"); }),
         Names{"data-x", "client"}, "data-x"},
        {"no launch component", ClientKind::client, manifest_with({"shared-config", "data-shared"}),
         Names{"shared-config", "data-shared"}, "data-shared"},
        {"nothing listed: fallback named anyway", ClientKind::unity, manifest_with({}), Names{}, "data-unity-packs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(components_for_client(c.kind, c.manifest), c.expected) << c.name;
        EXPECT_EQ(data_component_for(c.kind, c.manifest), c.data) << c.name;
    }
}

}  // namespace
}  // namespace launcher_core
