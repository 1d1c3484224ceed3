/*
 * Test signing helpers built on libsodium: keys come from the publisher's SigningKey, roots are
 * assembled as JSON values and signed through sign_envelope, and the hand-made signatures do the
 * ed25519 scalar arithmetic directly. Each function here that calls libsodium calls require_sodium
 * first. Failures use ADD_FAILURE, so the test goes on with a default value instead of stopping.
 */
#include "support/signing.hpp"

#include "crypto.hpp"
#include "json/record.hpp"
#include "trust/canonical.hpp"
#include "trust/hex.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace launcher_test {

namespace {

// sodium_init returns 0 on first success and 1 when already initialised, so both count as ready;
// the static runs it once, and a failure is reported again on every later call.
void require_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) ADD_FAILURE() << "libsodium failed to initialise";
}

}  // namespace

std::array<std::uint8_t, 32> secret_scalar(const SigningKey& key) {
    // The clamped first half of SHA-512 of the seed: the scalar ed25519 signs with.
    require_sodium();
    auto seed = launcher_core::decode_hex(key.seed_hex());
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed ? seed->data() : secret_key.data());
    std::array<std::uint8_t, 32> scalar{};
    crypto_sign_ed25519_sk_to_curve25519(scalar.data(), secret_key.data());
    // The 64-byte secret key and the decoded seed are wiped before returning, so only the scalar
    // leaves the function.
    sodium_memzero(secret_key.data(), secret_key.size());
    if (seed) sodium_memzero(seed->data(), seed->size());
    return scalar;
}

launcher_core::json::Value json_value(std::string_view text) {
    auto value = launcher_core::json::from_json<launcher_core::json::Value>(text);
    if (!value) {
        // Non-fatal: the test keeps running with an empty value, so later checks may add failures
        // of their own.
        ADD_FAILURE() << "not JSON: " << launcher_core::core_error_to_string(value.error()) << "\n" << text;
        return {};
    }
    return std::move(*value);
}

std::vector<std::string> TestRole::keyids() const {
    std::vector<std::string> out;
    for (const SigningKey& key : keys) out.push_back(key.keyid());
    return out;
}

TestRoot TestRoot::generate(std::size_t keys_per_role, std::uint64_t threshold) {
    TestRoot out;
    // Every role gets its own fresh keys and the same threshold, stored as given without comparing
    // it to the key count.
    for (TestRole* role : {&out.root, &out.timestamp, &out.snapshot, &out.targets}) {
        for (std::size_t i = 0; i < keys_per_role; ++i) role->keys.push_back(SigningKey::generate());
        role->threshold = threshold;
    }
    return out;
}

launcher_core::json::Value TestRoot::payload() const {
    using launcher_core::json::Object;
    using launcher_core::json::Value;
    std::vector<Object::Member> keys;
    std::vector<Object::Member> roles;
    // Roles are walked in this fixed order, so the keys object lists root keys first, then
    // timestamp, snapshot and targets keys.
    const std::pair<const char*, const TestRole*> named_roles[] = {
        {"root", &root}, {"timestamp", &timestamp}, {"snapshot", &snapshot}, {"targets", &targets}};
    for (const auto& [name, role] : named_roles) {
        Value::Array keyids;
        for (const SigningKey& key : role->keys) {
            keys.emplace_back(key.keyid(), Value(Object::from_members({{"keytype", Value("ed25519")},
                                                                       {"public_hex", Value(key.public_hex())}})));
            keyids.emplace_back(key.keyid());
        }
        roles.emplace_back(name, Value(Object::from_members(
                                     {{"keyids", Value(std::move(keyids))}, {"threshold", Value(role->threshold)}})));
    }
    return Value(Object::from_members({
        {"schema_version", Value(schema_version)},
        {"version", Value(version)},
        {"expires_utc", Value(expires_utc)},
        {"keys", Value(Object::from_members(std::move(keys)))},
        {"roles", Value(Object::from_members(std::move(roles)))},
    }));
}

launcher_core::RootMetadata TestRoot::metadata() const {
    auto metadata = launcher_core::RootMetadata::from_value(payload());
    if (!metadata) ADD_FAILURE() << launcher_core::core_error_to_string(metadata.error());
    // When parsing fails the test is marked failed and a default RootMetadata is returned so the
    // caller can continue.
    return metadata ? std::move(*metadata) : launcher_core::RootMetadata{};
}

// Only the root role's keys sign, all of them, whatever its threshold.
launcher_core::SignedEnvelope TestRoot::envelope() const { return sign_envelope(payload(), root.keys); }

// First byte 1, the rest zero: y = 1 with the x sign bit clear, the point (0, 1).
PointBytes identity_point() { return PointBytes{1}; }

Signature with_non_canonical_s(Signature signature) {
    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    static constexpr std::array<std::uint8_t, 32> kGroupOrder = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // S < L < 2^253, so S + L still fits the 32 bytes.
    unsigned carry = 0;
    // Byte-wise addition with carry from the low end: if S's first byte is 0x20, 0x20 + 0xed =
    // 0x10d leaves 0x0d and carries 1 into the next byte.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + kGroupOrder[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    return signature;
}

Signature sign_with_identity_r(const SigningKey& key, std::string_view message) {
    require_sodium();
    const PointBytes r = identity_point();
    // h = SHA-512(R || A || M) mod L.
    std::array<std::uint8_t, 64> digest{};
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r.data(), r.size());
    crypto_hash_sha512_update(&state, key.public_key().data(), key.public_key().size());
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_hash_sha512_final(&state, digest.data());
    std::array<std::uint8_t, 32> h{};
    // The 64-byte digest is reduced mod L to the 32-byte scalar h.
    crypto_core_ed25519_scalar_reduce(h.data(), digest.data());

    // The clamped scalar has bit 254 set, so it lies far above L; it is widened to 64 bytes with
    // zeros and reduced mod L before the multiplication.
    std::array<std::uint8_t, 64> wide_a{};
    const auto a = secret_scalar(key);
    std::copy(a.begin(), a.end(), wide_a.begin());
    std::array<std::uint8_t, 32> a_reduced{};
    crypto_core_ed25519_scalar_reduce(a_reduced.data(), wide_a.data());
    sodium_memzero(wide_a.data(), wide_a.size());

    Signature signature{};
    std::copy(r.begin(), r.end(), signature.begin());
    // With R the identity, S = h·a mod L gives S·B = h·A, the verification equation with R
    // contributing nothing.
    crypto_core_ed25519_scalar_mul(signature.data() + 32, h.data(), a_reduced.data());
    sodium_memzero(a_reduced.data(), a_reduced.size());
    return signature;
}

Signature forge_for_identity_key() {
    require_sodium();
    std::array<std::uint8_t, 32> s{};
    // s is drawn below L; the noclamp multiplication reports failure only when s·B comes out as
    // the identity.
    crypto_core_ed25519_scalar_random(s.data());
    Signature signature{};
    if (crypto_scalarmult_ed25519_base_noclamp(signature.data(), s.data()) != 0) ADD_FAILURE() << "s*B failed";
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

}  // namespace launcher_test
