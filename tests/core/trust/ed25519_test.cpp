// Ed25519 keys and strict verification. The refused signatures are built by hand and each is
// shown to satisfy the plain verification equation, so a refusal proves the strict rules at work
// (S below the group order, no small-order R, no small-order public key), not a broken forgery.
#include "trust/ed25519.hpp"

#include "crypto.hpp"
#include "records/signed_metadata.hpp"
#include "support/signing.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <string>

namespace launcher_core {
namespace {

using launcher_test::PointBytes;
using launcher_test::Signature;
using launcher_test::SigningKey;

const std::string kMessage = R"({"schema_version":1,"version":7})";

Ed25519PublicKey key_of(const PointBytes& bytes) { return Ed25519PublicKey{bytes}; }

PointBytes point_with_y(std::uint8_t low_byte, std::uint8_t high_byte = 0) {
    PointBytes bytes{};
    bytes[0] = low_byte;
    bytes[31] = high_byte;
    return bytes;
}

PointBytes base_times(const std::uint8_t* scalar) {
    PointBytes point{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar), 0);
    return point;
}

// h = SHA-512(R || A || M) mod L.
std::array<std::uint8_t, 32> challenge(const Signature& signature, const PointBytes& key, std::string_view message) {
    std::string input(reinterpret_cast<const char*>(signature.data()), 32);
    input.append(reinterpret_cast<const char*>(key.data()), key.size());
    input.append(message);
    std::array<std::uint8_t, 64> digest{};
    crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::array<std::uint8_t, 32> h{};
    crypto_core_ed25519_scalar_reduce(h.data(), digest.data());
    return h;
}

TEST(Ed25519CurvePoint, AcceptsEncodingsThatDecompress) {
    struct Case {
        const char* name;
        PointBytes bytes;
        bool on_curve;
    };
    PointBytes all_ff{};
    all_ff.fill(0xff);
    PointBytes minus_one = all_ff;  // y = p - 1: the point of order 2
    minus_one[0] = 0xec;
    minus_one[31] = 0x7f;
    PointBytes p_plus_two = all_ff;  // y = p + 2, not canonical, reduces to 2
    p_plus_two[0] = 0xef;
    p_plus_two[31] = 0x7f;
    const std::uint8_t one[32] = {1};
    const Case cases[] = {
        {"identity (y = 1)", launcher_test::identity_point(), true},
        {"identity with the sign bit", point_with_y(1, 0x80), true},
        {"base point", base_times(one), true},
        {"order 4 (y = 0)", point_with_y(0), true},
        {"order 2 (y = -1)", minus_one, true},
        {"y = 2 has no x", point_with_y(2), false},
        {"y = 7 has no x", point_with_y(7), false},
        {"y = p + 2 reduces to 2", p_plus_two, false},
        {"all bits set (y = 18)", all_ff, true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_ed25519_curve_point(c.bytes), c.on_curve) << c.name;

    for (int i = 0; i < 8; ++i) {
        const SigningKey key = SigningKey::generate();
        EXPECT_TRUE(is_ed25519_curve_point(key.public_key()));
    }
}

TEST(ParseEd25519Key, ChecksTypeHexLengthAndPointInThisOrder) {
    const SigningKey key = SigningKey::generate();
    const std::string hex = key.public_hex();
    std::string upper_hex = hex;
    for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        KeySpec spec;
        std::string reason;  // empty: accepted
    };
    const Case cases[] = {
        {"generated key", {"ed25519", hex}, ""},
        {"upper-case hex", {"ed25519", upper_hex}, ""},
        {"identity point (small order is refused at verification)", {"ed25519", to_hex(launcher_test::identity_point())}, ""},
        {"other keytype", {"rsa", hex}, "unsupported keytype 'rsa'"},
        {"keytype is case-sensitive", {"Ed25519", hex}, "unsupported keytype 'Ed25519'"},
        {"empty keytype", {"", hex}, "unsupported keytype ''"},
        {"keytype before hex", {"x", "zz"}, "unsupported keytype 'x'"},
        {"odd length", {"ed25519", hex.substr(1)}, "invalid public key hex: Odd number of digits"},
        {"not hex", {"ed25519", "0x" + hex.substr(2)}, "invalid public key hex: Invalid character 'x' at position 1"},
        {"31 bytes", {"ed25519", hex.substr(2)}, "ed25519 public key must be 32 bytes"},
        {"33 bytes", {"ed25519", hex + "00"}, "ed25519 public key must be 32 bytes"},
        {"empty", {"ed25519", ""}, "ed25519 public key must be 32 bytes"},
        {"not a curve point", {"ed25519", "02" + std::string(62, '0')},
         "malformed ed25519 public key: cannot decompress Edwards point"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_ed25519_key(c.spec);
        if (c.reason.empty()) {
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << core_error_to_string(parsed.error());
            EXPECT_EQ(to_hex(parsed->bytes), c.spec.public_hex == upper_hex ? hex : c.spec.public_hex) << c.name;
            continue;
        }
        ASSERT_FALSE(parsed.has_value()) << c.name;
        const auto* error = parsed.error().get_if<CoreError::InvalidSignature>();
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->role, "key") << c.name;
        EXPECT_EQ(error->reason, c.reason) << c.name;
    }
}

TEST(Ed25519Verify, AcceptsOnlyTheSignedMessageUnderItsKey) {
    const SigningKey key = SigningKey::generate();
    const SigningKey other = SigningKey::generate();
    const Signature signature = key.sign(kMessage);

    EXPECT_TRUE(verify_ed25519_strict(key_of(key.public_key()), kMessage, signature));
    EXPECT_FALSE(verify_ed25519_strict(key_of(other.public_key()), kMessage, signature));
    EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage + " ", signature));
    for (std::size_t byte : {0u, 31u, 32u, 63u}) {
        Signature tampered = signature;
        tampered[byte] ^= 0x01;
        EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage, tampered)) << byte;
    }
}

TEST(Ed25519Verify, RefusesScalarAtOrAboveGroupOrder) {
    const SigningKey key = SigningKey::generate();
    const Signature signature = key.sign(kMessage);
    const Signature malleated = launcher_test::with_non_canonical_s(signature);
    ASSERT_NE(malleated, signature);
    // S + L names the same multiple of B, so the equation still holds.
    EXPECT_EQ(base_times(malleated.data() + 32), base_times(signature.data() + 32));

    EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage, malleated));
}

TEST(Ed25519Verify, RefusesSmallOrderR) {
    const SigningKey key = SigningKey::generate();
    const Signature signature = launcher_test::sign_with_identity_r(key, kMessage);
    // S*B = h*A = R + h*A with R the identity: the equation holds.
    const auto h = challenge(signature, key.public_key(), kMessage);
    PointBytes h_a{};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(h_a.data(), h.data(), key.public_key().data()), 0);
    EXPECT_EQ(base_times(signature.data() + 32), h_a);

    EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage, signature));
}

TEST(Ed25519Verify, RefusesForgeryUnderIdentityKey) {
    // No secret is involved: with A the identity, R + h*A = R = s*B = S*B for every message.
    const Signature forged = launcher_test::forge_for_identity_key();
    PointBytes r{};
    std::copy(forged.begin(), forged.begin() + 32, r.begin());
    ASSERT_EQ(base_times(forged.data() + 32), r);
    ASSERT_TRUE(is_ed25519_curve_point(launcher_test::identity_point()));

    EXPECT_FALSE(verify_ed25519_strict(key_of(launcher_test::identity_point()), kMessage, forged));
    EXPECT_FALSE(verify_ed25519_strict(key_of(launcher_test::identity_point()), "any other message", forged));
}

TEST(Ed25519Verify, RefusesNonCanonicalKeyEncoding) {
    // y = p + 1 decodes to the identity, written non-canonically.
    PointBytes key{};
    key.fill(0xff);
    key[0] = 0xee;
    key[31] = 0x7f;
    ASSERT_TRUE(is_ed25519_curve_point(key));
    EXPECT_FALSE(verify_ed25519_strict(key_of(key), kMessage, launcher_test::forge_for_identity_key()));
}

}  // namespace
}  // namespace launcher_core
