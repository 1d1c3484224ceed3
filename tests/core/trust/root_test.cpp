// The trust root: self-verification, format rules of its keys, loading a root to trust, and the
// version floors that a change of role keys clears.
#include "trust/root.hpp"

#include "support/signing.hpp"
#include "trust/signatures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace launcher_core {
namespace {

using launcher_test::SigningKey;
using launcher_test::TestRoot;

// Turns a Result into "ok" or its error text, so each case compares one string and a failing case
// prints the error that came back instead of only true or false.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : core_error_to_string(result.error());
}

// Builds the exact text the root format check gives for a field that is not lowercase hex of the
// given length; for example bad_hex("root.keys keyid", 16) expects an id of 16 lowercase hex
// characters, and public keys use 64.
std::string bad_hex(std::string_view label, int length) {
    return "invalid manifest or format: invalid hex in " + std::string(label) + ": expected " +
           std::to_string(length) + " lowercase hex characters";
}

// A generated root with two root keys and a required count of 2 verifies against the root role in
// its own payload and reads back as equal metadata; the cases then fix the exact error text of
// each way it can fail.
TEST(ParseAndVerifyRoot, VerifiesTheRootAgainstItsOwnRootRole) {
    TestRoot root = TestRoot::generate(2, 2);
    auto metadata = parse_and_verify_root(root.envelope());
    ASSERT_TRUE(metadata.has_value()) << outcome(metadata);
    EXPECT_EQ(*metadata, root.metadata());

    struct Case {
        const char* name;
        SignedEnvelope envelope;
        std::string expected;
    };
    // Only the first of the two root keys signs, so one valid signature is counted against the
    // required 2.
    const std::vector<SigningKey> one_root_key(root.root.keys.begin(), root.root.keys.begin() + 1);
    // The copy keeps every key and signs with them, but its root role asks for 0 signatures; the
    // expected text shows a zero threshold is refused outright rather than met by any count.
    TestRoot zero = root;
    zero.root.threshold = 0;
    // The last case is signed by the root keys over a payload without the root fields, and its
    // expected result is a JSON error naming the first missing field, not a signature error.
    const Case cases[] = {
        {"one of two root keys", launcher_test::sign_envelope(root.payload(), one_root_key),
         "signature threshold not met on root metadata (valid 1 < required 2)"},
        {"keys of other roles", launcher_test::sign_envelope(root.payload(), root.targets.keys),
         "signature threshold not met on root metadata (valid 0 < required 2)"},
        {"root role threshold 0", zero.envelope(), "invalid signature on root metadata: role threshold must be >= 1"},
        {"not a root payload",
         launcher_test::sign_envelope(launcher_test::json_value(R"({"schema_version":1,"version":1})"), root.root.keys),
         "JSON error: missing field `expires_utc`"},
    };
    // The case name is streamed after the check so a failure says which case broke.
    for (const Case& c : cases) EXPECT_EQ(outcome(parse_and_verify_root(c.envelope)), c.expected) << c.name;
}

// Each case edits a copy of a valid root; the expected texts fix which fault is reported first
// when there are several: entries of the key map come before the role lists, and the timestamp
// role's list is checked before the targets role's.
TEST(ValidateRootKeys, ChecksKeyIdsAndKeysThenRoleKeyIdsInOrder) {
    const TestRoot test_root = TestRoot::generate(1, 1);
    const RootMetadata good = test_root.metadata();
    const std::string some_id = good.keys.begin()->first;
    struct Case {
        const char* name;
        std::function<void(RootMetadata&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"generated root", [](RootMetadata&) {}, "ok"},
        {"upper-case key id in keys",
         [](RootMetadata& r) { r.keys["ABCDEF0123456789"] = r.keys.begin()->second; },
         bad_hex("root.keys keyid", 16)},
        {"short key id in keys", [](RootMetadata& r) { r.keys["abcdef012345678"] = r.keys.begin()->second; },
         bad_hex("root.keys keyid", 16)},
        {"upper-case public key",
         [](RootMetadata& r) {
             // Upper-casing the first key's public hex keeps its length, so only the lowercase
             // rule can refuse it.
             auto& hex = r.keys.begin()->second.public_hex;
             std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
         },
         bad_hex("root.keys public_hex", 64)},
        {"short public key", [](RootMetadata& r) { r.keys.begin()->second.public_hex.pop_back(); },
         bad_hex("root.keys public_hex", 64)},
        {"other key types are not format-checked",
         [](RootMetadata& r) { r.keys["0123456789abcdef"] = KeySpec{"rsa", "NOT HEX"}; }, "ok"},
        {"keys in key-id order: a bad key before a bad later id",
         [](RootMetadata& r) {
             // The map keeps ids in sorted order, so this all-zero id comes first and the "zzzz"
             // id comes last; the error is about the first entry's public key, showing each
             // entry's id and key are checked together in id order instead of all ids first.
             r.keys["0000000000000000"] = KeySpec{"ed25519", "00"};
             r.keys["zzzzzzzzzzzzzzzz"] = KeySpec{"ed25519", std::string(64, '0')};
         },
         bad_hex("root.keys public_hex", 64)},
        {"root role key id", [](RootMetadata& r) { r.roles.root.keyids.push_back("X"); },
         bad_hex("root.roles.root.keyids", 16)},
        {"snapshot role key id", [](RootMetadata& r) { r.roles.snapshot.keyids.push_back(std::string(16, 'A')); },
         bad_hex("root.roles.snapshot.keyids", 16)},
        {"timestamp before targets",
         [](RootMetadata& r) {
             // Both lists get a bad id, yet the error names timestamp, which fixes that
             // timestamp's ids are read before targets'.
             r.roles.targets.keyids.push_back("");
             r.roles.timestamp.keyids.push_back("");
         },
         bad_hex("root.roles.timestamp.keyids", 16)},
        {"keys before roles",
         [](RootMetadata& r) {
             // The root role and the key map each get a bad id; the key map's error wins.
             r.roles.root.keyids.push_back("");
             r.keys[""] = r.keys.begin()->second;
         },
         bad_hex("root.keys keyid", 16)},
        {"a role may name a key the root lacks",
         [](RootMetadata& r) { r.roles.targets.keyids.push_back("0123456789abcdef"); }, "ok"},
        {"thresholds are not checked here", [](RootMetadata& r) { r.roles.snapshot.threshold = 0; }, "ok"},
    };
    // Each case starts from an unchanged copy of the good root, so edits never carry over to the
    // next case.
    for (const Case& c : cases) {
        RootMetadata root = good;
        c.change(root);
        EXPECT_EQ(outcome(validate_root_keys(root)), c.expected) << c.name;
    }
}

// Loading a root to trust runs three checks in a fixed order: signatures, then the key format,
// then the schema version; an expired root still loads.
TEST(LoadTrustedRoot, VerifiesThenChecksFormatThenSchemaVersion) {
    TestRoot good = TestRoot::generate(1, 1);
    good.expires_utc = "2001-01-01T00:00:00Z";  // expiry is the chain's business
    EXPECT_EQ(outcome(load_trusted_root(good.envelope())), "ok");

    TestRoot schema_two = good;
    schema_two.schema_version = 2;
    EXPECT_EQ(outcome(load_trusted_root(schema_two.envelope())),
              "invalid manifest or format: unsupported root schema_version 2");
    // The same root verifies on its own: the schema check belongs to loading.
    EXPECT_EQ(outcome(parse_and_verify_root(schema_two.envelope())), "ok");

    // A signed root with a malformed key id is refused by its format, before its schema.
    auto payload = schema_two.payload();
    // The bad id is put straight into the JSON payload and then signed again with the root keys,
    // so the signatures hold and only the format check can refuse it.
    payload.as_object().find("keys")->as_object().insert_or_assign("NOT-HEX", launcher_test::json_value(
                                                                                   R"({"keytype":"x","public_hex":""})"));
    EXPECT_EQ(outcome(load_trusted_root(launcher_test::sign_envelope(payload, good.root.keys))),
              bad_hex("root.keys keyid", 16));

    // Signatures come first of all.
    EXPECT_EQ(outcome(load_trusted_root(launcher_test::sign_envelope(payload, good.targets.keys))),
              "signature threshold not met on root metadata (valid 0 < required 1)");
}

// Checks that a root is stored as the envelope it arrived in and still verifies after a save and
// reload, even when its text differs from the canonical form the keys signed.
TEST(LoadTrustedRoot, StoredRootStillVerifiesAfterSaveAndReload) {
    const TestRoot root = TestRoot::generate(2, 1);
    // The publisher's text: another key order, other whitespace and an escaped letter; what the
    // keys signed is the canonical form.
    SignedEnvelope signed_root = root.envelope();
    // 7 is the length of "\"roles\"" with its quotes, so the whole member name is swapped for the
    // same name with one letter written as a JSON escape.
    std::string text = launcher_test::envelope_bytes(signed_root);
    const std::size_t at = text.find("\"roles\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 7, "\"r\\u006fles\"");
    auto received = SignedEnvelope::from_json(text);
    ASSERT_TRUE(received.has_value()) << outcome(received);

    // The root is stored together with a channel floor, written out as pretty JSON and read back,
    // so the reloaded envelope must keep a signed value whose canonical form is still what the
    // root keys signed.
    TrustState state;
    state.root = *received;
    state.channels["stable"] = ChannelFloor{1, 2, 3};
    auto reloaded = TrustState::from_json(state.to_pretty_json().value());
    ASSERT_TRUE(reloaded.has_value()) << outcome(reloaded);
    auto metadata = load_trusted_root(reloaded->root);
    ASSERT_TRUE(metadata.has_value()) << outcome(metadata);
    EXPECT_EQ(*metadata, root.metadata());
}

// root_metadata_of reads the stored root's payload without checking any signature, so an unsigned
// payload still gives metadata, while a payload that is not a root object gives a JSON error.
TEST(RootMetadataOf, ReadsTheStoredRootWithoutVerifying) {
    const TestRoot root = TestRoot::generate(1, 1);
    TrustState state;
    state.root.signed_value = root.payload();  // no signatures at all
    auto metadata = root_metadata_of(state);
    ASSERT_TRUE(metadata.has_value()) << outcome(metadata);
    EXPECT_EQ(*metadata, root.metadata());

    state.root.signed_value = launcher_test::json_value("[1]");
    auto unreadable = root_metadata_of(state);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_TRUE(unreadable.error().is<CoreError::Json>());
}

// Rotation needs two checks: the new root must meet the threshold of the trusted root's root role
// and also that of its own root role; each of the three envelopes below passes one or both of
// them.
TEST(RootRotation, NextRootMustSatisfyPreviousAndOwnRootKeys) {
    const TestRoot current = TestRoot::generate(1, 1);
    const RootMetadata trusted = current.metadata();
    TestRoot next = current;
    next.version = 2;
    next.root.keys = {SigningKey::generate()};

    // The label passed here is what the error text shows, as in "root (previous keys) metadata".
    auto verify_with_previous_keys = [&](const SignedEnvelope& candidate) {
        return outcome(verify_role_signatures("root (previous keys)", candidate, trusted.roles.root.keyids,
                                              trusted.keys, trusted.roles.root.threshold));
    };

    SignedEnvelope cross_signed = next.envelope();
    // The new root's envelope carries its own key's signature, and the old root key's signature is
    // added after it, so both roles are met.
    launcher_test::add_signature(cross_signed, current.root.keys[0]);
    EXPECT_EQ(verify_with_previous_keys(cross_signed), "ok");
    EXPECT_EQ(outcome(load_trusted_root(cross_signed)), "ok");

    // Signed only by its own new key: the previous root never vouched for it.
    const SignedEnvelope self_signed = next.envelope();
    EXPECT_EQ(outcome(load_trusted_root(self_signed)), "ok");
    EXPECT_EQ(verify_with_previous_keys(self_signed),
              "signature threshold not met on root (previous keys) metadata (valid 0 < required 1)");

    // Signed only by the previous key: the new root's own role is not satisfied.
    const SignedEnvelope old_signed = launcher_test::sign_envelope(next.payload(), current.root.keys);
    EXPECT_EQ(verify_with_previous_keys(old_signed), "ok");
    EXPECT_EQ(outcome(load_trusted_root(old_signed)),
              "signature threshold not met on root metadata (valid 0 < required 1)");
}

// Each role of this root has at least two key ids, as the tests index [0] and [1] of them;
// old_root is the metadata every case compares against.
class KeyRotation : public ::testing::Test {
protected:
    TestRoot test_root = TestRoot::generate(2, 1);
    RootMetadata old_root = test_root.metadata();

    // A freshly generated key's public hex, so it differs from every key already in the root.
    static std::string other_public_hex() { return SigningKey::generate().public_hex(); }
};

// A role counts as changed when its threshold differs or its set of (key id, key) pairs differs;
// order and repeats of ids do not count, and neither do edits to keys that only other roles use.
TEST_F(KeyRotation, RoleKeysChangedComparesKeyIdKeyPairsAndThreshold) {
    const std::string targets0 = old_root.roles.targets.keyids[0];
    const std::string targets1 = old_root.roles.targets.keyids[1];
    struct Case {
        const char* name;
        std::function<void(RootMetadata&)> change;
        bool changed;
    };
    const Case cases[] = {
        {"same root", [](RootMetadata&) {}, false},
        {"key ids reordered", [](RootMetadata& r) { std::ranges::reverse(r.roles.targets.keyids); }, false},
        {"key id repeated", [&](RootMetadata& r) { r.roles.targets.keyids.push_back(targets0); }, false},
        {"another role's key changed",
         [&](RootMetadata& r) { r.keys[r.roles.snapshot.keyids[0]].public_hex = other_public_hex(); }, false},
        {"threshold", [](RootMetadata& r) { r.roles.targets.threshold = 2; }, true},
        {"key id removed", [](RootMetadata& r) { r.roles.targets.keyids.pop_back(); }, true},
        {"key id added", [](RootMetadata& r) { r.roles.targets.keyids.push_back(r.roles.root.keyids[0]); }, true},
        {"public key under the same id", [&](RootMetadata& r) { r.keys[targets1].public_hex = other_public_hex(); },
         true},
        {"key type under the same id", [&](RootMetadata& r) { r.keys[targets0].keytype = "ed448"; }, true},
        {"key dropped from keys", [&](RootMetadata& r) { r.keys.erase(targets0); }, true},
    };
    for (const Case& c : cases) {
        RootMetadata new_root = old_root;
        c.change(new_root);
        // The old and new role are passed next to their roots because the key for each id is
        // looked up in that side's key map.
        EXPECT_EQ(role_keys_changed(old_root, new_root, old_root.roles.targets, new_root.roles.targets), c.changed)
            << c.name;
    }

    // An id that neither root holds a key for is the same pair (id, none) on both sides.
    RootMetadata a = old_root;
    RootMetadata b = old_root;
    a.roles.targets.keyids.push_back("00000000000000ff");
    b.roles.targets.keyids.insert(b.roles.targets.keyids.begin(), "00000000000000ff");
    EXPECT_FALSE(role_keys_changed(a, b, a.roles.targets, b.roles.targets));
    // Giving the id a key on one side only makes the pairs (id, none) and (id, key) differ.
    b.keys["00000000000000ff"] = KeySpec{"ed25519", other_public_hex()};
    EXPECT_TRUE(role_keys_changed(a, b, a.roles.targets, b.roles.targets));
}

// Each channel floor has three numbers: a change in the timestamp or the snapshot role zeroes the
// first two of every channel, a change in the targets role zeroes the third, and a change in the
// root role alone leaves all of them.
TEST_F(KeyRotation, ResetsOnlyTheFloorsOfChangedRoles) {
    const std::map<std::string, ChannelFloor> floors = {{"beta", {1, 2, 3}}, {"stable", {10, 20, 30}}};
    struct Case {
        const char* name;
        std::function<void(RootMetadata&)> change;
        std::map<std::string, ChannelFloor> expected;
    };
    const Case cases[] = {
        {"nothing changed", [](RootMetadata&) {}, floors},
        {"only the order of key ids",
         [](RootMetadata& r) {
             std::ranges::reverse(r.roles.timestamp.keyids);
             std::ranges::reverse(r.roles.snapshot.keyids);
             std::ranges::reverse(r.roles.targets.keyids);
         },
         floors},
        {"root role changed", [](RootMetadata& r) { r.roles.root.threshold = 2; }, floors},
        {"timestamp role changed", [](RootMetadata& r) { r.roles.timestamp.keyids.pop_back(); },
         {{"beta", {0, 0, 3}}, {"stable", {0, 0, 30}}}},
        {"snapshot role changed", [](RootMetadata& r) { r.roles.snapshot.threshold = 2; },
         {{"beta", {0, 0, 3}}, {"stable", {0, 0, 30}}}},
        {"targets key replaced under the same id",
         [](RootMetadata& r) { r.keys[r.roles.targets.keyids[1]].public_hex = other_public_hex(); },
         {{"beta", {1, 2, 0}}, {"stable", {10, 20, 0}}}},
        {"timestamp and targets changed",
         [](RootMetadata& r) {
             r.roles.timestamp.threshold = 2;
             r.roles.targets.threshold = 2;
         },
         {{"beta", {0, 0, 0}}, {"stable", {0, 0, 0}}}},
    };
    for (const Case& c : cases) {
        RootMetadata new_root = old_root;
        c.change(new_root);
        // reset_floors_on_key_rotation edits the map in place, so each case gets a fresh copy of
        // the starting floors.
        std::map<std::string, ChannelFloor> channels = floors;
        reset_floors_on_key_rotation(old_root, new_root, channels);
        EXPECT_EQ(channels, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace launcher_core
