#include "trust/ed25519.hpp"

#include "records/signed_metadata.hpp"
#include "trust/hex.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace launcher_core {

namespace {

struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr new_bn() {
    BnPtr bn(BN_new());
    if (!bn) throw std::bad_alloc();
    return bn;
}

BnPtr bn_from_decimal(const char* text) {
    BIGNUM* bn = nullptr;
    if (BN_dec2bn(&bn, text) == 0) throw std::bad_alloc();
    return BnPtr(bn);
}

// OpenSSL's big-number calls fail only when memory runs out.
void check(int ok) {
    if (ok != 1) throw std::bad_alloc();
}

// p = 2^255 - 19 and the curve constant d = -121665 / 121666 mod p.
constexpr const char* kFieldPrime =
    "57896044618658097711785492504343953926634992332820282019728792003956564819949";
constexpr const char* kCurveD =
    "37095705934669439343138083508754565189542113879843219016388785533085940283555";

// sodium_init is safe to call from several threads and more than once; -1 means the library
// could not initialise, and then no signature counts.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

bool is_ed25519_curve_point(std::span<const std::uint8_t, 32> encoded) {
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    const BnPtr p = bn_from_decimal(kFieldPrime);
    const BnPtr d = bn_from_decimal(kCurveD);

    std::array<std::uint8_t, 32> y_bytes{};
    std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
    y_bytes[31] &= 0x7f;  // the top bit is the sign of x
    BnPtr y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
    if (!y) throw std::bad_alloc();
    check(BN_nnmod(y.get(), y.get(), p.get(), ctx.get()));

    // u = y^2 - 1, v = d y^2 + 1. v is never 0: -1/d is not a square modulo p.
    BnPtr y2 = new_bn(), u = new_bn(), v = new_bn(), uv = new_bn(), exponent = new_bn(), symbol = new_bn();
    check(BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()));
    check(BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), ctx.get()));
    check(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()));
    check(BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get()));

    // u/v is a square exactly when u*v is (v^2 is one), which Euler's criterion decides:
    // (u v)^((p-1)/2) is 1 for a non-zero square and 0 for zero.
    check(BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), ctx.get()));
    check(BN_sub(exponent.get(), p.get(), BN_value_one()));
    check(BN_rshift1(exponent.get(), exponent.get()));
    check(BN_mod_exp(symbol.get(), uv.get(), exponent.get(), p.get(), ctx.get()));
    return BN_is_zero(symbol.get()) || BN_is_one(symbol.get());
}

Result<Ed25519PublicKey> parse_ed25519_key(const KeySpec& key) {
    auto key_error = [](std::string reason) { return CoreError::InvalidSignature{"key", std::move(reason)}; };
    if (key.keytype != "ed25519") return fail(key_error(fmt::format("unsupported keytype '{}'", key.keytype)));
    auto bytes = decode_hex(key.public_hex);
    if (!bytes) return fail(key_error(fmt::format("invalid public key hex: {}", bytes.error())));
    if (bytes->size() != 32) return fail(key_error("ed25519 public key must be 32 bytes"));
    Ed25519PublicKey out;
    std::copy(bytes->begin(), bytes->end(), out.bytes.begin());
    if (!is_ed25519_curve_point(out.bytes)) {
        return fail(key_error("malformed ed25519 public key: cannot decompress Edwards point"));
    }
    return out;
}

bool verify_ed25519_strict(const Ed25519PublicKey& key, std::string_view message,
                           std::span<const std::uint8_t, 64> signature) {
    Ed25519Verification verification(key, signature);
    verification.update(message);
    return verification.verified();
}

void Ed25519Verification::HashFree::operator()(evp_md_ctx_st* hash) const { EVP_MD_CTX_free(hash); }

Ed25519Verification::Ed25519Verification(const Ed25519PublicKey& key, std::span<const std::uint8_t, 64> signature)
    : key_(key), hash_(EVP_MD_CTX_new()) {
    std::copy(signature.begin(), signature.end(), signature_.begin());
    if (!hash_ || EVP_DigestInit_ex(hash_.get(), EVP_sha512(), nullptr) != 1) throw std::bad_alloc();
    // The challenge is SHA-512(R || A || M).
    update(std::string_view(reinterpret_cast<const char*>(signature_.data()), 32));
    update(std::string_view(reinterpret_cast<const char*>(key_.bytes.data()), key_.bytes.size()));
}

Ed25519Verification::Ed25519Verification(Ed25519Verification&&) noexcept = default;
Ed25519Verification& Ed25519Verification::operator=(Ed25519Verification&&) noexcept = default;
Ed25519Verification::~Ed25519Verification() = default;

void Ed25519Verification::update(std::string_view piece) {
    if (!hash_) return;  // already decided
    if (EVP_DigestUpdate(hash_.get(), piece.data(), piece.size()) != 1) throw std::bad_alloc();
}

bool Ed25519Verification::verified() {
    if (!hash_ || !sodium_ready()) return false;
    std::array<std::uint8_t, 64> digest{};
    unsigned int digest_size = 0;
    const bool hashed = EVP_DigestFinal_ex(hash_.get(), digest.data(), &digest_size) == 1 && digest_size == 64;
    hash_.reset();
    if (!hashed) throw std::bad_alloc();

    const std::uint8_t* const r = signature_.data();
    const std::uint8_t* const s = signature_.data() + 32;
    // S must be the canonical scalar, below the group order L; S + L would name the same point
    // and make a second valid signature out of every valid one. L and S are little-endian.
    static constexpr std::array<std::uint8_t, 32> kGroupOrder = {
        0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    bool below_order = false;
    for (std::size_t i = 32; i-- > 0;) {
        if (s[i] != kGroupOrder[i]) {
            below_order = s[i] < kGroupOrder[i];
            break;
        }
    }
    if (!below_order) return false;
    // The key and R: canonical encodings of points of the prime-order group, so neither of
    // small order (a small-order key would let any R = sB pass for every message).
    if (crypto_core_ed25519_is_valid_point(key_.bytes.data()) != 1 || crypto_core_ed25519_is_valid_point(r) != 1) {
        return false;
    }
    // k = the challenge mod L; the signature holds when [S]B - [k]A is R, compared as canonical
    // encodings. The library refuses a zero S or k (a product at the neutral element), which
    // no signer makes but by a chance of 2^-252.
    std::array<std::uint8_t, 32> k{};
    crypto_core_ed25519_scalar_reduce(k.data(), digest.data());
    std::array<std::uint8_t, 32> s_b{}, k_a{}, expected_r{};
    if (crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s) != 0) return false;
    if (crypto_scalarmult_ed25519_noclamp(k_a.data(), k.data(), key_.bytes.data()) != 0) return false;
    if (crypto_core_ed25519_sub(expected_r.data(), s_b.data(), k_a.data()) != 0) return false;
    return sodium_memcmp(expected_r.data(), r, 32) == 0;
}

}  // namespace launcher_core
