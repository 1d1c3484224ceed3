// Releases made by the publisher, read back the way the launcher reads them: the verified
// metadata chain, the plan of an install and of an update, and the chunks themselves, from the
// mirror folder directly and through nginx over TLS. Tampered trees are refused.
#include "download/chunk_download.hpp"
#include "download/chunk_store.hpp"
#include "download/downloader.hpp"
#include "fs/whole_file.hpp"
#include "runtime/runtime.hpp"
#include "trust/root.hpp"
#include "update/layout.hpp"
#include "update/metadata_chain.hpp"
#include "update/updater.hpp"

#include "publisher/key_set.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "publisher/signing_key.hpp"

#include "support/nginx_mirror.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace launcher_core {
namespace {

using launcher_publisher::KeySet;
using launcher_test::TempDir;

// Serves a mirror folder as the launcher's fetcher would, without a server.
class FolderFetcher : public MirrorFetcher {
public:
    // The folder is read again on each fetch; nothing is cached.
    explicit FolderFetcher(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The second argument is ignored. A path that is not a regular file yields an empty optional
    // rather than an error. A read that fails or passes kPublisherReadMaxBytes yields its error.
    asio::awaitable<Result<std::optional<std::string>>> fetch(std::string rel_path, std::uint64_t) override {
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder_ / rel_path, error)) co_return std::optional<std::string>{};
        auto bytes = read_whole_file(folder_ / rel_path, launcher_publisher::kPublisherReadMaxBytes);
        if (!bytes) co_return std::unexpected(bytes.error());
        co_return std::optional<std::string>(std::move(*bytes));
    }

private:
    std::filesystem::path folder_;
};

// A fixed now, used both to publish and to verify, so the expiry and issue checks give the same
// answer on every run.
const UtcTime kNow = *UtcTime::parse_rfc3339("2030-01-01T00:00:00Z");

class PublishedGame : public ::testing::Test {
protected:
    // Members are initialized in declaration order. The paths need work, and root needs mirror and
    // keys, so this order must be kept.
    TempDir work;
    std::filesystem::path mirror = work / "mirror";
    std::filesystem::path source = work / "source";
    std::filesystem::path install = work / "install";
    KeySet keys = KeySet::generate(1, 1).value();
    // The first root is written into the mirror and expires 365 days after kNow. A clone of it is
    // the trusted root of every Updater made here.
    SignedEnvelope root = launcher_publisher::write_first_root(mirror, keys, from_unix_days(kNow, 365)).value();

    // Adds whole days as 86400 seconds each and drops the sub-second part.
    static UtcTime from_unix_days(UtcTime base, std::int64_t days) {
        return UtcTime::from_unix(base.unix_seconds() + days * 86400, 0);
    }
    void put(const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories((source / rel).parent_path());
        std::ofstream(source / rel, std::ios::binary) << bytes;
    }
    // Deterministic bytes from a linear congruential step, keeping the top eight bits of each
    // state. The same seed gives the same bytes, which lets a test rebuild a file and change one
    // byte in it.
    static std::string noise(std::size_t size, std::uint32_t seed) {
        std::string out(size, '\0');
        for (auto& c : out) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        return out;
    }
    // Publishes whatever the source folder holds at this moment into the mirror, with kNow as the
    // publishing time.
    launcher_publisher::PublishedRelease publish(std::uint64_t version) {
        launcher_publisher::ReleaseOptions options;
        options.mirror = mirror;
        options.source = source;
        options.channel = "stable";
        options.version = version;
        options.now = kNow;
        auto published = launcher_publisher::publish_release(options, keys);
        EXPECT_TRUE(published) << (published ? "" : core_error_to_string(published.error()));
        return *published;
    }
    Updater updater() const {
        auto settings = LauncherSettings::defaults();
        settings.install_root = install;
        return Updater::create(settings, root.clone());
    }
    // Each call builds its own runtime and blocks until the chain is verified or refused.
    Result<VerifiedRelease> verify(MirrorFetcher& fetcher) const {
        runtime::Runtime rt;
        return rt.block_on(updater().fetch_verified_release(fetcher, {}, kNow));
    }
    // Two large random files, one long run of a single letter and one short text, spread over
    // three top-level folders.
    void SetUp() override {
        put("client/bin/game.exe", noise(300'000, 1));
        put("client/readme.txt", std::string(50'000, 'a'));
        put("data-shared/world.dat", noise(700'000, 2));
        put("shared-config/options.cfg", "quality=high\n");
    }
};

std::string text_of(const Result<VerifiedRelease>& result) {
    return result ? "accepted" : core_error_to_string(result.error());
}

TEST_F(PublishedGame, ChainAndPlanAcceptTwoReleasesAndTheUpdateReusesChunks) {
    const auto first = publish(1);
    FolderFetcher fetcher(mirror);
    const auto v1 = verify(fetcher);
    ASSERT_TRUE(v1) << text_of(v1);
    EXPECT_EQ(v1->manifest, first.manifest);
    EXPECT_EQ(v1->trust_state.channels.at("stable").release_version, 1u);

    const auto plan = updater().plan_for_client(*v1, ClientKind::client, false, {});
    ASSERT_TRUE(plan) << core_error_to_string(plan.error());
    // The test fixes the components, one per top-level source folder, in this order.
    EXPECT_EQ(plan->components, (std::vector<std::string>{"shared-config", "client", "data-shared"}));
    std::uint64_t compressed = 0;
    std::set<std::string> hashes;
    // Sums the compressed size of each distinct chunk once, keyed by BLAKE3, because the plan
    // downloads a chunk shared between files only once.
    for (const auto& [name, component] : first.manifest.components) {
        for (const auto& file : component.files) {
            for (const auto& chunk : file.chunks) {
                if (hashes.insert(chunk.blake3).second) compressed += chunk.compressed_size;
            }
        }
    }
    EXPECT_EQ(plan->download_bytes, compressed);
    EXPECT_EQ(plan->chunks_to_download.size(), hashes.size());

    // One file changes: the second release stores only that file's new chunks.
    auto changed = noise(700'000, 2);
    // Flips one byte in the middle of the 700,000-byte file. Chunks elsewhere in it keep their
    // hashes, so the second publish reuses them and writes fewer new ones.
    changed[350'000] ^= 0x5A;
    put("data-shared/world.dat", changed);
    const auto second = publish(2);
    EXPECT_GT(second.chunks_reused, 0u);
    EXPECT_LT(second.chunks_written, first.chunks_written);
    const auto v2 = verify(fetcher);
    ASSERT_TRUE(v2) << text_of(v2);
    EXPECT_EQ(v2->manifest.version, 2u);
    // After the second release, the timestamp, snapshot and release floors have all moved to 2.
    EXPECT_EQ(v2->trust_state.channels.at("stable"), (ChannelFloor{2, 2, 2}));
}

TEST_F(PublishedGame, ChunksDownloadThroughNginxAndATamperedChunkIsRefused) {
    const auto first = publish(1);
    // nginx serves the same mirror folder over TLS with its own CA, which the client accepts
    // through extra_ca_pem.
    launcher_test::NginxMirror server(mirror);
    auto options = mirror_client_options();
    options.extra_ca_pem = server.ca_pem();
    const std::vector<std::string> mirrors{server.base_url()};
    auto downloader = Downloader::create(mirrors, 1, options);
    ASSERT_TRUE(downloader) << core_error_to_string(downloader.error());

    runtime::Runtime rt;
    // The same chain is verified again, this time through the real downloader over HTTPS.
    const auto release = rt.block_on(updater().fetch_verified_release(*downloader, {}, kNow));
    ASSERT_TRUE(release) << text_of(release);
    EXPECT_EQ(release->manifest, first.manifest);

    const auto plan = updater().plan_for_client(*release, ClientKind::client, false, {});
    ASSERT_TRUE(plan);
    ASSERT_FALSE(plan->chunks_to_download.empty());
    // One flipped byte in a published chunk file.
    const ChunkRef victim = plan->chunks_to_download.front();
    const auto chunk_file = mirror / chunk_rel_path(victim.blake3).value();
    std::string bytes = launcher_test::read_file(chunk_file);
    // Flips the middle byte of the stored bytes. The size still matches, so only decoding or the
    // hash check can notice.
    bytes[bytes.size() / 2] ^= 0x01;
    launcher_test::write_file(chunk_file, bytes);

    ChunkDownload download{.downloader = *downloader};
    download.chunks = plan->chunks_to_download;
    download.chunk_dir = chunk_store_dir(install);
    download.journal_path = download_journal_path(install);
    // Retries wait no time, so retrying the bad chunk does not slow the test.
    download.backoff_sleep = [](std::chrono::milliseconds) -> asio::awaitable<void> { co_return; };
    const auto result = rt.block_on(download_chunks(std::move(download)));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<CoreError::ChunkFailed>()) << core_error_to_string(result.error());
    // The failure must name exactly the corrupted chunk.
    EXPECT_EQ(result.error().get_if<CoreError::ChunkFailed>()->chunk, victim.blake3);
}

TEST_F(PublishedGame, TamperedTreesAreRefused) {
    publish(1);
    FolderFetcher fetcher(mirror);
    ASSERT_TRUE(verify(fetcher));
    const auto snapshot_ref = [&] { return mirror / "channels/stable/snapshot.json"; };

    // A manifest edited without signing again: its bytes no longer match the snapshot.
    const auto manifest_file = mirror / "channels/stable" / [&] {
        // Reads the manifest's path out of the snapshot text. After the "release_path" key, the
        // value starts after the first quote past the next colon and ends at the following quote.
        std::string snapshot = launcher_test::read_file(snapshot_ref());
        const auto at = snapshot.find("\"release_path\"");
        const auto start = snapshot.find('"', snapshot.find(':', at)) + 1;
        return snapshot.substr(start, snapshot.find('"', start) - start);
    }();
    const std::string original = launcher_test::read_file(manifest_file);
    std::string edited = original;
    // Replaces the 17 characters of the quoted display_version key with one that differs only in a
    // letter's case. The size stays the same but the bytes change.
    edited.replace(edited.find("\"display_version\""), 17, "\"display_versioN\"");
    launcher_test::write_file(manifest_file, edited);
    auto refused = verify(fetcher);
    ASSERT_FALSE(refused);
    // Refused as a hash mismatch, because the snapshot records the manifest's SHA-256.
    EXPECT_TRUE(refused.error().is<CoreError::HashMismatch>()) << text_of(refused);
    // Restores the manifest so the later cases start from a valid tree.
    launcher_test::write_file(manifest_file, original);

    // A timestamp older than the one already trusted.
    const std::string old_timestamp = launcher_test::read_file(mirror / "channels/stable/timestamp.json");
    publish(2);
    {
        runtime::Runtime rt;
        auto settings = LauncherSettings::defaults();
        settings.install_root = install;
        // A trust state that has already seen version 2 of every role, as held by a launcher that
        // installed the second release.
        TrustState trusted{root.clone(), {{"stable", ChannelFloor{2, 2, 2}}}};
        // Putting the old timestamp back makes the mirror offer version 1 against a floor of 2.
        launcher_test::write_file(mirror / "channels/stable/timestamp.json", old_timestamp);
        auto result = rt.block_on(verify_release_chain(fetcher, settings, std::move(trusted), kNow));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<CoreError::RollbackDetected>()) << text_of(result);
    }

    // A new root signed only by its own new keys.
    const KeySet rotated = keys.with_new_keys(std::vector{launcher_publisher::Role::root}, 1, 1).value();
    // The publisher refuses to write such a root, so it is signed here by hand.
    const auto lone = launcher_publisher::sign_envelope(
        launcher_publisher::root_payload(rotated, 2, from_unix_days(kNow, 365)), rotated.root.keys);
    launcher_test::write_file(mirror / "root.2.json", launcher_publisher::envelope_bytes(lone));
    auto result = verify(fetcher);
    ASSERT_FALSE(result);
    // No valid signature from root 1's keys, against a threshold of one.
    EXPECT_EQ(text_of(result), "signature threshold not met on root (previous keys) metadata (valid 0 < required 1)");
}

}  // namespace
}  // namespace launcher_core
