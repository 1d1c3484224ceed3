// Ed25519 signing of update metadata: one key pair, and the envelopes signed with it.
//
// Signatures are made over the canonical bytes of the `signed` value (never over a file's text),
// so a document keeps verifying after it is written back in another layout. The publisher and
// the tests sign with this one implementation.
#pragma once

#include "error.hpp"
#include "json/value.hpp"
#include "records/signed_metadata.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace launcher_publisher {

// One ed25519 key pair. Copies are independent; every copy wipes its secret key when destroyed.
class SigningKey {
public:
    // A fresh key pair from the system's random source.
    static SigningKey generate();
    // The key pair of a 32-byte seed given as 64 hex characters (the form of a key file);
    // `CoreError::InvalidManifest` when the text is not that.
    static launcher_core::Result<SigningKey> from_seed_hex(std::string_view seed_hex);

    SigningKey(const SigningKey& other);
    SigningKey& operator=(const SigningKey& other);
    ~SigningKey();

    const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
    // 64 lowercase hex characters.
    std::string public_hex() const;
    // `keyid_for_public_key` of the public key.
    std::string keyid() const;
    // The 32-byte seed as 64 lowercase hex characters: the secret that a key file holds.
    std::string seed_hex() const;

    // The detached signature of `message` (R then S).
    std::array<std::uint8_t, 64> sign(std::string_view message) const;
    // The same as 128 lowercase hex characters, the form of `sig`.
    std::string sign_hex(std::string_view message) const;

private:
    SigningKey() = default;

    std::array<std::uint8_t, 32> public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};  // seed, then the public key
};

// The `KeySpec` of a key: "ed25519" and its public hex.
launcher_core::KeySpec key_spec(const SigningKey& key);

// One signature entry of `key` over the canonical bytes of `signed_value`.
launcher_core::SignatureEntry signature_entry(const SigningKey& key, const launcher_core::json::Value& signed_value);

// Appends a signature by `key` over the envelope's `signed` value.
void add_signature(launcher_core::SignedEnvelope& envelope, const SigningKey& key);

// An envelope of `signed_value` signed by each of `keys`, in that order.
launcher_core::SignedEnvelope sign_envelope(launcher_core::json::Value signed_value, std::span<const SigningKey> keys);

// The pretty JSON text of an envelope, as a mirror serves it.
std::string envelope_bytes(const launcher_core::SignedEnvelope& envelope);

}  // namespace launcher_publisher
