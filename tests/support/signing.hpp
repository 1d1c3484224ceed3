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
#include "records/signed_metadata.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_test {

// One ed25519 key pair from libsodium's generator. Copies are independent; every copy wipes its
// secret key when destroyed.
class SigningKey {
public:
    static SigningKey generate();

    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
    // 64 lowercase hex characters.
    std::string public_hex() const;
    // `keyid_for_public_key` of the public key.
    std::string keyid() const;

    // The detached signature of `message` (R then S).
    std::array<std::uint8_t, 64> sign(std::string_view message) const;
    // The same as 128 lowercase hex characters, the form of `sig`.
    std::string sign_hex(std::string_view message) const;

    // The secret scalar a (clamped, A = aB), for tests that assemble signatures by hand.
    std::array<std::uint8_t, 32> secret_scalar() const;

private:
    SigningKey() = default;

    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// The `KeySpec` of a key: "ed25519" and its public hex.
launcher_core::KeySpec key_spec(const SigningKey& key);

// JSON text read as a value (keys in received order); a parse error fails the current test.
launcher_core::json::Value json_value(std::string_view text);

// One signature entry of `key` over the canonical bytes of `signed_value`.
launcher_core::SignatureEntry signature_entry(const SigningKey& key, const launcher_core::json::Value& signed_value);

// An envelope of `signed_value` signed by each of `keys`, in that order.
launcher_core::SignedEnvelope sign_envelope(launcher_core::json::Value signed_value, std::span<const SigningKey> keys);

// Appends a signature by `key` over the envelope's `signed` value.
void add_signature(launcher_core::SignedEnvelope& envelope, const SigningKey& key);

// The JSON text of an envelope, as a mirror serves it.
std::string envelope_bytes(const launcher_core::SignedEnvelope& envelope);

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
