// Key sets, root files and their rotation, the development trust root compiled into the build,
// and the command line.
#include "publisher/key_set.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/root_writer.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "tools/publisher_checks.hpp"
#include "zoka/embedded_root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using launcher_core::CoreError;
using launcher_core::UtcTime;
using launcher_publisher::KeySet;
using launcher_publisher::Role;
using launcher_test::TempDir;
using launcher_test::read_file;
using launcher_test::write_file;

// Both instants are fixed so every run sees the same times; kLater is kNow plus 30 days (30 ×
// 86,400 = 2,592,000 seconds) and serves as the root expiry.
const UtcTime kNow = UtcTime::from_unix(1'800'000'000, 0);
const UtcTime kLater = UtcTime::from_unix(1'800'000'000 + 86400 * 30, 0);

// Masking with perms::all keeps only the nine read/write/execute bits, so set-uid, set-gid and
// sticky bits cannot make the equality checks below fail.
std::filesystem::perms mode_of(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// generate(2, 2) gives each role two keys with a threshold of two, matching the command line's
// --keys-per-role 2 --threshold 2.
TEST(PublisherKeys, AreSavedForTheOwnerOnlyAndReadBackAsTheSameKeys) {
    TempDir temp;
    auto keys = KeySet::generate(2, 2);
    ASSERT_TRUE(keys);
    const auto folder = temp / "keys";
    ASSERT_TRUE(launcher_publisher::save_key_set(*keys, folder));

    // The folder must be exactly owner_all (rwx for the owner, nothing for group or others).
    EXPECT_EQ(mode_of(folder), std::filesystem::perms::owner_all);
    std::size_t key_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".key") continue;
        ++key_files;
        // Each key file must be exactly owner read and write; extra bits such as group read fail
        // the test.
        EXPECT_EQ(mode_of(entry.path()), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // Eight files: two keys for each of the four roles (root, timestamp, snapshot, targets).
    EXPECT_EQ(key_files, 8u);

    auto loaded = launcher_publisher::load_key_set(folder);
    ASSERT_TRUE(loaded) << launcher_core::core_error_to_string(loaded.error());
    EXPECT_EQ(loaded->policies(), keys->policies());
    EXPECT_EQ(loaded->key_specs(), keys->key_specs());
    // Signing the same message with the loaded key and the original key must give equal results,
    // so the seed was read back intact; this relies on sign_hex being deterministic for a given
    // key.
    EXPECT_EQ(loaded->targets.keys[1].sign_hex("m"), keys->targets.keys[1].sign_hex("m"));

    // Keys are never overwritten, and a key file holding another key is caught.
    auto again = launcher_publisher::save_key_set(*KeySet::generate(1, 1), folder);
    // Saving into a folder that already holds keys is refused with InvalidManifest rather than
    // replacing the files.
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<CoreError::InvalidManifest>());
    // The file is named after root key 0's key id; writing root key 1's seed into it makes the
    // name and the key disagree, which load_key_set must reject.
    const auto victim = folder / (keys->root.keys[0].keyid() + ".key");
    std::filesystem::permissions(victim, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    write_file(victim, keys->root.keys[1].seed_hex());
    auto swapped = launcher_publisher::load_key_set(folder);
    ASSERT_FALSE(swapped);
    EXPECT_TRUE(swapped.error().is<CoreError::InvalidManifest>());

    // A threshold of 3 can never be met by 2 keys, so generation fails.
    auto bad_threshold = KeySet::generate(2, 3);
    ASSERT_FALSE(bad_threshold);
}

TEST(PublisherRoot, RotationIsSignedByTheOldAndTheNewRootKeys) {
    TempDir temp;
    const auto mirror = temp / "mirror";
    auto first_keys = KeySet::generate(2, 2);
    ASSERT_TRUE(first_keys);
    ASSERT_TRUE(launcher_publisher::write_first_root(mirror, *first_keys, kLater));
    auto again = launcher_publisher::write_first_root(mirror, *first_keys, kLater);
    // A second first root is refused, so an existing root 1 is never replaced.
    ASSERT_FALSE(again);

    const Role rotated_roles[] = {Role::root, Role::snapshot};
    // Only the root and snapshot roles get fresh keys (three each, threshold two); the other roles
    // keep theirs, as the timestamp key id check below confirms.
    auto second_keys = first_keys->with_new_keys(rotated_roles, 3, 2);
    ASSERT_TRUE(second_keys);
    EXPECT_EQ(second_keys->timestamp.keys[0].keyid(), first_keys->timestamp.keys[0].keyid());
    auto rotated = launcher_publisher::write_rotated_root(mirror, *first_keys, *second_keys, kLater);
    ASSERT_TRUE(rotated) << launcher_core::core_error_to_string(rotated.error());
    // Five signatures: the two old root keys plus the three new ones, so both the old and the new
    // root role can verify it.
    EXPECT_EQ(rotated->signatures.size(), 5u);

    // The new root verifies against the old root's root role and against its own.
    auto old_root = launcher_core::RootMetadata::from_value(
        launcher_core::SignedEnvelope::from_json(read_file(launcher_publisher::root_file(mirror, 1)))->signed_value);
    ASSERT_TRUE(old_root);
    auto new_envelope = launcher_core::SignedEnvelope::from_json(read_file(launcher_publisher::root_file(mirror, 2)));
    ASSERT_TRUE(new_envelope);
    // Verifies root 2 against root 1's root key ids and threshold, the link a client follows when
    // moving from version 1 to 2.
    EXPECT_TRUE(launcher_core::verify_role_signatures("root (previous keys)", *new_envelope, old_root->roles.root.keyids,
                                                      old_root->keys, old_root->roles.root.threshold));
    auto new_root = launcher_core::load_trusted_root(*new_envelope);
    ASSERT_TRUE(new_root);
    EXPECT_EQ(new_root->version, 2u);
    EXPECT_EQ(new_root->roles.root.threshold, 2u);
    EXPECT_EQ(new_root->roles.snapshot.keyids.size(), 3u);
    // The snapshot role changed its keys in the rotation while targets did not, and
    // role_keys_changed must tell the two apart.
    EXPECT_TRUE(launcher_core::role_keys_changed(*old_root, *new_root, old_root->roles.snapshot,
                                                 new_root->roles.snapshot));
    EXPECT_FALSE(launcher_core::role_keys_changed(*old_root, *new_root, old_root->roles.targets,
                                                  new_root->roles.targets));

    // A root that only its new keys signed is refused under the previous keys.
    const auto third_keys = second_keys->with_new_keys(rotated_roles, 1, 1);
    ASSERT_TRUE(third_keys);
    // Root 3 is signed only by third_keys' single root key, none of which root 2 names, so the
    // chain from root 2 cannot accept it.
    const auto self_signed =
        launcher_publisher::sign_envelope(launcher_publisher::root_payload(*third_keys, 3, kLater), third_keys->root.keys);
    write_file(launcher_publisher::root_file(mirror, 3), launcher_publisher::envelope_bytes(self_signed));
    // check_tree walks the root files in order and fails on version 3 under version 2's root role,
    // reporting the role as "root (previous keys)".
    auto tree = launcher_test::check_tree(mirror, "live", kNow);
    ASSERT_FALSE(tree);
    const auto* error = tree.error().get_if<CoreError::ThresholdNotMet>();
    ASSERT_NE(error, nullptr) << launcher_core::core_error_to_string(tree.error());
    EXPECT_EQ(error->role, "root (previous keys)");
    // Removing root 3 leaves the mirror at root 2 for the next step.
    std::filesystem::remove(launcher_publisher::root_file(mirror, 3));

    // Rotating again needs the current root keys: the first ones no longer meet its threshold.
    auto stale = launcher_publisher::write_rotated_root(mirror, *first_keys, *third_keys, kLater);
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().is<CoreError::InvalidManifest>());
}

// The compiled-in root is version 1, signed once, and gives each of the four roles one key with
// threshold one.
TEST(PublisherDevelopmentRoot, IsTheCompiledInRootAndItsKeysSignForIt) {
    auto envelope = launcher_core::SignedEnvelope::from_json(launcher_core::kEmbeddedRootJson);
    ASSERT_TRUE(envelope) << launcher_core::core_error_to_string(envelope.error());
    auto root = launcher_core::load_trusted_root(*envelope);
    ASSERT_TRUE(root) << launcher_core::core_error_to_string(root.error());
    EXPECT_EQ(root->version, 1u);
    EXPECT_EQ(envelope->signatures.size(), 1u);
    EXPECT_EQ(root->keys.size(), 4u);
    for (const auto* policy : {&root->roles.root, &root->roles.timestamp, &root->roles.snapshot, &root->roles.targets}) {
        EXPECT_EQ(policy->keyids.size(), 1u);
        EXPECT_EQ(policy->threshold, 1u);
    }

    const std::filesystem::path dev_keys = ZOKA_DEV_KEYS_DIR;
    // An empty key directory means the build carries no development keys, so the key check below
    // is skipped.
    if (dev_keys.empty()) GTEST_SKIP() << "built with the service's root: no development keys";
    auto keys = launcher_publisher::load_key_set(dev_keys);
    ASSERT_TRUE(keys) << launcher_core::core_error_to_string(keys.error());
    for (Role role : launcher_publisher::kAllRoles) {
        // Each role's keys from the development folder must be the ones the compiled-in root
        // names.
        EXPECT_TRUE(launcher_publisher::check_role_keys(*root, *keys, role)) << launcher_publisher::role_name(role);
    }
}

// Runs the publisher executable through the shell with all output discarded; arguments are pasted
// in unquoted, so the paths used must contain no spaces. A child killed by a signal returns -1
// rather than an exit code.
int run(const std::string& arguments) {
    const std::string command = std::string(ZOKA_PUBLISH_EXE) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PublisherCommandLine, MakesKeysARootAndReleasesThatTheChecksAccept) {
    TempDir temp;
    const std::string keys = (temp / "keys").string();
    const std::string mirror = (temp / "mirror").string();
    // One component, client, holding a 50,000-byte file of a single repeated byte.
    write_file(temp / "source" / "client" / "game.bin", std::string(50'000, 'g'));
    write_file(temp / "launcher.exe", "launcher");

    EXPECT_EQ(run("keygen --keys " + keys + " --keys-per-role 2 --threshold 2"), 0);
    // The expiry is relative (+40d), so the checks below use the real clock rather than a fixed
    // instant.
    EXPECT_EQ(run("root --keys " + keys + " --mirror " + mirror + " --expires +40d"), 0);
    EXPECT_EQ(run("release --keys " + keys + " --mirror " + mirror + " --channel beta --version 3 --source " +
                  (temp / "source").string() + " --launcher " + (temp / "launcher.exe").string() +
                  " --launcher-version 4 --release-expires 2100-01-01T00:00:00Z --min-size 1024 --avg-size 4096"
                  " --max-size 16384 --jobs 2"),
              0);
    auto tree = launcher_test::check_tree(temp / "mirror", "beta", launcher_core::UtcTime::now());
    ASSERT_TRUE(tree) << launcher_core::core_error_to_string(tree.error());
    EXPECT_EQ(tree->manifest.version, 3u);
    EXPECT_EQ(tree->manifest.expires_utc, *launcher_core::UtcTime::parse_rfc3339("2100-01-01T00:00:00Z"));
    // The chunk sizes given as min, average and max on the command line must reach the manifest in
    // that order.
    EXPECT_EQ(tree->manifest.chunk_params, (launcher_core::ChunkParams{1024, 4096, 16384}));
    EXPECT_EQ(tree->root.roles.targets.threshold, 2u);

    // Targets and timestamp get new keys, written into keys2; the root becomes version 2.
    EXPECT_EQ(run("rotate --keys " + keys + " --new-keys " + (temp / "keys2").string() + " --mirror " + mirror +
                  " --roles targets,timestamp"),
              0);
    // The release after rotation must be signed with the keys2 set for the tree to pass the
    // checks.
    EXPECT_EQ(run("release --keys " + (temp / "keys2").string() + " --mirror " + mirror +
                  " --channel beta --version 4 --source " + (temp / "source").string()),
              0);
    auto rotated = launcher_test::check_tree(temp / "mirror", "beta", launcher_core::UtcTime::now());
    ASSERT_TRUE(rotated) << launcher_core::core_error_to_string(rotated.error());
    EXPECT_EQ(rotated->root.version, 2u);
    EXPECT_EQ(rotated->manifest.version, 4u);

    // Usage errors exit with 2, refused work with 1.
    EXPECT_EQ(run("release --keys " + keys + " --mirror " + mirror + " --channel beta"), 2);
    // An unknown option is a usage error even when the rest of the command is valid.
    EXPECT_EQ(run("release --keys " + keys + " --mirror " + mirror + " --channel beta --version 4 --source " +
                  (temp / "source").string() + " --colour blue"),
              2);
    // Version 4 is already published, so this well-formed release is refused work and exits with
    // 1.
    EXPECT_EQ(run("release --keys " + (temp / "keys2").string() + " --mirror " + mirror +
                  " --channel beta --version 4 --source " + (temp / "source").string()),
              1);
    EXPECT_EQ(run("frobnicate"), 2);
}

}  // namespace
