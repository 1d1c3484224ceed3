// Releases published into a mirror tree: what the trust checks accept, chunk reuse across
// releases, version rules, and the trees they must refuse once tampered with.
#include "publisher/chunk_store.hpp"
#include "publisher/key_set.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "support/chunk_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "tools/publisher_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using launcher_core::ChunkCompression;
using launcher_core::CoreError;
using launcher_core::UtcTime;
using launcher_test::pseudo_random_bytes;
using launcher_publisher::KeySet;
using launcher_publisher::ReleaseOptions;
using launcher_test::TempDir;
using launcher_test::read_file;
using launcher_test::write_file;

// A fixed clock so issued and expiry times in the manifests can be compared exactly.
const UtcTime kNow = UtcTime::from_unix(1'800'000'000, 0);

// Bytes that do not compress (a simple generator is enough: zstd finds no structure in it).

std::string text_lines(std::size_t lines) {
    std::string out;
    // The line number cycles through 0 to 96, so the text repeats every 97 lines and zstd finds
    // enough structure to shrink it.
    for (std::size_t i = 0; i < lines; ++i) out += "line " + std::to_string(i % 97) + " of the game's settings\n";
    return out;
}

// Counts stored chunk files (.chk) anywhere under the mirror's chunks folder, so tests can compare
// the count on disk with chunks_written.
std::size_t count_chunk_files(const std::filesystem::path& mirror) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(mirror / "chunks")) {
        if (entry.is_regular_file() && entry.path().extension() == ".chk") ++count;
    }
    return count;
}

// Each test gets a fresh temporary folder, a one-key, threshold-one key set, a first root expiring
// 30 days after kNow, and the source tree below.
class PublisherRelease : public ::testing::Test {
protected:
    void SetUp() override {
        auto generated = KeySet::generate(1, 1);
        ASSERT_TRUE(generated);
        keys = *generated;
        // The root expires 30 days after kNow, so checks at kNow accept it.
        ASSERT_TRUE(launcher_publisher::write_first_root(mirror(), keys, UtcTime::from_unix(kNow.unix_seconds() + 86400 * 30, 0)));

        // A small game: a client with its launch description, shared data (noise that does not
        // compress, text that does, a duplicate, an empty file) and a patch component.
        write_file(source() / "client" / "game.bin", pseudo_random_bytes(1, 70'000));
        // Adding owner_exec is what makes the manifest mark game.bin as executable.
        std::filesystem::permissions(source() / "client" / "game.bin", std::filesystem::perms::owner_exec,
                                     std::filesystem::perm_options::add);
        write_file(source() / "client" / "config" / "client.ini", "fullscreen=1\n");
        // mount_dir maps the client folder to game/client in the tree, and the launch entry names
        // the other two components as its data and patch mounts.
        write_file(source() / "client.component.json",
                   R"({"mount_dir": "game/client", "preserve_patterns": ["*.log"],
                       "launch": {"exe": "game.bin", "default_args": ["-lang", "vi"],
                                  "data_mount_component": "data-shared", "patch_mount_component": "shared-config"}})");
        write_file(source() / "data-shared" / "packs" / "world.pak", pseudo_random_bytes(2, 300'000));
        // The same first argument and length as world.pak give identical bytes, so the two files
        // can share chunks.
        write_file(source() / "data-shared" / "packs" / "world-copy.pak", pseudo_random_bytes(2, 300'000));
        write_file(source() / "data-shared" / "strings.txt", text_lines(5000));
        write_file(source() / "data-shared" / "empty.dat", "");
        write_file(source() / "shared-config" / "patch.cfg", "patch=1\n");
        // The launcher lies outside the source folder and is only published when a test sets
        // ReleaseOptions::launcher.
        write_file(temp / "launcher.exe", pseudo_random_bytes(3, 20'000));
    }

    std::filesystem::path mirror() const { return temp / "mirror"; }
    std::filesystem::path source() const { return temp / "source"; }

    // Every release goes to the live channel at kNow with four jobs; timestamp and snapshot
    // versions, expiries and chunk parameters keep their defaults unless a test sets them.
    ReleaseOptions options(std::uint64_t version) const {
        ReleaseOptions out;
        out.mirror = mirror();
        out.source = source();
        out.channel = "live";
        out.version = version;
        out.now = kNow;
        out.jobs = 4;
        return out;
    }

    TempDir temp;
    KeySet keys;
};

TEST_F(PublisherRelease, PublishesATreeTheTrustChecksAcceptAndFromWhichEveryFileAssembles) {
    auto release = options(7);
    release.display_version = "1.0.7";
    release.launcher = launcher_publisher::LauncherInput{temp / "launcher.exe", 3, "3.0"};
    auto published = launcher_publisher::publish_release(release, keys);
    ASSERT_TRUE(published) << launcher_core::core_error_to_string(published.error());

    // check_tree verifies the trust chain for the channel and returns the verified manifest
    // together with every file reassembled from its chunks.
    auto tree = launcher_test::check_tree(mirror(), "live", kNow);
    ASSERT_TRUE(tree) << launcher_core::core_error_to_string(tree.error());
    const auto& manifest = tree->manifest;
    EXPECT_EQ(manifest, published->manifest);
    EXPECT_EQ(manifest.version, 7u);
    EXPECT_EQ(manifest.display_version, "1.0.7");
    EXPECT_EQ(manifest.issued_utc, kNow);
    // With no expiry given, the release expires 30 days after it is issued.
    EXPECT_EQ(manifest.expires_utc, UtcTime::from_unix(kNow.unix_seconds() + 30 * 86400, 0));
    EXPECT_EQ(manifest.chunk_params, launcher_publisher::kDefaultChunkParams);
    // The first release of a channel starts the timestamp and snapshot versions at 1.
    EXPECT_EQ(published->timestamp_version, 1u);
    EXPECT_EQ(published->snapshot_version, 1u);

    // Every file comes back byte for byte from its chunks.
    for (const auto& [rel, source_rel] : std::initializer_list<std::pair<std::string, std::string>>{
             {"game/client/game.bin", "client/game.bin"},
             {"game/client/config/client.ini", "client/config/client.ini"},
             {"data-shared/packs/world.pak", "data-shared/packs/world.pak"},
             {"data-shared/strings.txt", "data-shared/strings.txt"},
             {"data-shared/empty.dat", "data-shared/empty.dat"},
             {"shared-config/patch.cfg", "shared-config/patch.cfg"}}) {
        ASSERT_TRUE(tree->files.contains(rel)) << rel;
        EXPECT_EQ(tree->files.at(rel), read_file(source() / source_rel)) << rel;
    }
    EXPECT_EQ(tree->files.at("launcher/launcher.exe"), read_file(temp / "launcher.exe"));

    // The component description and the file attributes reach the manifest.
    const auto& client = manifest.components.at("client");
    ASSERT_TRUE(client.launch);
    EXPECT_EQ(client.launch->exe, "game.bin");
    EXPECT_EQ(client.launch->data_mount_component, "data-shared");
    EXPECT_EQ(client.preserve_patterns, std::vector<std::string>{"*.log"});
    // Files are listed sorted by path: "config/client.ini" precedes "game.bin", so index 1 is the
    // executable.
    ASSERT_EQ(client.files.size(), 2u);
    EXPECT_EQ(client.files[0].path, "config/client.ini");
    EXPECT_FALSE(client.files[0].executable);
    EXPECT_TRUE(client.files[1].executable);
    EXPECT_EQ(manifest.components.at("data-shared").mount_dir, "data-shared");
    ASSERT_TRUE(manifest.launcher);
    EXPECT_EQ(manifest.launcher->version, 3u);
    EXPECT_EQ(manifest.launcher->file.path, "launcher.exe");

    // Text is stored compressed, noise raw; an empty file has no chunk; a duplicate file costs
    // no chunk of its own.
    const auto& data = manifest.components.at("data-shared").files;
    // Sorted, data-shared holds empty.dat, packs/world-copy.pak, packs/world.pak and strings.txt,
    // so index 3 is the text, index 0 the empty file and indices 1 and 2 the identical packs.
    const auto& strings = data[3];
    ASSERT_EQ(strings.path, "strings.txt");
    for (const auto& chunk : strings.chunks) {
        EXPECT_EQ(chunk.compression, ChunkCompression::zstd);
        EXPECT_LT(chunk.compressed_size, chunk.raw_size);
    }
    for (const auto& chunk : client.files[1].chunks) EXPECT_EQ(chunk.compression, ChunkCompression::none);
    EXPECT_TRUE(data[0].chunks.empty());
    EXPECT_EQ(data[1].chunks, data[2].chunks);
    // Every chunk written exists as a file, and nothing could be reused in the first release.
    EXPECT_EQ(count_chunk_files(mirror()), published->chunks_written);
    EXPECT_EQ(published->chunks_reused, 0u);
}

TEST_F(PublisherRelease, SecondReleaseStoresOnlyTheChunksItDoesNotShare) {
    auto first = launcher_publisher::publish_release(options(1), keys);
    ASSERT_TRUE(first) << launcher_core::core_error_to_string(first.error());
    const std::size_t chunks_before = count_chunk_files(mirror());

    // A few bytes change in the middle of the big pack, and a new file arrives.
    std::string pack = pseudo_random_bytes(2, 300'000);
    // Eight bytes change at offset 150,000 of the 300,000-byte pack; world-copy.pak keeps the old
    // bytes, so most of the pack's chunks are still stored.
    pack.replace(150'000, 8, "PATCHED!");
    write_file(source() / "data-shared" / "packs" / "world.pak", pack);
    write_file(source() / "shared-config" / "news.txt", "new event\n");

    auto second = launcher_publisher::publish_release(options(2), keys);
    ASSERT_TRUE(second) << launcher_core::core_error_to_string(second.error());
    EXPECT_GT(second->chunks_reused, 0u);
    // Only the chunks around the edit and the new news.txt may be new, at most four in all.
    EXPECT_LE(second->chunks_written, 4u);
    // Publishing only adds chunk files; none from the first release are removed.
    EXPECT_EQ(count_chunk_files(mirror()), chunks_before + second->chunks_written);
    EXPECT_EQ(second->timestamp_version, 2u);
    EXPECT_EQ(second->snapshot_version, 2u);

    auto tree = launcher_test::check_tree(mirror(), "live", kNow);
    ASSERT_TRUE(tree) << launcher_core::core_error_to_string(tree.error());
    EXPECT_EQ(tree->manifest.version, 2u);
    EXPECT_EQ(tree->files.at("data-shared/packs/world.pak"), pack);
    // The first release stays readable from its own document.
    EXPECT_TRUE(std::filesystem::exists(mirror() / "channels/live/releases/1.json"));
}

TEST_F(PublisherRelease, AChunkFileThatNoLongerHoldsItsChunkIsWrittenAgain) {
    auto first = launcher_publisher::publish_release(options(1), keys);
    ASSERT_TRUE(first);
    const auto& chunk = first->manifest.components.at("shared-config").files.at(0).chunks.at(0);
    // The single chunk of patch.cfg, the only file in shared-config, is overwritten with other
    // bytes.
    const auto path = launcher_publisher::chunk_file(mirror(), chunk.blake3);
    write_file(path, "garbage");

    auto second = launcher_publisher::publish_release(options(2), keys);
    ASSERT_TRUE(second);
    // The file exists but no longer holds its chunk, so the second release writes it again instead
    // of counting it as reused.
    EXPECT_EQ(second->chunks_written, 1u);
    EXPECT_TRUE(launcher_test::check_tree(mirror(), "live", kNow));
}

TEST_F(PublisherRelease, VersionsMustRiseAndTheDefaultsAndExpiriesFollowTheCommandLine) {
    auto first = options(5);
    // The timestamp starts at 10 instead of 1, and the snapshot expires one hour after kNow.
    first.timestamp_version = 10;
    first.snapshot_expires = UtcTime::from_unix(kNow.unix_seconds() + 3600, 0);
    ASSERT_TRUE(launcher_publisher::publish_release(first, keys));
    auto tree = launcher_test::check_tree(mirror(), "live", kNow);
    ASSERT_TRUE(tree);

    struct Case {
        const char* name;
        std::uint64_t version;
        std::optional<std::uint64_t> timestamp;
        std::optional<std::uint64_t> snapshot;
        std::string kind;
        std::uint64_t current;
    };
    // Each case must be refused with the kind of version and the current value it failed to rise
    // above; the snapshot's current version is 1 from the first release.
    const Case cases[] = {
        {"same release version", 5, std::nullopt, std::nullopt, "release", 5},
        {"older release version", 4, std::nullopt, std::nullopt, "release", 5},
        {"timestamp version not above 10", 6, 10, std::nullopt, "timestamp", 10},
        {"snapshot version not above 1", 6, std::nullopt, 1, "snapshot", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = options(c.version);
        release.timestamp_version = c.timestamp;
        release.snapshot_version = c.snapshot;
        auto refused = launcher_publisher::publish_release(release, keys);
        ASSERT_FALSE(refused);
        const auto* error = refused.error().get_if<CoreError::PublishVersionNotGreater>();
        ASSERT_NE(error, nullptr) << launcher_core::core_error_to_string(refused.error());
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_EQ(error->current, c.current);
    }
    // Nothing of the refused releases reached the channel.
    auto still = launcher_test::check_tree(mirror(), "live", kNow);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->manifest.version, 5u);

    // The snapshot expiry given is kept; it has passed an hour later.
    auto expired = launcher_test::check_tree(mirror(), "live", UtcTime::from_unix(kNow.unix_seconds() + 3601, 0));
    ASSERT_FALSE(expired);
    const auto* error = expired.error().get_if<CoreError::MetadataExpired>();
    ASSERT_NE(error, nullptr) << launcher_core::core_error_to_string(expired.error());
    EXPECT_EQ(error->name, "snapshot");

    auto next = launcher_publisher::publish_release(options(6), keys);
    ASSERT_TRUE(next);
    // With no version given, the timestamp continues from 10 to 11.
    EXPECT_EQ(next->timestamp_version, 11u);
}

TEST_F(PublisherRelease, TamperedTreesAreRefused) {
    ASSERT_TRUE(launcher_publisher::publish_release(options(1), keys));
    // The first release's timestamp is kept so a case can put it back later as a rollback.
    const std::string old_timestamp = read_file(launcher_publisher::timestamp_file(mirror(), "live"));
    // Changing patch.cfg makes the second release differ from the first.
    write_file(source() / "shared-config" / "patch.cfg", "patch=2\n");
    auto second = launcher_publisher::publish_release(options(2), keys);
    ASSERT_TRUE(second);
    const auto& manifest = second->manifest;
    const auto release_path = launcher_publisher::release_file(mirror(), "live", second->release_path);

    // Each case changes a copy of the tree and names the error the checks must give.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> tamper;
        std::size_t error_index;
        std::uint64_t timestamp_floor = 0;
    };
    const auto flip_chunk_byte = [&](const std::filesystem::path& tree) {
        // A chunk of noise, stored raw: the flipped byte reaches the hash check.
        const auto& chunk = manifest.components.at("data-shared").files.at(2).chunks.at(0);
        const auto path = launcher_publisher::chunk_file(tree, chunk.blake3);
        std::string bytes = read_file(path);
        // Flips the lowest bit of the middle byte.
        bytes[bytes.size() / 2] ^= 0x01;
        write_file(path, bytes);
    };
    const auto edit_manifest = [&](const std::filesystem::path& tree) {
        // Maps the release file's path into the copied tree.
        const auto path = tree / release_path.lexically_relative(mirror());
        std::string text = read_file(path);
        const auto at = text.find("\"display_version\": \"2\"");
        ASSERT_NE(at, std::string::npos);
        // 22 is the length of "display_version": "2" with its quotes; the replacement has the same
        // length.
        text.replace(at, 22, "\"display_version\": \"9\"");
        write_file(path, text);
    };
    const auto old_timestamp_back = [&](const std::filesystem::path& tree) {
        // A timestamp_floor of 2 stands for an already trusted timestamp version 2, so the
        // restored version-1 timestamp is a rollback.
        write_file(launcher_publisher::timestamp_file(tree, "live"), old_timestamp);
    };
    // The edited manifest fails on its hash, checked from the document that points at it, before
    // its own signature is looked at.
    const Case cases[] = {
        {"one byte of a chunk", flip_chunk_byte, CoreError(CoreError::HashMismatch{}).index()},
        {"manifest edited without re-signing", edit_manifest, CoreError(CoreError::HashMismatch{}).index()},
        {"timestamp older than the trusted one", old_timestamp_back, CoreError(CoreError::RollbackDetected{}).index(),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir copy;
        // Each case tampers with its own copy, so the real mirror stays valid for the next case.
        std::filesystem::copy(mirror(), copy.path() / "m", std::filesystem::copy_options::recursive);
        c.tamper(copy.path() / "m");
        auto checked = launcher_test::check_tree(copy.path() / "m", "live", kNow, c.timestamp_floor);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().index(), c.error_index) << launcher_core::core_error_to_string(checked.error());
    }

    // The edited manifest also fails its signature check on its own, whatever points at it.
    std::string text = read_file(release_path);
    text.replace(text.find("\"display_version\": \"2\""), 22, "\"display_version\": \"9\"");
    const auto root = launcher_publisher::load_latest_root(mirror());
    ASSERT_TRUE(root);
    // The edited manifest is checked directly under the targets role, which must find too few
    // valid signatures.
    auto verified = launcher_core::verify_signed_role<launcher_core::ReleaseManifest>(
        "targets", text, root->metadata.roles.targets.keyids, root->metadata.keys, root->metadata.roles.targets.threshold);
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().is<CoreError::ThresholdNotMet>());
}

TEST_F(PublisherRelease, BadSourcesAndSettingsAreRefusedBeforeTheChannelChanges) {
    ASSERT_TRUE(launcher_publisher::publish_release(options(1), keys));
    struct Case {
        const char* name;
        std::function<void(ReleaseOptions&, const std::filesystem::path& source)> setup;
        std::size_t error_index;
    };
    const auto invalid_manifest = CoreError(CoreError::InvalidManifest{}).index();
    // Each setup breaks one thing in a copy of the source or in the options. "clinet" names no
    // folder. The "extra" component mounted at game holds client/game.bin, which lands on the same
    // path as the client component's game.bin. The chunk sizes put a minimum of 65536 above an
    // average of 16384.
    const Case cases[] = {
        {"channel name with capitals", [](ReleaseOptions& o, const auto&) { o.channel = "Live"; },
         CoreError(CoreError::InvalidChannelName{}).index()},
        {"a symbolic link among the files",
         [](ReleaseOptions&, const auto& s) { std::filesystem::create_symlink("/etc/hostname", s / "client" / "link"); },
         invalid_manifest},
        {"a file name a manifest cannot carry", [](ReleaseOptions&, const auto& s) { write_file(s / "client" / "a:b", "x"); },
         CoreError(CoreError::InvalidPath{}).index()},
        {"a misspelt key in a description",
         [](ReleaseOptions&, const auto& s) { write_file(s / "client.component.json", R"({"mountdir": "x"})"); },
         CoreError(CoreError::Json{}).index()},
        {"a description without its folder",
         [](ReleaseOptions&, const auto& s) { write_file(s / "clinet.component.json", "{}"); }, invalid_manifest},
        {"chunk sizes out of order",
         [](ReleaseOptions& o, const auto&) { o.chunk_params = {65536, 16384, 65536}; }, invalid_manifest},
        {"two components on the same path",
         [](ReleaseOptions&, const auto& s) {
             write_file(s / "extra" / "client" / "game.bin", "x");
             write_file(s / "extra.component.json", R"({"mount_dir": "game"})");
         },
         invalid_manifest},
        {"a launcher executable that is empty",
         [this](ReleaseOptions& o, const auto&) {
             // The empty launcher goes to temp, outside the copied source.
             write_file(temp / "empty.exe", "");
             o.launcher = launcher_publisher::LauncherInput{temp / "empty.exe", 2, ""};
         },
         CoreError(CoreError::MetadataTooLarge{}).index()},
        {"keys that the root does not name",
         [this](ReleaseOptions&, const auto&) { keys = *KeySet::generate(1, 1); }, invalid_manifest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case replaces keys through the captured this, so the fixture's keys are
        // restored after each attempt.
        const KeySet saved_keys = keys;
        TempDir copy;
        // A fresh copy of the source per case keeps each setup's changes from leaking into the
        // others.
        std::filesystem::copy(source(), copy.path() / "s", std::filesystem::copy_options::recursive);
        auto release = options(2);
        release.source = copy.path() / "s";
        c.setup(release, copy.path() / "s");
        auto refused = launcher_publisher::publish_release(release, keys);
        keys = saved_keys;
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().index(), c.error_index) << launcher_core::core_error_to_string(refused.error());
        // After every refusal the channel still verifies and still serves version 1.
        auto tree = launcher_test::check_tree(mirror(), "live", kNow);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->manifest.version, 1u);
    }

    // A channel document that cannot be read is reported, not overwritten.
    write_file(launcher_publisher::snapshot_file(mirror(), "live"), "{not json");
    auto unreadable = launcher_publisher::publish_release(options(2), keys);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().is<CoreError::ChannelMetadataUnreadable>());
    // The unreadable snapshot is left byte for byte as it was.
    EXPECT_EQ(read_file(launcher_publisher::snapshot_file(mirror(), "live")), "{not json");
}

}  // namespace
