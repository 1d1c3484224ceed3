// Test signing: ed25519 keys made at test time (nothing secret is ever stored in the tree), and
// signed metadata built from them: roots with N keys per role, and envelopes whose canonical
// `signed` value carries signatures by chosen keys.
//
//   TestRoot root = TestRoot::generate(2, 2);               // 2 keys per role, threshold 2
//   SignedEnvelope root_doc = root.envelope();               // signed by every root key
//   SignedEnvelope ts = sign_envelope(json_value(R"({...})"), root.timestamp.keys);
//   std::string bytes = envelope_bytes(ts);                  // what a mirror would serve
#pragma once

#include "json/value.hpp"
#include "publisher/signing_key.hpp"
#include "records/signed_metadata.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_test {

// Keys and signing are the publisher's own (one implementation signs releases and test
// documents); `secret_scalar` is the test-only extra for signatures assembled by hand.
using launcher_publisher::SigningKey;
using launcher_publisher::add_signature;
using launcher_publisher::envelope_bytes;
using launcher_publisher::key_spec;
using launcher_publisher::sign_envelope;
using launcher_publisher::signature_entry;

// The secret scalar a of a key (clamped, A = aB).
std::array<std::uint8_t, 32> secret_scalar(const SigningKey& key);

// JSON text read as a value (keys in received order); a parse error fails the current test.
launcher_core::json::Value json_value(std::string_view text);

// The keys of one role and how many must sign.
struct TestRole {
    std::vector<SigningKey> keys;
    std::uint64_t threshold = 1;

    // The key ids of `keys`, in order.
    std::vector<std::string> keyids() const;
};

// A root made at test time. Change any field, then take `payload`, `metadata` or `envelope`.
struct TestRoot {
    std::uint32_t schema_version = 1;
    std::uint64_t version = 1;
    std::string expires_utc = "2100-01-01T00:00:00Z";
    TestRole root;
    TestRole timestamp;
    TestRole snapshot;
    TestRole targets;

    // Fresh keys, `keys_per_role` for each role, each role with `threshold`.
    static TestRoot generate(std::size_t keys_per_role = 1, std::uint64_t threshold = 1);

    // The root's `signed` value: every key of every role under `keys`, each role's key ids and
    // threshold under `roles`.
    launcher_core::json::Value payload() const;
    // The payload read as a `RootMetadata`.
    launcher_core::RootMetadata metadata() const;
    // The payload signed by every key of the root role.
    launcher_core::SignedEnvelope envelope() const;
};

// Signatures that a strict verifier must refuse although each satisfies the plain verification
// equation S*B = R + H(R, A, M)*A, so a lenient verifier would take them.
using Signature = std::array<std::uint8_t, 64>;
using PointBytes = std::array<std::uint8_t, 32>;

// The encoding of the neutral element (0, 1): a public key or R point of order 1.
PointBytes identity_point();
// `signature` with L (the group order) added to its scalar S: the same point S*B, but S >= L.
Signature with_non_canonical_s(Signature signature);
// A signature of `message` by `key` whose R is the identity: S = H(R, A, M) * a mod L.
Signature sign_with_identity_r(const SigningKey& key, std::string_view message);
// A "signature" of any message under the identity public key, made without any secret:
// R = s*B and S = s for a random s, since H*A vanishes when A is the identity.
Signature forge_for_identity_key();

}  // namespace launcher_test
