// Threshold verification of role documents: which signatures count, how often, under which key
// id, and what the role's verdict is, with the exact error texts.
#include "trust/signatures.hpp"

#include "crypto.hpp"
#include "support/signing.hpp"
#include "support/job_runners.hpp"
#include "trust/canonical.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::SigningKey;
using launcher_test::TestRoot;

// The timestamp payload of the fixture; its canonical bytes are the message the fixture's keys
// sign.
constexpr const char* kTimestampText = R"({
  "schema_version": 1,
  "version": 5,
  "expires_utc": "2030-01-01T00:00:00Z",
  "snapshot": {"version": 9, "size": 120,
               "sha256": "0000000000000000000000000000000000000000000000000000000000000000"}
})";

// Turns a Result into "verified" or its error text, so cases compare single strings.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "verified" : core_error_to_string(result.error());
}

std::string upper(std::string text) {
    // Each char is cast to unsigned char before std::toupper because a negative char value is
    // undefined behaviour there.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A timestamp payload and a root whose timestamp role has three keys (t0, t1, t2).
class RoleSignatures : public ::testing::Test {
protected:
    // The root gives the timestamp role three keys; keys and allowed are copies that a test may
    // edit before it calls verify.
    TestRoot root = TestRoot::generate(3, 1);
    json::Value payload = launcher_test::json_value(kTimestampText);
    // message is the canonical form of the payload, which is the byte string every valid signature
    // in these tests covers.
    std::string message = canonical_signed_bytes(payload).value();
    std::map<std::string, KeySpec> keys = root.metadata().keys;
    std::vector<std::string> allowed = root.timestamp.keyids();

    // at() throws on an index outside the three timestamp keys instead of reading past them.
    const SigningKey& t(std::size_t i) const { return root.timestamp.keys.at(i); }

    // valid signs the real message under the key's own id, while with_sig puts any signature text
    // under that id, for entries that should not count.
    SignatureEntry valid(const SigningKey& key) const { return SignatureEntry{key.keyid(), key.sign_hex(message)}; }
    SignatureEntry with_sig(const SigningKey& key, std::string sig) const { return SignatureEntry{key.keyid(), sig}; }

    // Wraps the fixture payload and the given entries in an envelope and checks them under the
    // label "timestamp" with the fixture's current allowed list and key map.
    std::string verify(std::vector<SignatureEntry> signatures, std::uint64_t threshold) const {
        SignedEnvelope envelope;
        envelope.signed_value = payload;
        envelope.signatures = std::move(signatures);
        return outcome(verify_role_signatures("timestamp", envelope, allowed, keys, threshold));
    }
};

// Ways to run side-by-side jobs: backwards (a verdict that depends on which job ends first
// shows) and each on its own thread.
const json::RunJobs kRunners[] = {launcher_test::run_jobs_backwards, launcher_test::run_jobs_on_threads};

// Builds the exact threshold error for the timestamp role; for example not_met(1, 2) ends with
// "(valid 1 < required 2)".
std::string not_met(std::uint64_t valid, std::uint64_t required) {
    return "signature threshold not met on timestamp metadata (valid " + std::to_string(valid) + " < required " +
           std::to_string(required) + ")";
}

// A key id counts once when at least one of its entries is a valid signature of the message, and
// the count must reach the threshold; entries that do not count are skipped without failing the
// rest.
TEST_F(RoleSignatures, CountsDistinctValidKeyIdsAgainstTheThreshold) {
    const std::string good0 = t(0).sign_hex(message);
    // A real signature by t0, but over the message with a space appended, so it is valid for other
    // bytes only.
    const std::string other_message = t(0).sign_hex(message + " ");
    struct Case {
        const char* name;
        std::vector<SignatureEntry> signatures;
        std::uint64_t threshold;
        std::string expected;
    };
    // A signature is 64 bytes, so 128 hex characters: the 126-character prefix is 63 bytes and the
    // added "00" makes 65, and both are refused.
    const Case cases[] = {
        {"one of one", {valid(t(0))}, 1, "verified"},
        {"two of two", {valid(t(0)), valid(t(2))}, 2, "verified"},
        {"all three for two", {valid(t(1)), valid(t(0)), valid(t(2))}, 2, "verified"},
        {"one short", {valid(t(0))}, 2, not_met(1, 2)},
        {"no signatures", {}, 1, not_met(0, 1)},
        {"one key twice counts once", {valid(t(0)), valid(t(0))}, 2, not_met(1, 2)},
        {"an invalid entry of a key id, then a valid one", {with_sig(t(0), other_message), valid(t(0))}, 1,
         "verified"},
        {"a valid entry, then an invalid one of the same key id", {valid(t(0)), with_sig(t(0), other_message)}, 1,
         "verified"},
        {"upper-case sig hex", {with_sig(t(0), upper(good0))}, 1, "verified"},
        {"upper-case key id never counts", {SignatureEntry{upper(t(0).keyid()), good0}}, 1, not_met(0, 1)},
        {"signature over other bytes", {with_sig(t(0), other_message)}, 1, not_met(0, 1)},
        {"signature of another key under this key id", {with_sig(t(0), t(1).sign_hex(message))}, 1, not_met(0, 1)},
        {"key of another role", {valid(root.snapshot.keys[0]), valid(root.root.keys[0])}, 1, not_met(0, 1)},
        {"key the root does not know", {valid(SigningKey::generate())}, 1, not_met(0, 1)},
        {"odd-length sig", {with_sig(t(0), good0.substr(1))}, 1, not_met(0, 1)},
        {"non-hex character in sig", {with_sig(t(0), "g" + good0.substr(1))}, 1, not_met(0, 1)},
        {"sig of 63 bytes", {with_sig(t(0), good0.substr(0, 126))}, 1, not_met(0, 1)},
        {"sig of 65 bytes", {with_sig(t(0), good0 + "00")}, 1, not_met(0, 1)},
        {"empty sig", {with_sig(t(0), "")}, 1, not_met(0, 1)},
        {"S at or above the group order",
         {with_sig(t(0), to_hex(launcher_test::with_non_canonical_s(t(0).sign(message))))}, 1, not_met(0, 1)},
        {"small-order R", {with_sig(t(0), to_hex(launcher_test::sign_with_identity_r(t(0), message)))}, 1,
         not_met(0, 1)},
        {"bad entries do not block good ones",
         {with_sig(t(1), ""), valid(root.root.keys[0]), with_sig(t(0), other_message), valid(t(1)), valid(t(0))}, 2,
         "verified"},
    };
    // The case name is streamed after the check so a failure says which case broke.
    for (const Case& c : cases) EXPECT_EQ(verify(c.signatures, c.threshold), c.expected) << c.name;
}

// A threshold of 0 is refused before any entry is counted, and even before the payload is put into
// canonical form.
TEST_F(RoleSignatures, ThresholdZeroFailsBeforeAnythingElse) {
    const std::string expected = "invalid signature on timestamp metadata: role threshold must be >= 1";
    EXPECT_EQ(verify({}, 0), expected);
    EXPECT_EQ(verify({valid(t(0)), valid(t(1))}, 0), expected);
    // Not even the canonical form is looked at.
    SignedEnvelope envelope;
    // NaN has no JSON form, so this payload cannot be made canonical; with threshold 1 that gives
    // the JSON error, which shows that the zero threshold is checked earlier.
    envelope.signed_value = json::Value(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(outcome(verify_role_signatures("timestamp", envelope, allowed, keys, 0)), expected);
    EXPECT_TRUE(verify_role_signatures("timestamp", envelope, allowed, keys, 1).error().is<CoreError::Json>());
}

TEST_F(RoleSignatures, AllowedListAndRootKeysDecideWhichKeyIdsCanCount) {
    // Repeats in the allowed list change nothing.
    allowed = {t(0).keyid(), t(0).keyid(), t(0).keyid()};
    // With only t0 allowed, t1's valid signature is ignored, and t0 counts once however often it
    // is listed.
    EXPECT_EQ(verify({valid(t(0)), valid(t(1))}, 2), not_met(1, 2));

    // A key id the role allows but the root lacks.
    allowed = root.timestamp.keyids();
    // t1 stays allowed, but its key is gone from the key map, so its valid signature has nothing
    // to be checked against.
    keys.erase(t(1).keyid());
    EXPECT_EQ(verify({valid(t(0)), valid(t(1))}, 2), not_met(1, 2));

    // A root that files t2's key under t1's id: neither t1's id nor t2's signature may count.
    keys[t(1).keyid()] = launcher_test::key_spec(t(2));
    EXPECT_EQ(verify({with_sig(t(1), t(2).sign_hex(message)), valid(t(1))}, 1), not_met(0, 1));

    // Even a root that files the key under the upper-case form of its id cannot make it count:
    // that is not the key's own id.
    keys = root.metadata().keys;
    // The upper-case id is both allowed and filed in the key map with t0's real key, so only the
    // rule about the key's own id is left to refuse it.
    allowed.push_back(upper(t(0).keyid()));
    keys[upper(t(0).keyid())] = launcher_test::key_spec(t(0));
    EXPECT_EQ(verify({SignatureEntry{upper(t(0).keyid()), t(0).sign_hex(message)}}, 1), not_met(0, 1));

    struct Case {
        const char* name;
        KeySpec spec;
    };
    const std::string good_hex = t(0).public_hex();
    // Each spec is filed under t0's id in turn; t1 still counts, so a spec that cannot be used
    // gives 1 of 2 instead of an error of its own.
    const Case unusable[] = {
        {"other keytype", KeySpec{"ed448", good_hex}},
        {"keytype in upper case", KeySpec{"ED25519", good_hex}},
        {"public key not hex", KeySpec{"ed25519", "z" + good_hex.substr(1)}},
        {"public key of 31 bytes", KeySpec{"ed25519", good_hex.substr(2)}},
        {"public key not on the curve", KeySpec{"ed25519", "02" + std::string(62, '0')}},
    };
    for (const Case& c : unusable) {
        // The key map is restored before each case so that only one spec is bad at a time.
        keys = root.metadata().keys;
        keys[t(0).keyid()] = c.spec;
        EXPECT_EQ(verify({valid(t(0)), valid(t(1))}, 2), not_met(1, 2)) << c.name;
    }
    // The same key written in upper-case hex still verifies: the hex rule is the root's format
    // check, not the verifier's.
    keys[t(0).keyid()] = KeySpec{"ed25519", upper(good_hex)};
    EXPECT_EQ(verify({valid(t(0)), valid(t(1))}, 2), "verified");
}

TEST_F(RoleSignatures, ForgeryUnderIdentityKeyIsRefused) {
    // A root that lists the identity point as a timestamp key. A "signature" under it can be made
    // for any message without a secret; it must not count.
    const launcher_test::PointBytes identity = launcher_test::identity_point();
    // The id is computed from the identity point itself, so id and key match and only the check of
    // the key can refuse the forged signature.
    const std::string keyid = keyid_for_public_key(identity);
    keys[keyid] = KeySpec{"ed25519", to_hex(identity)};
    allowed.push_back(keyid);
    const std::string forged = to_hex(launcher_test::forge_for_identity_key());
    EXPECT_EQ(verify({SignatureEntry{keyid, forged}}, 1), not_met(0, 1));
    // With one real timestamp signature added, the count is 1, so the forged entry added nothing.
    EXPECT_EQ(verify({SignatureEntry{keyid, forged}, valid(t(0))}, 2), not_met(1, 2));
}

TEST_F(RoleSignatures, SignedValueIsComparedInCanonicalForm) {
    // Only the first timestamp key signs, which is enough for a threshold of 1.
    const auto envelope = launcher_test::sign_envelope(payload, std::span(root.timestamp.keys).first(1));
    // The same payload with other whitespace, key order and escapes (\u0041 for A).
    const std::string reformatted = std::string(R"({"signatures":)") +
                                    json::to_compact_json(envelope.signatures) +
                                    R"(, "signed": {"snapshot": {"sha256": "0000000000000000000000000000000000000000000000000000000000000000",
        "size": 120, "\u0076ersion": 9}, "expires_utc": "2030-01-01T00:00:00Z",
        "version":5, "schema_version" : 1}})";
    // The text is parsed, the signed member is made canonical again, and the signature is checked
    // over those bytes, so whitespace, key order and escapes in the text do not matter.
    auto verified = verify_signed_role<TimestampMetadata>("timestamp", reformatted, allowed, keys, 1);
    ASSERT_TRUE(verified.has_value()) << core_error_to_string(verified.error());
    EXPECT_EQ(verified->payload.version, 5u);

    // One changed value is a different document.
    std::string changed = reformatted;
    // 11 is the length of "\"version\":5"; only the top-level version is written without a space,
    // so the first match is that one.
    changed.replace(changed.find("\"version\":5"), 11, "\"version\":6");
    // The edited document still parses, but its canonical bytes differ from what was signed, so it
    // fails on the count and not as a JSON error.
    EXPECT_EQ(outcome(verify_signed_role<TimestampMetadata>("timestamp", changed, allowed, keys, 1)), not_met(0, 1));
}

TEST_F(RoleSignatures, SignedRoleReadsPayloadOnlyAfterSignatures) {
    // All three timestamp keys sign and two are required.
    const auto signed_doc = launcher_test::sign_envelope(payload, root.timestamp.keys);
    auto verified = verify_signed_role<TimestampMetadata>("timestamp", launcher_test::envelope_bytes(signed_doc),
                                                          allowed, keys, 2);
    ASSERT_TRUE(verified.has_value()) << core_error_to_string(verified.error());
    EXPECT_EQ(verified->payload.schema_version, 1u);
    EXPECT_EQ(verified->payload.snapshot.version, 9u);
    EXPECT_EQ(verified->payload.snapshot.size, 120u);
    // The envelope that comes back keeps all three entries, not only those needed to reach the
    // threshold.
    EXPECT_EQ(verified->envelope.signatures.size(), 3u);
    EXPECT_EQ(verified->envelope.signed_value, payload);

    // Not an envelope at all.
    auto broken = verify_signed_role<TimestampMetadata>("timestamp", "{\"signed\": {}", allowed, keys, 1);
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().is<CoreError::Json>());

    // Valid signatures over a payload that is no timestamp: a JSON error after the signatures.
    const auto not_a_timestamp = launcher_test::sign_envelope(launcher_test::json_value(R"({"version":5})"),
                                                              root.timestamp.keys);
    auto unreadable = verify_signed_role<TimestampMetadata>(
        "timestamp", launcher_test::envelope_bytes(not_a_timestamp), allowed, keys, 1);
    ASSERT_FALSE(unreadable.has_value());
    const auto* json_error = unreadable.error().get_if<CoreError::Json>();
    ASSERT_NE(json_error, nullptr);
    EXPECT_EQ(json_error->error.message, "missing field `schema_version`");

    // The same unreadable payload without valid signatures fails on the signatures first.
    auto unsigned_doc = not_a_timestamp;
    // With no entries at all, the same payload fails on the count, and the label passed here,
    // "snapshot", is what the error names.
    unsigned_doc.signatures.clear();
    auto refused = verify_signed_role<TimestampMetadata>("snapshot", launcher_test::envelope_bytes(unsigned_doc),
                                                         allowed, keys, 1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(core_error_to_string(refused.error()),
              "signature threshold not met on snapshot metadata (valid 0 < required 1)");
}

TEST_F(RoleSignatures, SnapshotAndReleaseDocumentsReadTheirPayloads) {
    // Signed by every snapshot key and checked with a threshold of 3, so all of them must count.
    const auto snapshot = launcher_test::sign_envelope(launcher_test::json_value(R"({
        "schema_version": 1, "channel": "stable", "version": 4, "expires_utc": "2030-01-01T00:00:00Z",
        "release_path": "releases/12.json",
        "release": {"version": 12, "size": 99, "sha256": "ab"}})"),
                                                       root.snapshot.keys);
    auto verified_snapshot =
        verify_signed_role<SnapshotMetadata>("snapshot", launcher_test::envelope_bytes(snapshot),
                                             root.snapshot.keyids(), keys, 3);
    ASSERT_TRUE(verified_snapshot.has_value()) << outcome(verified_snapshot);
    EXPECT_EQ(verified_snapshot->payload.release_path, "releases/12.json");
    EXPECT_EQ(verified_snapshot->payload.release.version, 12u);

    const auto release = launcher_test::sign_envelope(launcher_test::json_value(R"({
        "schema_version": 1, "channel": "stable", "version": 12, "display_version": "1.2",
        "issued_utc": "2024-01-01T00:00:00Z", "expires_utc": "2030-01-01T00:00:00Z",
        "chunk_params": {"min_size": 1, "avg_size": 2, "max_size": 3}, "components": {}})"),
                                                      std::span(root.targets.keys).first(1));
    auto verified_release = verify_signed_role<ReleaseManifest>("targets", launcher_test::envelope_bytes(release),
                                                                root.targets.keyids(), keys, 1);
    ASSERT_TRUE(verified_release.has_value()) << outcome(verified_release);
    EXPECT_EQ(verified_release->payload.version, 12u);
    EXPECT_FALSE(verified_release->payload.launcher.has_value());

    // Timestamp keys cannot sign the release.
    auto wrong_role = verify_signed_role<ReleaseManifest>("targets", launcher_test::envelope_bytes(release),
                                                          root.timestamp.keyids(), keys, 1);
    ASSERT_FALSE(wrong_role.has_value());
    EXPECT_EQ(core_error_to_string(wrong_role.error()),
              "signature threshold not met on targets metadata (valid 0 < required 1)");
}

// `verify_signed_payload` reads the payload from the text and signs over a canonical form made
// from the text; every document must still come out as `verify_signed_role` has it: the same
// payload, or the same error.
TEST_F(RoleSignatures, PayloadFromTextHasTheOutcomeOfPayloadFromValue) {
    // The manifest mixes pretty whitespace with JSON escapes, so its text differs from its
    // canonical form, and one file with one chunk gives the array runs something to cut.
    const std::string manifest = R"({
        "schema_version": 1, "channel": "stable", "version": 12, "display_version": "1.2 \u00e9\/",
        "issued_utc": "2024-01-01T00:00:00Z", "expires_utc": "2030-01-01T00:00:00Z",
        "chunk_params": {"min_size": 1, "avg_size": 2, "max_size": 3},
        "components": {"game": {"mount_dir": "g", "files": [{"path": "a\u0062", "size": 4,
            "sha256": "s", "blake3": "b", "chunks": [{"blake3": "c", "raw_size": 4,
            "compressed_size": 4, "compression": "zstd", "offset": 0}]}]}}})";
    // Replaces the first match only; each edit below relies on its old text being present in the
    // manifest.
    const auto replaced = [](std::string text, std::string_view old_text, std::string_view new_text) {
        text.replace(text.find(old_text), old_text.size(), new_text);
        return text;
    };
    const auto with = [&](std::string_view old_text, std::string_view new_text) {
        return replaced(manifest, old_text, new_text);
    };
    const std::vector<SigningKey>& signers = root.targets.keys;
    const std::vector<std::string> targets = root.targets.keyids();
    // A document whose signatures are made over the canonical form of `signed` as the value reader
    // has it.
    const auto signed_doc = [&](const std::string& payload_text, std::string extra = "") {
        const std::string canonical = canonical_signed_bytes(launcher_test::json_value(payload_text)).value();
        std::string signatures;
        for (const SigningKey& key : signers) {
            signatures += (signatures.empty() ? "" : ",") + std::string(R"({"keyid":")") + key.keyid() +
                          R"(","sig":")" + key.sign_hex(canonical) + "\"}";
        }
        return R"({"signed": )" + payload_text + R"(, "signatures": [)" + signatures + "]" + extra + "}";
    };
    // `count` more files (the one of `manifest` comes after them), the middle one starting with
    // `middle`.
    const auto files = [](std::size_t count, const std::string& middle) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += R"({)" + (i == count / 2 ? middle : "") + R"("path": "f)" + std::to_string(i) +
                    R"(", "size": 1, "sha256": "s", "blake3": "b", "chunks": []}, )";
        }
        return text;
    };
    // A first, bad, signature entry for the first key, before the good ones.
    const auto with_bad_first = [&](std::string document) {
        return replaced(document, R"("signatures": [)",
                        R"("signatures": [{"keyid":")" + signers.front().keyid() + R"(","sig":")" + std::string(128, '0') +
                            R"("},)");
    };
    struct Case {
        const char* name;
        std::string document;
        // Most cases need only one of the three signatures; cases with 3 need every key to count,
        // and 4 is more than the keys there are.
        std::uint64_t threshold = 1;
    };
    const Case cases[] = {
        {"pretty text with escapes", signed_doc(manifest)},
        {"a field given twice takes its last value", signed_doc(with(R"("version": 12)", R"("version": 7, "version": 12)"))},
        {"an unreadable value given first for a field", signed_doc(with(R"("version": 12)", R"("version": "x", "version": 12)"))},
        {"a component given twice", signed_doc(with(R"("components": {)", R"("components": {"game": 5, )"))},
        {"unknown members of every kind, numbers longer in canonical form",
         signed_doc(with(R"("version": 12)", R"("version": 12, "x": [1E5, 1e22, -0, 0.1e1, 123456789012345678901234567890],
             "\u0000": {"\"": 1, "\\": 2, "a": [true, null, {}]})"))},
        {"the payload in array form",
         signed_doc(R"([1, "stable", 12, "1.2", "2024-01-01T00:00:00Z", "2030-01-01T00:00:00Z", [1, 2, 3], null, {}])")},
        {"the payload in array form with one element too many",
         signed_doc(R"([1, "stable", 12, "1.2", "2024-01-01T00:00:00Z", "2030-01-01T00:00:00Z", [1, 2, 3], null, {}, 0])")},
        {"a value of the wrong type", signed_doc(with(R"("version": 12)", R"("version": "12")"))},
        {"two faults: the first in the text is reported, not the first in key order",
         signed_doc(replaced(with(R"("schema_version": 1)", R"("schema_version": -1)"), R"("display_version": "1.2 )",
                             R"("display_version": 5, "x": ")"))},
        {"a missing field", signed_doc(with(R"("channel": "stable", )", ""))},
        {"unknown members of the envelope", signed_doc(manifest, R"(, "note": {"b": [1E5], "a": "\u00e9"})")},
        {"signatures over other bytes", replaced(signed_doc(manifest), R"("version": 12)", R"("version": 13)")},
        {"a faulty payload without valid signatures",
         replaced(signed_doc(with(R"("version": 12)", R"("version": "x")")), R"("channel": "stable")",
                  R"("channel": "beta")")},
        {"threshold zero", signed_doc(manifest), 0},
        {"threshold above the signatures", signed_doc(manifest), 4},
        {"not JSON", signed_doc(manifest).substr(0, 200)},
        {"signed given twice", R"({"signed": {}, "signed": {}, "signatures": []})"},
        {"no signatures member", R"({"signed": )" + manifest + "}"},
        {"nesting too deep inside signed",
         signed_doc(with(R"("version": 12)", R"("version": 12, "x": )" + std::string(126, '[') + std::string(126, ']')))},
        {"text after the document", signed_doc(manifest) + " x"},
        {"many files", signed_doc(with(R"("files": [)", R"("files": [)" + files(6, "")))},
        {"many files, one with escapes that look like brackets",
         signed_doc(with(R"("files": [)", R"("files": [)" + files(6, R"("path": "a],[{\"b\\", "x": ["]", {"}": 1E5}], )")))},
        {"many files, one with its keys out of order",
         signed_doc(with(R"("files": [)", R"("files": [)" + files(6, R"("z": 0, "size": 1, "y": {"b": 1, "a": 2}, )")))},
        {"many files, one given a field twice", signed_doc(with(R"("files": [)", R"("files": [)" + files(6, R"("size": 9, )")))},
        {"many files, one nested within the limit",
         signed_doc(with(R"("files": [)", R"("files": [)" + files(6, R"("x": )" + std::string(121, '[') + std::string(121, ']') + ", ")))},
        {"many files, one nested beyond the limit",
         signed_doc(with(R"("files": [)", R"("files": [)" + files(6, R"("x": )" + std::string(122, '[') + std::string(122, ']') + ", ")))},
        {"many files, one of the wrong type", signed_doc(with(R"("files": [)", R"("files": [)" + files(2, "") + "7, " + files(3, "")))},
        {"many files, signatures over other bytes",
         replaced(signed_doc(with(R"("files": [)", R"("files": [)" + files(6, ""))), R"("path": "f3")", R"("path": "f4")")},
        {"a key whose first signature is bad and second good", with_bad_first(signed_doc(manifest)), 3},
        {"a key whose first two signatures are bad", with_bad_first(with_bad_first(signed_doc(manifest))), 3},
        {"bad signatures first and a threshold above the keys", with_bad_first(signed_doc(manifest)), 4},
    };
    for (const Case& c : cases) {
        // The value path and the text path run on the same document, and they must agree on
        // success, on the payload, and on the error text.
        auto general = verify_signed_role<ReleaseManifest>("targets", c.document, targets, keys, c.threshold);
        auto from_text = verify_signed_payload<ReleaseManifest>("targets", c.document, targets, keys, c.threshold);
        ASSERT_EQ(from_text.has_value(), general.has_value())
            << c.name << ": " << outcome(from_text) << " / " << outcome(general);
        if (general) {
            EXPECT_EQ(*from_text, general->payload) << c.name;
        } else {
            EXPECT_EQ(core_error_to_string(from_text.error()), core_error_to_string(general.error())) << c.name;
        }
        // The same with large arrays read in runs, their canonical text made in runs and the
        // signatures checked side by side, whatever the order in which the jobs end.
        for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
            const json::SplitOptions split{kRunners[runner], 2, 3};
            // A fresh copy for each runner, so every text object starts from the unchanged
            // document.
            std::string document = c.document;
            SignedPayloadText<ReleaseManifest> text(document, &split);
            auto verified = text.verify("targets", targets, keys, c.threshold);
            ASSERT_EQ(verified.has_value(), general.has_value())
                << c.name << ", runner " << runner << ": " << outcome(verified) << " / " << outcome(general);
            if (general) {
                // take_payload moves the payload out of the text object, which is used no further
                // in this pass.
                EXPECT_EQ(std::move(text).take_payload(), general->payload) << c.name << ", runner " << runner;
            } else {
                EXPECT_EQ(core_error_to_string(verified.error()), core_error_to_string(general.error()))
                    << c.name << ", runner " << runner;
            }
        }
    }
}

// Signatures checked while the canonical text of `signed` is made in runs count exactly where
// libsodium's verifier accepts them over the canonical bytes of the parsed `signed` value: one
// made over the text's own order of keys, or over other bytes of the runs, never counts, however
// the objects around the cut arrays are ordered and whatever order the runs end in.
TEST_F(RoleSignatures, SignaturesCheckedWhileTheTextIsMadeInRunsCountAsOverTheCanonicalBytes) {
    // The first and last file of each list may get a prefix, and entries are joined by ", ", so
    // objects with keys out of order sit at the edges of the arrays that get cut into runs.
    const auto files = [](std::size_t count, const std::string& first, const std::string& last) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            text += std::string(i == 0 ? "" : ", ") + "{" + (i == 0 ? first : i + 1 == count ? last : "") +
                    R"("path": "f\u00e9)" + std::to_string(i) + R"(", "size": 1, "sha256": "s", "blake3": "b", "chunks": []})";
        }
        return text;
    };
    // Keys out of order at two levels, a number, a negative zero and escaped characters, so the
    // canonical form of each such object differs from its text.
    const std::string nested = R"("x": {"b": {"d": 1E5, "c": "\"\\\u0041"}, "a": -0}, )";
    const auto manifest = [&](const std::string& components) {
        return R"({"schema_version": 1, "channel": "stable", "version": 12, "display_version": "1.2 \/",
            "issued_utc": "2024-01-01T00:00:00Z", "expires_utc": "2030-01-01T00:00:00Z",
            "chunk_params": {"min_size": 1, "avg_size": 2, "max_size": 3}, "components": {)" + components + "}}";
    };
    const std::string game = R"("game": {"mount_dir": "g", "files": [)" + files(5, nested, nested) + "]}";
    // tools lists files before mount_dir, so the text order of its members differs from the
    // canonical order.
    const std::string tools = R"("tools": {"files": [)" + files(4, "", nested) + R"(], "mount_dir": "t"})";
    const std::string in_record_order = manifest(game + ", " + tools);
    // The payloads: record order, the canonical text itself, the two components swapped, one
    // component only, and game given twice.
    const std::string cases[] = {
        in_record_order,
        canonical_signed_bytes(launcher_test::json_value(in_record_order)).value(),
        manifest(tools + ", " + game),
        manifest(game),
        manifest(game + R"(, "game": {"mount_dir": "h", "files": [)" + files(3, "", "") + "]}"),
    };
    const std::vector<SigningKey>& signers = root.targets.keys;
    ASSERT_EQ(signers.size(), 3u);
    const std::vector<std::string> targets = root.targets.keyids();
    for (const std::string& payload_text : cases) {
        const json::Value value = launcher_test::json_value(payload_text);
        const std::string canonical = canonical_signed_bytes(value).value();
        std::string other = canonical;
        // rfind finds the last "size":1; 7 is the offset of the digit in that 8-character text, so
        // other differs from the canonical bytes by one digit.
        other[other.rfind(R"("size":1)") + 7] = '2';
        // The canonical bytes, the text's own order of keys, and other bytes of the runs.
        const std::string messages[] = {canonical, json::to_compact_json(value), other};
        std::string signatures;
        std::uint64_t counting = 0;
        for (std::size_t i = 0; i < signers.size(); ++i) {
            // Signer i signs message i: the first the canonical bytes, the second the text's own
            // key order, the third the altered bytes.
            const std::array<std::uint8_t, 64> signature = signers[i].sign(messages[i]);
            // libsodium's own verifier over the canonical bytes decides which signatures should
            // count, so the expected result does not assume which of the messages match.
            counting += crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(canonical.data()),
                                                    canonical.size(), signers[i].public_key().data()) == 0;
            signatures += (i == 0 ? "" : ",") + std::string(R"({"keyid":")") + signers[i].keyid() + R"(","sig":")" +
                          signers[i].sign_hex(messages[i]) + "\"}";
        }
        const std::string document = R"({"signed": )" + payload_text + R"(, "signatures": [)" + signatures + "]}";
        // For example, if only the first signature counts, counting is 1 and the expected text is
        // the targets threshold error for 1 of 3.
        const std::string expected =
            counting == 3 ? "verified" : core_error_to_string(CoreError::ThresholdNotMet{"targets", counting, 3});
        for (std::size_t runner = 0; runner < std::size(kRunners); ++runner) {
            // Each runner is tried with the text cut into 2 runs and into 3 runs.
            for (const std::size_t runs : {2, 3}) {
                const json::SplitOptions split{kRunners[runner], 2, runs};
                std::string text_copy = document;
                SignedPayloadText<ReleaseManifest> text(text_copy, &split);
                EXPECT_EQ(outcome(text.verify("targets", targets, keys, 3)), expected)
                    << payload_text << ", runner " << runner << ", " << runs << " runs";
            }
        }
        // The value path must reach the same verdict on the same document.
        EXPECT_EQ(outcome(verify_signed_role<ReleaseManifest>("targets", document, targets, keys, 3)), expected);
    }
}

}  // namespace
}  // namespace launcher_core
