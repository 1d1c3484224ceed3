// The fixed text and byte rules of Google sign-in, as tables of inputs and the exact outputs.
#include "account/google_pkce.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

// Checks the fixed text and byte helpers of Google sign-in by feeding each one literal inputs and
// comparing with exact expected outputs. The helpers covered are percent encoding and decoding,
// query splitting and lookup, unpadded URL-safe base64, the S256 PKCE challenge, constant-time
// comparison and the parsing of an HTTP request line. bytes_of only turns int literals into the
// byte vectors that the base64 cases take.
std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(GooglePkce, PercentEncodeEscapesEveryByteButTheUnreserved) {
    // Only letters, digits and "-._~" pass through; every other byte, including each byte of a
    // multi-byte UTF-8 sequence, becomes "%" and two upper-case hex digits.
    EXPECT_EQ(percent_encode("a b/\xc3\xa9"), "a%20b%2F%C3%A9");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("http://127.0.0.1:5000/callback"), "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback");
    // The explicit length of 6 keeps the embedded NUL inside the string, so its encoding as "%00"
    // is tested too.
    EXPECT_EQ(percent_encode(std::string("+%&=\x00\x7f", 6)), "%2B%25%26%3D%00%7F");
}

TEST(GooglePkce, PercentDecode) {
    // A "%" without two hex digits after it is kept as it is, "+" becomes a space, and the decoded
    // bytes are then checked as UTF-8, with each invalid byte replaced by U+FFFD.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%zz+%41", "%zz A"},
        {"%", "%"},
        {"%4", "%4"},
        {"a%", "a%"},
        {"%%41", "%A"},           // the first "%" has no two digits behind it; the next one has
        {"%c3%A9", "\xc3\xa9"},   // either case
        {"%FF", "\xef\xbf\xbd"},  // a byte that is no UTF-8 becomes U+FFFD
        {"a%C3", "a\xef\xbf\xbd"},
        {"\xff" "b", "\xef\xbf\xbd" "b"},
        {"%2B", "+"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(GooglePkce, QueryPairsKeepOrderAndDuplicatesAndDropEmptyParts) {
    // "s+p=a%3Db" shows that a pair is split at its first raw "=" before decoding, so an encoded
    // "=" stays in the value; "k=v=w" keeps everything after the first "=".
    const QueryPairs expected = {{"a", "1"}, {"flag", ""}, {"a", "2"}, {"k", "v=w"}, {"", "x"}, {"s p", "a=b"}};
    EXPECT_EQ(parse_query_pairs("&&a=1&flag&&a=2&k=v=w&=x&s+p=a%3Db&"), expected);
    EXPECT_TRUE(parse_query_pairs("").empty());
    EXPECT_TRUE(parse_query_pairs("&&&").empty());
    // The key "a%3Db" decodes to "a=b" but does not split there, because splitting happens before
    // decoding.
    EXPECT_EQ(split_query_pair("a%3Db=c"), (std::pair<std::string, std::string>{"a=b", "c"}));

    EXPECT_EQ(query_param(expected, "a"), "1");  // the first of two
    EXPECT_EQ(query_param(expected, "flag"), "");
    // Lookup is case-sensitive, so "A" does not find the key "a".
    EXPECT_EQ(query_param(expected, "A"), std::nullopt);
    EXPECT_EQ(query_param(expected, "missing"), std::nullopt);
}

TEST(GooglePkce, Base64UrlWithEachRemainder) {
    // Output is unpadded: a trailing single byte gives 2 characters and a trailing pair gives 3,
    // so 4 bytes give 4 + 2 = 6 characters ("Zm9vYg").
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{}, ""},
        {bytes_of({0xfb, 0xef, 0xff}), "--__"},           // remainder 0, both URL-safe characters
        {bytes_of({0xff}), "_w"},                          // remainder 1: two characters
        {bytes_of({0xfb, 0xff}), "-_8"},                   // remainder 2: three characters
        {bytes_of({'f', 'o', 'o', 'b', 'a', 'r'}), "Zm9vYmFy"},
        {bytes_of({'f', 'o', 'o', 'b'}), "Zm9vYg"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(base64url_encode(in), out);
        // The secret variant must produce the same text as the plain encoder for every case.
        EXPECT_EQ(base64url_encode_secret(in), out);
    }

    std::array<std::uint8_t, 32> bytes{};
    // The uint8_t cast wraps the sum modulo 256 (i = 1 gives 0xf8 + 37 = 285, stored as 29), which
    // spreads the values over the whole byte range.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xf8 + i * 37);
    const std::string encoded = base64url_encode(bytes);
    // 32 bytes are ten full groups of 3 plus a remainder of 2, which gives 10 × 4 + 3 = 43
    // characters and no padding.
    EXPECT_EQ(encoded.size(), 43u);
    EXPECT_EQ(encoded.find_first_of("=+/"), std::string::npos) << encoded;
}

TEST(GooglePkce, ChallengeOfTheRfc7636Example) {
    // The expected challenge is the unpadded base64url form of the SHA-256 digest of the verifier
    // text.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(GooglePkce, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_eq("", ""));
    EXPECT_TRUE(constant_time_eq("abc", "abc"));
    EXPECT_FALSE(constant_time_eq("abc", "abd"));
    EXPECT_FALSE(constant_time_eq("xbc", "abc"));
    // Strings of different lengths compare unequal even when one is a prefix of the other.
    EXPECT_FALSE(constant_time_eq("abc", "abcd"));  // a prefix is not equal
    EXPECT_FALSE(constant_time_eq("abcd", "abc"));
    EXPECT_FALSE(constant_time_eq("", "a"));
}

TEST(GooglePkce, RequestLine) {
    struct Case {
        std::string head;
        std::optional<std::pair<std::string, std::string>> parsed;
    };
    using P = std::pair<std::string, std::string>;
    // Only the first line counts, and a trailing "\r" on it is dropped. It must split on white
    // space into exactly three tokens, and the version must be exactly "HTTP/1.1" or "HTTP/1.0"
    // (the check is case-sensitive).
    const std::vector<Case> cases = {
        {"GET /callback?code=x&state=y HTTP/1.1\r\nHost: 127.0.0.1", P{"GET", "/callback?code=x&state=y"}},
        {"GET    /callback   HTTP/1.1", P{"GET", "/callback"}},            // extra spaces
        {"\tPOST\t/callback \t HTTP/1.0 \r\nHost: x", P{"POST", "/callback"}},  // tabs, leading and trailing
        {"GET\xe3\x80\x80/x\xc2\xa0HTTP/1.1", P{"GET", "/x"}},              // Unicode white space splits too
        {"GET /x HTTP/1.1\r", P{"GET", "/x"}},
        {"GET /x HTTP/2", std::nullopt},
        {"GET /x HTTP/1", std::nullopt},
        {"GET /x http/1.1", std::nullopt},
        {"GET /x", std::nullopt},
        {"GET /x HTTP/1.1 extra", std::nullopt},
        {"GET /x\nHTTP/1.1", std::nullopt},  // only the first line counts
        {"", std::nullopt},
        {"\r\nGET /x HTTP/1.1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto line = parse_request_line(c.head);
        // ASSERT stops the case here when presence differs, so a mismatch never dereferences an
        // empty optional below.
        ASSERT_EQ(line.has_value(), c.parsed.has_value()) << c.head;
        if (!line) continue;
        EXPECT_EQ(line->method, c.parsed->first) << c.head;
        EXPECT_EQ(line->target, c.parsed->second) << c.head;
    }
}

}  // namespace
}  // namespace launcher_core
