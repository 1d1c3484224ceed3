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
#include <random>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::PointBytes;
using launcher_test::Signature;
using launcher_test::SigningKey;

// One fixed message signed throughout; only its bytes matter to the signatures.
const std::string kMessage = R"({"schema_version":1,"version":7})";

// Builds the key straight from its bytes, without parse_ed25519_key, so encodings the tests feed
// in reach verification, and verification alone has to refuse them.
Ed25519PublicKey key_of(const PointBytes& bytes) { return Ed25519PublicKey{bytes}; }

// Sets only the low byte of y and byte 31, whose top bit (0x80) is the sign of x in the Ed25519
// encoding. For example, point_with_y(1, 0x80) is y = 1 with the sign bit set.
PointBytes point_with_y(std::uint8_t low_byte, std::uint8_t high_byte = 0) {
    PointBytes bytes{};
    bytes[0] = low_byte;
    bytes[31] = high_byte;
    return bytes;
}

// Multiplies the base point without clamping, so a scalar is used exactly as given, including an S
// at or above L in the malleability test.
PointBytes base_times(const std::uint8_t* scalar) {
    PointBytes point{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(point.data(), scalar), 0);
    return point;
}

// h = SHA-512(R || A || M) mod L.
std::array<std::uint8_t, 32> challenge(const Signature& signature, const PointBytes& key, std::string_view message) {
    // Only the R half of the signature enters the hash; S does not.
    std::string input(reinterpret_cast<const char*>(signature.data()), 32);
    input.append(reinterpret_cast<const char*>(key.data()), key.size());
    input.append(message);
    std::array<std::uint8_t, 64> digest{};
    crypto_hash_sha512(digest.data(), reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::array<std::uint8_t, 32> h{};
    // The 64-byte digest is reduced mod L to a little-endian scalar, so h[0] is its lowest byte;
    // the order-4 key test relies on this.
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
    // The scalar 1 in little-endian form, so base_times(one) is the base point itself.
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
    // The check is about decompression only: the identity, small-order points and the sign-bit
    // identity all pass. y = p + 2 fails because 2 has no x, not because it is non-canonical,
    // since the all-ones encoding (y = 18) passes.
    for (const Case& c : cases) EXPECT_EQ(is_ed25519_curve_point(c.bytes), c.on_curve) << c.name;

    // Eight freshly generated public keys, each of which must decompress.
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
    // An empty reason means accepted. The identity point parses, because small order is refused
    // only at verification.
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
    // Every refusal must be InvalidSignature with role "key" and exactly the listed reason.
    for (const Case& c : cases) {
        auto parsed = parse_ed25519_key(c.spec);
        if (c.reason.empty()) {
            ASSERT_TRUE(parsed.has_value()) << c.name << ": " << core_error_to_string(parsed.error());
            // The parsed bytes are compared through to_hex, so upper-case input must come back as
            // the generated lower-case hex.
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

// A wrong key, one extra message byte, or a flipped bit at either end of R (bytes 0 and 31) or of
// S (bytes 32 and 63) must all fail.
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
    // Confirms that the helper really changed the signature bytes before the equality of S*B is
    // checked.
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
    // h*A is computed without clamping, so it uses the reduced challenge as is.
    PointBytes h_a{};
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(h_a.data(), h.data(), key.public_key().data()), 0);
    EXPECT_EQ(base_times(signature.data() + 32), h_a);

    EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage, signature));
}

TEST(Ed25519Verify, RefusesForgeryUnderIdentityKey) {
    // No secret is involved: with A the identity, R + h*A = R = s*B = S*B for every message.
    const Signature forged = launcher_test::forge_for_identity_key();
    PointBytes r{};
    // Copies the R half so it can be compared with S*B, which shows that the forgery satisfies the
    // equation.
    std::copy(forged.begin(), forged.begin() + 32, r.begin());
    ASSERT_EQ(base_times(forged.data() + 32), r);
    // The identity decompresses, so the refusal cannot come from the curve-point check.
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
    // The key decompresses, so a refusal has to come from verification's own rules, not from
    // decoding.
    ASSERT_TRUE(is_ed25519_curve_point(key));
    EXPECT_FALSE(verify_ed25519_strict(key_of(key), kMessage, launcher_test::forge_for_identity_key()));
}


// The verdict of libsodium's one-call strict verifier, which the verification in pieces must
// match for every signature a signer makes and must never be more lenient than.
bool sodium_verdict(const PointBytes& key, std::string_view message, const Signature& signature) {
    // A return of 0 means accepted.
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.data()) == 0;
}

// Creates one verification for the key and signature, feeds the pieces in the given order, then
// asks for the verdict. It shows that streaming sees exactly the concatenated message.
bool verdict_in_pieces(const PointBytes& key, const std::vector<std::string_view>& pieces, const Signature& signature) {
    Ed25519Verification verification(key_of(key), signature);
    for (const std::string_view piece : pieces) verification.update(piece);
    return verification.verified();
}

// Swaps in a new R (the first 32 bytes) and keeps S unchanged.
Signature with_r(Signature signature, const PointBytes& r) {
    std::copy(r.begin(), r.end(), signature.begin());
    return signature;
}

// Reads exactly 64 hex digits two at a time, for the fixed literals below only; there is no length
// or character check.
PointBytes from_hex(std::string_view hex) {
    PointBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return bytes;
}

// Every point of order 1, 2, 4 or 8, canonically encoded, and two sign-bit variants of them.
std::vector<PointBytes> small_order_points() {
    std::vector<PointBytes> points = {
        launcher_test::identity_point(),
        from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),  // order 2
        from_hex("0000000000000000000000000000000000000000000000000000000000000000"),  // order 4
        from_hex("0000000000000000000000000000000000000000000000000000000000000080"),
        from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),  // order 8
        from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
        from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
        from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
    };
    return points;
}

// y = p + j for j = 0 .. 18 (the only y encodings at or above p), with either sign bit: the
// ones that name a curve point do so non-canonically.
std::vector<PointBytes> non_canonical_encodings() {
    std::vector<PointBytes> encodings;
    // The low byte of p's encoding is 0xed, so j runs it from 0xed to 0xff; j = 18 with the sign
    // bit set is all ones. That gives 19 × 2 = 38 encodings.
    for (int j = 0; j <= 18; ++j) {
        for (const std::uint8_t sign : {std::uint8_t{0}, std::uint8_t{0x80}}) {
            PointBytes bytes{};
            bytes.fill(0xff);
            bytes[0] = static_cast<std::uint8_t>(0xed + j);
            bytes[31] = static_cast<std::uint8_t>(0x7f | sign);
            encodings.push_back(bytes);
        }
    }
    return encodings;
}

TEST(Ed25519Verification, SmallOrderTableHoldsEveryTorsionPoint) {
    // Each listed point vanishes after three doublings, and they are the eight distinct points
    // of order dividing 8 (the sign variants of x = 0 aside).
    const auto points = small_order_points();
    // Three doublings multiply by 8, so every point of order 1, 2, 4 or 8 ends at the identity.
    for (const PointBytes& point : points) {
        ASSERT_TRUE(is_ed25519_curve_point(point)) << to_hex(point);
        PointBytes multiple = point;
        // Adding a point to itself doubles it in place; a nonzero return fails the test.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(crypto_core_ed25519_add(multiple.data(), multiple.data(), multiple.data()), 0);
        EXPECT_EQ(multiple, launcher_test::identity_point()) << to_hex(point);
    }
}

TEST(Ed25519Verification, MatchesTheOneCallVerifierOnSignerMadeSignatures) {
    // A fixed seed makes the message lengths and bytes repeat between runs, though generate()
    // still makes fresh keys.
    std::mt19937 random(20261215);
    for (int round = 0; round < 24; ++round) {
        const SigningKey key = SigningKey::generate();
        std::string message(random() % 300, '\0');
        for (char& c : message) c = static_cast<char>(random());
        // Round 0 signs the empty message.
        if (round == 0) message.clear();
        const Signature signature = key.sign(message);
        // Asserting the one-call verifier first means a later failure points at the strict
        // verifier, not at the signature.
        ASSERT_TRUE(sodium_verdict(key.public_key(), message, signature)) << round;
        EXPECT_TRUE(verify_ed25519_strict(key_of(key.public_key()), message, signature)) << round;
        EXPECT_TRUE(verdict_in_pieces(key.public_key(), {message}, signature)) << round;
        // A message of one byte more or less, and another key, fail alike.
        const std::string longer = message + "x";
        EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), longer, signature)) << round;
        if (!message.empty()) {
            EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), std::string_view(message).substr(1), signature))
                << round;
        }
        EXPECT_FALSE(verify_ed25519_strict(key_of(SigningKey::generate().public_key()), message, signature)) << round;
    }
}

TEST(Ed25519Verification, EverySplitOfTheMessageGivesTheSameVerdictAndOrderCounts) {
    const SigningKey key = SigningKey::generate();
    const std::string message = R"({"files":[{"path":"a","size":1},{"path":"b","size":2}],"version":7})";
    const Signature signature = key.sign(message);
    const std::string_view text(message);
    // The cut runs up to and including the message size, so an empty head and an empty tail both
    // occur. Empty pieces must leave the message unchanged.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const auto head = text.substr(0, cut);
        const auto tail = text.substr(cut);
        EXPECT_TRUE(verdict_in_pieces(key.public_key(), {head, tail}, signature)) << cut;
        EXPECT_TRUE(verdict_in_pieces(key.public_key(), {head, "", tail, ""}, signature)) << cut;
        // The same pieces in the other order are another message.
        if (!head.empty() && !tail.empty()) {
            EXPECT_FALSE(verdict_in_pieces(key.public_key(), {tail, head}, signature)) << cut;
        }
        // A piece given twice or left out is another message too.
        if (!head.empty()) {
            EXPECT_FALSE(verdict_in_pieces(key.public_key(), {head, head, tail}, signature)) << cut;
            EXPECT_FALSE(verdict_in_pieces(key.public_key(), {tail}, signature)) << cut;
        }
    }
    // Feeding the message one byte per piece must also verify.
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < text.size(); ++i) bytes.push_back(text.substr(i, 1));
    EXPECT_TRUE(verdict_in_pieces(key.public_key(), bytes, signature));

    // A signature over the empty message verifies with no pieces or with empty pieces only; a
    // single space is another message.
    const Signature empty_signature = key.sign("");
    EXPECT_TRUE(verdict_in_pieces(key.public_key(), {}, empty_signature));
    EXPECT_TRUE(verdict_in_pieces(key.public_key(), {"", ""}, empty_signature));
    EXPECT_FALSE(verdict_in_pieces(key.public_key(), {" "}, empty_signature));
}

TEST(Ed25519Verification, EveryBitFlipOfRAndSIsRefusedAsTheOneCallVerifierRefusesIt) {
    const SigningKey key = SigningKey::generate();
    const Signature signature = key.sign(kMessage);
    // All 512 bits of R and S, one at a time; each flip must be refused by both verifiers.
    for (std::size_t bit = 0; bit < 512; ++bit) {
        Signature flipped = signature;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(sodium_verdict(key.public_key(), kMessage, flipped)) << bit;
        EXPECT_FALSE(verify_ed25519_strict(key_of(key.public_key()), kMessage, flipped)) << bit;
    }
}

TEST(Ed25519Verification, RefusesWhatTheOneCallVerifierRefuses) {
    const SigningKey key = SigningKey::generate();
    const Signature signature = key.sign(kMessage);
    struct Case {
        std::string name;
        PointBytes key;
        Signature signature;
    };
    std::vector<Case> cases = {
        {"S + L", key.public_key(), launcher_test::with_non_canonical_s(signature)},
        {"identity R, equation holds", key.public_key(), launcher_test::sign_with_identity_r(key, kMessage)},
        {"identity key, equation holds", launcher_test::identity_point(), launcher_test::forge_for_identity_key()},
    };
    Signature s_all_ones = signature;
    // Sets every S byte to 0xff, far above the group order L.
    std::fill(s_all_ones.begin() + 32, s_all_ones.end(), 0xff);
    cases.push_back({"S all ones", key.public_key(), s_all_ones});
    // Four fixed cases, then 8 small-order points × 3 and 38 non-canonical encodings × 3, for 142
    // cases. Each is checked by libsodium, the one-call strict verifier, and verification split at
    // byte 5.
    for (const PointBytes& point : small_order_points()) {
        cases.push_back({"small-order R " + to_hex(point), key.public_key(), with_r(signature, point)});
        cases.push_back({"small-order key " + to_hex(point), point, signature});
        cases.push_back({"small-order key and R " + to_hex(point), point, with_r(launcher_test::forge_for_identity_key(), point)});
    }
    for (const PointBytes& encoding : non_canonical_encodings()) {
        cases.push_back({"non-canonical R " + to_hex(encoding), key.public_key(), with_r(signature, encoding)});
        cases.push_back({"non-canonical key " + to_hex(encoding), encoding, signature});
        cases.push_back({"non-canonical key, identity forgery " + to_hex(encoding), encoding,
                         launcher_test::forge_for_identity_key()});
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(sodium_verdict(c.key, kMessage, c.signature)) << c.name;
        EXPECT_FALSE(verify_ed25519_strict(key_of(c.key), kMessage, c.signature)) << c.name;
        EXPECT_FALSE(verdict_in_pieces(c.key, {std::string_view(kMessage).substr(0, 5), std::string_view(kMessage).substr(5)},
                                       c.signature))
            << c.name;
    }
    // The signature itself, for contrast.
    EXPECT_TRUE(verify_ed25519_strict(key_of(key.public_key()), kMessage, signature));
}

TEST(Ed25519Verification, RefusesAKeyOutsideThePrimeOrderGroup) {
    // A = aB + T with T of order 4: when the challenge k is a multiple of 4, [k]T vanishes and
    // the plain equation holds, so the one-call verifier takes the signature. No signer's key
    // is such a point; it is refused.
    const SigningKey signer = SigningKey::generate();
    // The signer's secret scalar, needed to forge S for the mixed key below.
    const auto a = launcher_test::secret_scalar(signer);
    // Entry 2 is the y = 0 point, which the curve-point test lists as order 4.
    const PointBytes torsion = small_order_points()[2];
    PointBytes mixed_key{};
    ASSERT_EQ(crypto_core_ed25519_add(mixed_key.data(), signer.public_key().data(), torsion.data()), 0);
    ASSERT_TRUE(is_ed25519_curve_point(mixed_key));
    // The scalar is little-endian, so k[0] % 4 == 0 means k is divisible by 4. About one try in
    // four succeeds, and 64 misses in a row has a chance of about 0.75^64, roughly 1e-8.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::array<std::uint8_t, 32> r{};
        crypto_core_ed25519_scalar_random(r.data());
        Signature signature{};
        // R = r*B from a random nonce r, written into the R half.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(signature.data(), r.data()), 0);
        const auto k = challenge(signature, mixed_key, kMessage);
        if (k[0] % 4 != 0) continue;
        std::array<std::uint8_t, 32> ka{};
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        // S = r + k*a mod L: the signing equation, but with k hashed over the mixed key rather
        // than the signer's own key.
        crypto_core_ed25519_scalar_add(signature.data() + 32, r.data(), ka.data());
        // Asserting that libsodium accepts shows the strict verifier refuses a signature the
        // one-call verifier takes.
        ASSERT_TRUE(sodium_verdict(mixed_key, kMessage, signature));
        EXPECT_FALSE(verify_ed25519_strict(key_of(mixed_key), kMessage, signature));
        return;
    }
    FAIL() << "no challenge divisible by 4 in 64 attempts";
}

}  // namespace
}  // namespace launcher_core
