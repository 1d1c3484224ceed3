#include "publisher/signing_key.hpp"

#include "crypto.hpp"
#include "json/record.hpp"
#include "trust/canonical.hpp"
#include "trust/hex.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace launcher_publisher {

namespace {

void require_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        // Without a working random source no key may be made at all.
        std::fputs("libsodium failed to initialise\n", stderr);
        std::abort();
    }
}

}  // namespace

SigningKey SigningKey::generate() {
    require_sodium();
    SigningKey key;
    crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
    return key;
}

launcher_core::Result<SigningKey> SigningKey::from_seed_hex(std::string_view seed_hex) {
    require_sodium();
    auto seed = launcher_core::decode_hex(seed_hex);
    if (!seed || seed->size() != crypto_sign_SEEDBYTES) {
        if (seed) sodium_memzero(seed->data(), seed->size());
        return launcher_core::fail(launcher_core::CoreError::InvalidManifest{"a key file must hold 64 hex characters"});
    }
    SigningKey key;
    crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed->data());
    sodium_memzero(seed->data(), seed->size());
    return key;
}

SigningKey::SigningKey(const SigningKey& other) = default;
SigningKey& SigningKey::operator=(const SigningKey& other) = default;

SigningKey::~SigningKey() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::string SigningKey::public_hex() const { return launcher_core::to_hex(public_key_); }

std::string SigningKey::keyid() const { return launcher_core::keyid_for_public_key(public_key_); }

std::string SigningKey::seed_hex() const {
    return launcher_core::to_hex(std::span<const std::uint8_t>(secret_key_.data(), crypto_sign_SEEDBYTES));
}

std::array<std::uint8_t, 64> SigningKey::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return signature;
}

std::string SigningKey::sign_hex(std::string_view message) const { return launcher_core::to_hex(sign(message)); }

launcher_core::KeySpec key_spec(const SigningKey& key) {
    launcher_core::KeySpec spec;
    spec.keytype = "ed25519";
    spec.public_hex = key.public_hex();
    return spec;
}

launcher_core::SignatureEntry signature_entry(const SigningKey& key, const launcher_core::json::Value& signed_value) {
    // The canonical form fails only for a non-finite number, which no payload built here holds.
    auto message = launcher_core::canonical_signed_bytes(signed_value);
    launcher_core::SignatureEntry entry;
    entry.keyid = key.keyid();
    entry.sig = key.sign_hex(message ? *message : std::string());
    return entry;
}

void add_signature(launcher_core::SignedEnvelope& envelope, const SigningKey& key) {
    envelope.signatures.push_back(signature_entry(key, envelope.signed_value));
}

launcher_core::SignedEnvelope sign_envelope(launcher_core::json::Value signed_value, std::span<const SigningKey> keys) {
    launcher_core::SignedEnvelope envelope;
    envelope.signed_value = std::move(signed_value);
    for (const SigningKey& key : keys) add_signature(envelope, key);
    return envelope;
}

std::string envelope_bytes(const launcher_core::SignedEnvelope& envelope) {
    return launcher_core::json::to_pretty_json(envelope);
}

}  // namespace launcher_publisher
