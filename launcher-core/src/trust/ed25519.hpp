// Ed25519 public keys of the trust root and strict signature verification.
//
// Strict means: the message is verified as given (no pre-hashing); the signature's scalar S must
// be below the group order; its R point and the public key must be canonical encodings and must
// not be of small order. A lenient verifier accepts forgeries under a small-order key (any R = sB
// satisfies the equation when A is the identity), so only the strict form is used.
#pragma once

#include "error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct evp_md_ctx_st;

namespace launcher_core {

struct KeySpec;

// A 32-byte compressed ed25519 point that decompresses to a point of the curve. Whether it is of
// small order is decided at verification.
struct Ed25519PublicKey {
    std::array<std::uint8_t, 32> bytes{};

    bool operator==(const Ed25519PublicKey&) const = default;
};

// True when the 32 bytes decompress to a point of the curve: the y coordinate (the low 255 bits,
// taken modulo p) has an x with x^2 = (y^2 - 1) / (d y^2 + 1). The sign bit and small order are
// not examined.
bool is_ed25519_curve_point(std::span<const std::uint8_t, 32> encoded);

// The public key of a `KeySpec`, checked in this order: `keytype` exactly "ed25519", else
// "unsupported keytype '{}'"; `public_hex` hex of either case, else "invalid public key hex: {}"
// (the decoder's reason); exactly 32 bytes, else "ed25519 public key must be 32 bytes"; a curve
// point, else "malformed ed25519 public key: {}". Each failure is `CoreError::InvalidSignature`
// with the role "key" and that reason.
Result<Ed25519PublicKey> parse_ed25519_key(const KeySpec& key);

// True when `signature` (R then S, 64 bytes) is a valid strict ed25519 signature of `message`
// under `key`. Beyond the rules above, the public key and R must lie in the group that B
// generates, as every key and R a signer makes do.
bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           std::span<const std::uint8_t, 64> signature);

// The same verification for a message that comes in pieces: each piece is hashed as it is
// given, so a large message need not be whole before its hashing starts. The verdict is
// `verify_ed25519_strict`'s over the pieces joined in the order they were given.
class Ed25519Verification {
public:
    Ed25519Verification(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature);
    Ed25519Verification(Ed25519Verification&&) noexcept;
    Ed25519Verification& operator=(Ed25519Verification&&) noexcept;
    ~Ed25519Verification();

    // The next piece of the message.
    void update(std::string_view piece);
    // The verdict, once every piece was given; the verification is over after it.
    bool verified();

private:
    struct HashFree {
        void operator()(evp_md_ctx_st* hash) const;
    };

    Ed25519PublicKey key_;
    std::array<std::uint8_t, 64> signature_{};
    // SHA-512 over R, A and the message so far. OpenSSL's is the faster of the two hashes the
    // launcher links, and hashing is nearly all the time a large manifest's check takes.
    std::unique_ptr<evp_md_ctx_st, HashFree> hash_;
};

}  // namespace launcher_core
