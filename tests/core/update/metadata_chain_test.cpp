// The verified metadata chain against an in-memory mirror: every check in its order, root
// rotation, floors and their resets, and the byte caps.
#include "update/metadata_chain.hpp"

#include "publisher/key_set.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "runtime/runtime.hpp"
#include "trust/root.hpp"
#include "support/https_test_server.hpp"
#include "support/loopback_browser.hpp"
#include "support/mirror_fixture.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace launcher_core {
namespace {

using launcher_test::ChainRelease;
using launcher_test::HttpsTestServer;
using launcher_test::TestReply;
using launcher_test::MemoryMirror;
using launcher_test::TestRoot;

// Test times are written as RFC 3339 text; kNow is the moment every run uses unless a test passes
// another.
UtcTime at(std::string_view text) { return *UtcTime::parse_rfc3339(text); }
const UtcTime kNow = at("2030-01-01T00:00:00Z");

// A trusted root, a mirror and a release, with the run of the chain over them.
struct ChainWorld {
    // Each ChainWorld generates its own keys, so table cases built on fresh worlds never share a
    // root or mirror.
    TestRoot root = TestRoot::generate();
    MemoryMirror mirror;
    ChainRelease release;
    // A skew of 300 s, the margin the future-issue test probes at exactly 300 and 301 s.
    LauncherSettings settings = [] {
        auto s = LauncherSettings::defaults();
        s.clock_skew_secs = 300;
        return s;
    }();
    // Per-channel floors handed to the chain; empty means no channel has a floor yet.
    std::map<std::string, ChannelFloor> floors;

    // Builds the trust state anew from the root envelope and floors on each call and runs on a
    // fresh runtime, so only the mirror, settings and floors carry over between runs.
    Result<VerifiedRelease> run(UtcTime now = kNow) {
        runtime::Runtime rt;
        TrustState state{root.envelope(), floors};
        return rt.block_on(verify_release_chain(mirror, settings, std::move(state), now));
    }
    // A new root version rotated in, cross-signed, with the chosen roles' keys replaced.
    TestRoot rotate(const TestRoot& previous, std::function<void(TestRoot&)> change = {}) {
        // Only the root role's keys are replaced and the version bumped; other roles keep their
        // keys unless `change` replaces them.
        TestRoot next = previous;
        next.version = previous.version + 1;
        next.root = TestRoot::generate().root;
        if (change) change(next);
        launcher_test::publish_root(previous, next, mirror);
        return next;
    }
};

// The fixture inherits ChainWorld, so TEST_F bodies use its members directly; the table tests
// build a separate ChainWorld per case to start clean.
class ChainTest : public ::testing::Test, public ChainWorld {};

std::string error_text(const Result<VerifiedRelease>& result) {
    return result ? std::string("passed") : core_error_to_string(result.error());
}

// The expected fetch order is a probe for root.2.json, then timestamp, snapshot and manifest.
TEST_F(ChainTest, AcceptsAReleaseAndRecordsItsVersionsAsTheChannelFloor) {
    release.timestamp_version = 7;
    release.snapshot_version = 5;
    release.release_version = 3;
    release.publish(root, mirror);
    // Another channel's floor, higher than anything here, must come back untouched.
    floors["other"] = {9, 9, 9};
    auto result = run();
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->manifest.version, 3u);
    EXPECT_EQ(result->trust_state.root, root.envelope());
    // ChannelFloor reads {timestamp, snapshot, release}, here {7, 5, 3} from the versions set
    // above.
    EXPECT_EQ(result->trust_state.channels.at("stable"), (ChannelFloor{7, 5, 3}));
    EXPECT_EQ(result->trust_state.channels.at("other"), (ChannelFloor{9, 9, 9}));
    EXPECT_EQ(mirror.requested, (std::vector<std::string>{"root.2.json", "channels/stable/timestamp.json",
                                                          "channels/stable/snapshot.json",
                                                          "channels/stable/release-1.json"}));
}

// Forty rotations are published, but the chain fetches only 32 roots: from version 1 it reads
// root.2 through root.33 and stops, so the trusted root is 33 although 41 exist.
TEST_F(ChainTest, FollowsRootRotationsUpToThirtyTwoFetches) {
    TestRoot current = root;
    for (int i = 0; i < 40; ++i) current = rotate(current);
    // The release is signed by the first root's role keys, still valid because rotate() replaced
    // only the root keys.
    release.publish(root, mirror);  // role keys never changed
    auto result = run();
    ASSERT_TRUE(result) << error_text(result);
    auto trusted = parse_and_verify_root(result->trust_state.root);
    ASSERT_TRUE(trusted);
    EXPECT_EQ(trusted->version, 33u);
    EXPECT_EQ(std::count_if(mirror.requested.begin(), mirror.requested.end(),
                            [](const std::string& p) { return p.starts_with("root."); }),
              32);
}

// Each case publishes a valid release in a fresh world, then spoils only root.2.json and expects
// the exact error text.
TEST_F(ChainTest, RootRotationFailures) {
    struct Case {
        const char* name;
        std::function<void(ChainWorld&)> setup;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"next root carries the version after it",
         [](ChainWorld& t) {
             // A file at root.2.json carrying version 3, signed by the current root's keys, is
             // refused with the rollback message quoted below.
             TestRoot next = t.root;
             next.version = 3;
             auto envelope = next.envelope();
             for (const auto& key : t.root.root.keys) launcher_test::add_signature(envelope, key);
             t.mirror.files["root.2.json"] = launcher_test::envelope_bytes(envelope);
         },
         "rollback detected on root metadata: remote version 3 < trusted version 2"},
        {"next root signed only by its own keys",
         [](ChainWorld& t) {
             // Fresh keys signed by themselves alone: the previous root's keys supply no valid
             // signature, so 0 of the 1 required.
             TestRoot next = t.root;
             next.version = 2;
             next.root = TestRoot::generate().root;
             t.mirror.files["root.2.json"] = launcher_test::envelope_bytes(next.envelope());
         },
         "signature threshold not met on root (previous keys) metadata (valid 0 < required 1)"},
        {"network error on the next root",
         [](ChainWorld& t) { t.mirror.errors.emplace("root.2.json", CoreError::Network{"https://m/root.2.json", "reset"}); },
         "network request failed for 'https://m/root.2.json': reset"},
        {"next root over its cap",
         [](ChainWorld& t) { t.mirror.files["root.2.json"] = std::string(kRootFetchCap + 1, ' '); },
         "metadata 'root.2.json' exceeds max allowed size (1048577 > 1048576 bytes)"},
    };
    for (const auto& c : cases) {
        ChainWorld t;
        t.release.publish(t.root, t.mirror);
        c.setup(t);
        const auto result = t.run();
        EXPECT_EQ(error_text(result), c.expected) << c.name;
    }
}

// A release ships with two mirrors so that one may be down: the next root, normally absent, is
// absent when one mirror answers 404, whatever the other does, in either order.
TEST_F(ChainTest, OneMirrorDownDoesNotStopTheCheck) {
    release.publish(root, mirror);
    HttpsTestServer healthy;
    launcher_test::TestCa ca;
    HttpsTestServer dropping(ca);
    for (const auto& [path, body] : mirror.files) {
        healthy.serve("/" + path, TestReply{.body = body});
        dropping.serve("/" + path, TestReply{.body = body});
    }
    // Serves everything but the next root, whose request it drops unanswered.
    dropping.serve("/root.2.json", TestReply{.reset_without_reply = true});
    auto options = mirror_client_options();
    // Both test CAs are trusted so that either server's certificate verifies.
    options.extra_ca_pem = healthy.ca_pem() + ca.cert_pem();
    // A free port with nothing listening, so connecting to it is refused.
    const std::string refused = "https://127.0.0.1:" + std::to_string(launcher_test::free_port());
    for (const auto& down : {refused, dropping.base_url()}) {
        for (const bool down_first : {true, false}) {
            SCOPED_TRACE(down + (down_first ? ", first" : ", second"));
            const std::vector<std::string> mirrors =
                down_first ? std::vector{down, healthy.base_url()} : std::vector{healthy.base_url(), down};
            auto downloader = Downloader::create(mirrors, 1, options);
            ASSERT_TRUE(downloader);
            runtime::Runtime rt;
            const auto result = rt.block_on(verify_release_chain(*downloader, settings, TrustState{root.envelope(), floors}, kNow));
            ASSERT_TRUE(result) << error_text(result);
            // The trusted root is unchanged, since the only answer about root.2.json said it does
            // not exist.
            EXPECT_EQ(result->trust_state.root, root.envelope());
            EXPECT_EQ(result->manifest.version, 1u);
        }
    }
}

// A root rotated by the publisher, every role's keys replaced, and a release signed by root 2's
// keys alone, served by an honest mirror beside one that answers 404 for root.2.json. Whatever the
// honest mirror fails to hand over of root 2 after its status line ends the check with that
// failure, naming root.2.json, in either order of the two: the check never goes on under root 1
// (whose keys might be in an attacker's hands).
TEST_F(ChainTest, AMirrorAnswering404CannotHideTheNextRoot) {
    launcher_test::TempDir temp;
    const auto folder = temp / "mirror";
    const UtcTime now = UtcTime::now();
    // Expiry 30 days after the real current time, since this test publishes with real clock
    // values.
    const auto expires = UtcTime::from_unix(now.unix_seconds() + 30 * 86400, 0);
    auto first_keys = launcher_publisher::KeySet::generate(1, 1);
    ASSERT_TRUE(first_keys);
    const auto first_root = launcher_publisher::write_first_root(folder, *first_keys, expires);
    ASSERT_TRUE(first_root) << core_error_to_string(first_root.error());
    // Every role gets new keys, so root 1's keys cannot verify anything the release carries.
    auto second_keys = first_keys->with_new_keys(launcher_publisher::kAllRoles, 1, 1);
    ASSERT_TRUE(second_keys);
    const auto rotated = launcher_publisher::write_rotated_root(folder, *first_keys, *second_keys, expires);
    ASSERT_TRUE(rotated) << core_error_to_string(rotated.error());
    launcher_test::write_file(temp / "source/client/game.bin", "the game");
    launcher_publisher::ReleaseOptions release_options;
    release_options.mirror = folder;
    release_options.source = temp / "source";
    release_options.channel = "live";
    release_options.version = 1;
    release_options.now = now;
    release_options.jobs = 1;
    // The release is signed only with the second key set.
    const auto published = launcher_publisher::publish_release(release_options, *second_keys);
    ASSERT_TRUE(published) << core_error_to_string(published.error());

    // Both mirrors serve the whole tree but for the lying one's root.2.json.
    launcher_test::TestCa ca;
    HttpsTestServer honest(ca);
    HttpsTestServer lying(ca);
    std::string root_2;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = "/" + std::filesystem::relative(entry.path(), folder).generic_string();
        const std::string bytes = launcher_test::read_file(entry.path());
        honest.serve(path, TestReply{.body = bytes});
        // root.2.json is kept aside and served only by the honest mirror.
        if (path == "/root.2.json") {
            root_2 = bytes;
        } else {
            lying.serve(path, TestReply{.body = bytes});
        }
    }
    // Guards against a published tree that lacks root.2.json, which would make every case
    // meaningless.
    ASSERT_FALSE(root_2.empty());
    settings.channel = "live";
    auto options = mirror_client_options();
    options.extra_ca_pem = ca.cert_pem();
    // The honest mirror's URL for root 2, which every failure message must name.
    const std::string named = honest.url("/root.2.json");
    struct Case {
        const char* name;
        TestReply reply;     // the honest mirror's for root.2.json
        std::string result;  // "root 2" when the check passed under it, else the start of its error
    };
    const std::vector<Case> cases = {
        {"served", TestReply{.body = root_2}, "root 2"},
        {"answering 503", TestReply{.status = 503}, "mirror returned HTTP 503 for '" + named + "'"},
        {"sending its head and half its body",
         TestReply{.body = root_2.substr(0, root_2.size() / 2), .content_length = root_2.size()},
         "network request failed for '" + named + "': "},
    };
    for (const auto& c : cases) {
        // The honest mirror's reply is swapped per case, and each case is run with the two mirrors
        // in both orders.
        honest.serve("/root.2.json", c.reply);
        for (const bool honest_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (honest_first ? ", honest mirror first" : ", lying mirror first"));
            const std::vector<std::string> mirrors = honest_first ? std::vector{honest.base_url(), lying.base_url()}
                                                                  : std::vector{lying.base_url(), honest.base_url()};
            auto downloader = Downloader::create(mirrors, 1, options);
            ASSERT_TRUE(downloader);
            runtime::Runtime rt;
            const auto result =
                rt.block_on(verify_release_chain(*downloader, settings, TrustState{*first_root, {}}, now));
            std::string outcome = error_text(result);
            // On success the outcome becomes "root N", so a pass under root 1 cannot match the
            // "root 2" expectation; starts_with leaves the network error's detail free.
            if (result) outcome = fmt::format("root {}", parse_and_verify_root(result->trust_state.root)->version);
            EXPECT_TRUE(outcome.starts_with(c.result)) << outcome;
        }
    }
}

// Only the snapshot keys are replaced in root 2. Without a reset, stable's floors {5, 5, 3} would
// refuse timestamp and snapshot version 2; after it, stable ends at {2, 2, 4} and other drops from
// {8, 8, 8} to {0, 0, 8}, keeping its release floor.
TEST_F(ChainTest, NewSnapshotKeysResetOtherChannelsTimestampAndSnapshotFloors) {
    const TestRoot next = rotate(root, [](TestRoot& r) { r.snapshot = TestRoot::generate().snapshot; });
    release.timestamp_version = 2;
    release.snapshot_version = 2;
    release.release_version = 4;
    release.publish(next, mirror);
    floors["stable"] = {5, 5, 3};  // timestamp and snapshot floors above the release: reset
    floors["other"] = {8, 8, 8};
    auto result = run();
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->trust_state.channels.at("other"), (ChannelFloor{0, 0, 8}));
    EXPECT_EQ(result->trust_state.channels.at("stable"), (ChannelFloor{2, 2, 4}));
    EXPECT_EQ(parse_and_verify_root(result->trust_state.root)->version, 2u);
}

// Every case injects one fault into a freshly published world whose versions are all 1; the first
// case shows a version equal to its floor passes.
TEST_F(ChainTest, ChecksInOrderFirstFailureWins) {
    struct Case {
        const char* name;
        std::function<void(ChainWorld&)> setup;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"timestamp version equal to its floor", [](ChainWorld& t) { t.floors["stable"] = {1, 1, 1}; }, "passed"},
        {"timestamp below its floor", [](ChainWorld& t) { t.floors["stable"] = {2, 0, 0}; },
         "rollback detected on timestamp metadata: remote version 1 < trusted version 2"},
        {"snapshot below its floor", [](ChainWorld& t) { t.floors["stable"] = {0, 2, 0}; },
         "rollback detected on snapshot metadata: remote version 1 < trusted version 2"},
        {"release below its floor", [](ChainWorld& t) { t.floors["stable"] = {0, 0, 2}; },
         "rollback detected on release metadata: remote version 1 < trusted version 2"},
        {"expired timestamp",
         [](ChainWorld& t) {
             // A timestamp expiring ten minutes before kNow, over the same snapshot.
             const std::string snapshot = t.mirror.files["channels/stable/snapshot.json"];
             ChainRelease old = t.release;
             old.expires_utc = "2029-12-31T23:50:00Z";
             t.mirror.files["channels/stable/timestamp.json"] = old.timestamp_text(t.root, snapshot);
         },
         "metadata 'timestamp' expired at 2029-12-31T23:50:00+00:00 (now 2030-01-01T00:00:00+00:00)"},
        {"snapshot that the timestamp does not name (mix and match)",
         [](ChainWorld& t) {
             // A snapshot for release 2, with a trailing space, so its bytes are not the ones the
             // timestamp describes; the empty expectation accepts a size or a hash mismatch.
             ChainRelease other = t.release;
             other.release_version = 2;
             other.snapshot_version = 1;
             t.mirror.files["channels/stable/snapshot.json"] =
                 other.snapshot_text(t.root, other.manifest_text(t.root)) + " ";
         },
         ""},
        {"snapshot of another channel name in upper case",
         [](ChainWorld& t) {
             // The upper-case name fails channel-name syntax, and the error quotes that rule.
             ChainRelease other = t.release;
             other.snapshot_channel = "Stable";
             other.publish(t.root, t.mirror);
         },
         "invalid channel name 'Stable': channel name must start with a lowercase letter or digit"},
        {"manifest for another channel",
         [](ChainWorld& t) {
             // A manifest for "beta" is refused though everything else is for "stable".
             ChainRelease other = t.release;
             other.manifest_channel = "beta";
             other.publish(t.root, t.mirror);
         },
         "channel mismatch on release: expected 'stable', got 'beta'"},
        {"timestamp declares a snapshot over its cap",
         [](ChainWorld& t) {
             // A validly signed timestamp declaring a snapshot size one byte over the cap; the
             // error quotes the declared size.
             const std::string payload =
                 R"({"schema_version":1,"version":1,"expires_utc":"2100-01-01T00:00:00Z","snapshot":{"version":1,"size":1048577,"sha256":")" +
                 std::string(64, 'a') + R"("}})";
             t.mirror.files["channels/stable/timestamp.json"] = launcher_test::envelope_bytes(
                 launcher_test::sign_envelope(launcher_test::json_value(payload), t.root.timestamp.keys));
         },
         "metadata 'snapshot.json' exceeds max allowed size (1048577 > 1048576 bytes)"},
        {"manifest missing on every mirror",
         [](ChainWorld& t) { t.mirror.files.erase("channels/stable/release-1.json"); },
         "mirror returned HTTP 404 for 'channels/stable/release-1.json'"},
        {"manifest re-signed by the snapshot keys",
         [](ChainWorld& t) {
             // The manifest is signed with the snapshot keys posing as targets, and snapshot and
             // timestamp are remade over it, so only the targets signature check can fail.
             ChainRelease other = t.release;
             TestRoot wrong = t.root;
             wrong.targets = t.root.snapshot;
             const std::string manifest = other.manifest_text(wrong);
             const std::string snapshot = other.snapshot_text(t.root, manifest);
             t.mirror.files["channels/stable/release-1.json"] = manifest;
             t.mirror.files["channels/stable/snapshot.json"] = snapshot;
             t.mirror.files["channels/stable/timestamp.json"] = other.timestamp_text(t.root, snapshot);
         },
         "signature threshold not met on targets metadata (valid 0 < required 1)"},
    };
    for (const auto& c : cases) {
        ChainWorld t;
        t.release.publish(t.root, t.mirror);
        c.setup(t);
        const auto result = t.run();
        // An empty expectation accepts either a size or a hash mismatch.
        if (c.expected.empty()) {
            EXPECT_FALSE(result) << c.name;
            if (!result) {
                EXPECT_TRUE(result.error().is<CoreError::SizeMismatch>() || result.error().is<CoreError::HashMismatch>())
                    << c.name << ": " << error_text(result);
            }
        } else {
            EXPECT_EQ(error_text(result), c.expected) << c.name;
        }
    }
}

// mirror.caps records the limit passed with each request; the manifest's must equal its size as
// declared upstream.
TEST_F(ChainTest, TheManifestIsFetchedWithinItsDeclaredLengthAndProvedBeforeItIsRead) {
    release.publish(root, mirror);
    const std::string path = "channels/stable/release-1.json";
    const std::string manifest = mirror.files[path];
    ASSERT_TRUE(run());
    ASSERT_EQ(mirror.requested.back(), path);
    EXPECT_EQ(mirror.caps.back(), manifest.size());

    // Longer than the snapshot says: refused at the declared length.
    mirror.files[path] = manifest + std::string(1000, ' ');
    EXPECT_EQ(error_text(run()), fmt::format("metadata '{}' exceeds max allowed size ({} > {} bytes)", path,
                                             manifest.size() + 1000, manifest.size()));
    // Of the declared length but other bytes, however costly to read: refused by its hash.
    for (const std::string& other : {std::string(manifest.size(), '['), manifest.substr(0, manifest.size() - 1) + " "}) {
        mirror.files[path] = other;
        const auto result = run();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<CoreError::HashMismatch>()) << error_text(result);
    }
}

// Issued exactly 300 s ahead passes and 301 s ahead fails, so the skew bound is inclusive.
TEST_F(ChainTest, ReleaseIssuedInTheFutureCountsTheSkewInclusively) {
    release.issued_utc = "2030-01-01T00:05:00Z";  // now + 300 s
    release.publish(root, mirror);
    EXPECT_TRUE(run());
    release.issued_utc = "2030-01-01T00:05:01Z";
    release.publish(root, mirror);
    EXPECT_EQ(error_text(run()),
              "metadata 'release' issued in the future at 2030-01-01T00:05:01+00:00 (now 2030-01-01T00:00:00+00:00)");
    // With a negative skew, a release issued one second after now is already refused.
    settings.clock_skew_secs = -5;  // a negative skew is no skew
    release.issued_utc = "2030-01-01T00:00:01Z";
    release.publish(root, mirror);
    EXPECT_FALSE(run());
}

// Exactly at the cap passes (10 bytes, cap 10); one under fails with the size message; a missing
// path gives HttpStatus 404 whose url is the bare path requested.
TEST(FetchLimited, CapsAndMissingFiles) {
    MemoryMirror mirror;
    mirror.files["a"] = std::string(10, 'x');
    runtime::Runtime rt;
    EXPECT_EQ(rt.block_on(fetch_limited(mirror, "a", 10)).value(), std::string(10, 'x'));
    auto over = rt.block_on(fetch_limited(mirror, "a", 9));
    ASSERT_FALSE(over);
    EXPECT_EQ(core_error_to_string(over.error()), "metadata 'a' exceeds max allowed size (10 > 9 bytes)");
    auto missing = rt.block_on(fetch_limited(mirror, "b", 9));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<CoreError::HttpStatus>());
    EXPECT_EQ(missing.error().get_if<CoreError::HttpStatus>()->status, 404);
    EXPECT_EQ(missing.error().get_if<CoreError::HttpStatus>()->url, "b");
}

}  // namespace
}  // namespace launcher_core
