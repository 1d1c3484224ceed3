#include "support/signing.hpp"

#include "crypto.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace launcher_test {

namespace {

void require_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) ADD_FAILURE() << "libsodium failed to initialise";
}

}  // namespace

SigningKey SigningKey::generate() {
    require_sodium();
    SigningKey key;
    crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
    return key;
}

SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::string SigningKey::public_hex() const { return launcher_core::to_hex(public_key_); }

std::string SigningKey::keyid() const { return launcher_core::keyid_for_public_key(public_key_); }

std::array<std::uint8_t, 64> SigningKey::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return signature;
}

std::string SigningKey::sign_hex(std::string_view message) const { return launcher_core::to_hex(sign(message)); }

std::array<std::uint8_t, 32> SigningKey::secret_scalar() const {
    // The clamped first half of SHA-512 of the seed: the scalar ed25519 signs with.
    std::array<std::uint8_t, 32> scalar{};
    crypto_sign_ed25519_sk_to_curve25519(scalar.data(), secret_key_.data());
    return scalar;
}

PointBytes identity_point() { return PointBytes{1}; }

Signature with_non_canonical_s(Signature signature) {
    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    static constexpr std::array<std::uint8_t, 32> kGroupOrder = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    // S < L < 2^253, so S + L still fits the 32 bytes.
    unsigned carry = 0;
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
    crypto_core_ed25519_scalar_reduce(h.data(), digest.data());

    std::array<std::uint8_t, 64> wide_a{};
    const auto a = key.secret_scalar();
    std::copy(a.begin(), a.end(), wide_a.begin());
    std::array<std::uint8_t, 32> a_reduced{};
    crypto_core_ed25519_scalar_reduce(a_reduced.data(), wide_a.data());
    sodium_memzero(wide_a.data(), wide_a.size());

    Signature signature{};
    std::copy(r.begin(), r.end(), signature.begin());
    crypto_core_ed25519_scalar_mul(signature.data() + 32, h.data(), a_reduced.data());
    sodium_memzero(a_reduced.data(), a_reduced.size());
    return signature;
}

Signature forge_for_identity_key() {
    require_sodium();
    std::array<std::uint8_t, 32> s{};
    crypto_core_ed25519_scalar_random(s.data());
    Signature signature{};
    if (crypto_scalarmult_ed25519_base_noclamp(signature.data(), s.data()) != 0) ADD_FAILURE() << "s*B failed";
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    return signature;
}

}  // namespace launcher_test
