#include "trust/ed25519.hpp"

#include "records/signed_metadata.hpp"
#include "trust/hex.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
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
    if (!sodium_ready()) return false;
    // libsodium's verifier is the strict one: it refuses S >= L, a small-order R, and a
    // non-canonical or small-order public key.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.bytes.data()) == 0;
}

}  // namespace launcher_core
