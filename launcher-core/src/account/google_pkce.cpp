/*
 * Implements the encoding helpers of the sign-in flow. These cover percent coding for URL parts
 * and redirect queries, and base64url through one template that fills either a plain or a zeroing
 * string. They also provide the SHA-256 challenge, a comparison that scans every byte, and a
 * request-line splitter over UTF-8 white space. parse_query_pairs feeds split_query_pair, which
 * feeds percent_decode; query_param then searches the resulting pairs.
 */
#include "account/google_pkce.hpp"

#include "byte_class.hpp"
#include "crypto.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

namespace launcher_core {

namespace {

// These are the RFC 3986 unreserved characters; percent_encode escapes every other byte.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Out needs only reserve, size and push_back, so the same loop fills std::string and SecretString.
template <class Out>
void append_base64url(std::span<const std::uint8_t> bytes, Out& out) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The unpadded length is ceil(4n/3). For n = 32, (128 + 2) / 3 = 43 characters.
    out.reserve(out.size() + (bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit alphabet indices from the top down.
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // A one-byte tail gives two characters and a two-byte tail gives three. For example, the
    // single byte 0xFF gives indices 63 and 48, "_w", with no "=" padding.
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    if (rest == 2) out.push_back(kAlphabet[(group >> 6) & 63]);
}

}  // namespace

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            // Each escaped byte takes three characters: a space becomes %20, and the two bytes of
            // "é" become %C3%A9.
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Because '+' is handled per raw character, %2B still decodes to a literal '+'.
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        // The '%' needs two characters after it. A shorter tail such as "%4", or non-hex digits
        // such as "%zz", keeps the '%' as a literal byte, and the scan resumes at the next
        // character.
        if (c == '%' && text.size() - i >= 3) {
            const auto high = hex_digit_value(text[i + 1]);
            const auto low = hex_digit_value(text[i + 2]);
            if (high && low) {
                // For example, "%C3" gives high 12 and low 3, the byte 0xC3. The index then skips
                // both digits.
                bytes.push_back(static_cast<char>((*high << 4) | *low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c);
    }
    // Decoded bytes may form invalid UTF-8, such as a lone %FF; lossy conversion makes the result
    // valid text.
    std::string out = utf8::lossy(bytes);
    // The decoded query may carry the authorization code.
    wipe_string(bytes);
    return out;
}

std::pair<std::string, std::string> split_query_pair(std::string_view part) {
    const std::size_t equals = part.find('=');
    // The split happens on raw text, so an encoded %3D stays inside the value. A part with no '=',
    // such as "flag", yields ("flag", "").
    if (equals == std::string_view::npos) return {percent_decode(part), std::string()};
    return {percent_decode(part.substr(0, equals)), percent_decode(part.substr(equals + 1))};
}

QueryPairs parse_query_pairs(std::string_view query) {
    QueryPairs pairs;
    while (true) {
        // Splitting before decoding means an encoded %26 inside a value does not start a new pair.
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        // Empty parts from "&&", a leading or trailing '&', or an empty query are skipped, so
        // "a=1&&b" gives two pairs.
        if (!part.empty()) pairs.push_back(split_query_pair(part));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

// A linear scan in arrival order, so with duplicates the first wins: "state=x&state=y" returns x.
std::optional<std::string_view> query_param(const QueryPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return std::string_view(v);
    }
    return std::nullopt;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_base64url(bytes, out);
    return out;
}

SecretString base64url_encode_secret(std::span<const std::uint8_t> bytes) {
    SecretString out;
    append_base64url(bytes, out);
    return out;
}

// The verifier's bytes are hashed as given; the 32-byte digest encodes to a 43-character
// challenge.
std::string pkce_challenge(std::string_view verifier) {
    const Digest32 digest =
        sha256_digest({reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()});
    return base64url_encode(digest);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
    // A length mismatch returns at once; only the byte comparison runs in full.
    if (a.size() != b.size()) return false;
    // Volatile, so the loop is not cut short at the first difference: a state compared with an
    // early exit would tell a caller how many of its leading bytes were right.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    }
    return diff == 0;
}

std::optional<RequestLine> parse_request_line(std::string_view head) {
    // With no LF, the whole head is the line.
    std::string_view line = head.substr(0, head.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::string_view pieces[3];
    std::size_t count = 0;
    std::size_t start = std::string_view::npos;  // of the piece being read
    std::size_t i = 0;
    // Runs one step past the end, so the sentinel position i == size closes the last piece.
    while (i <= line.size()) {
        std::size_t length = 1;
        bool white = true;  // the end of the line closes the last piece
        if (i < line.size()) {
            // Steps by whole UTF-8 sequences, so a multi-byte white-space character separates
            // pieces. An invalid lead byte (length 0) counts as one non-space byte.
            length = utf8::sequence_length(line.substr(i));
            white = length != 0 && utf8::is_white_space(utf8::decode(line.substr(i), length));
            if (length == 0) length = 1;
        }
        if (white && start != std::string_view::npos) {
            // A fourth piece rejects the line at once, so "GET /callback HTTP/1.1 x" fails.
            if (count == 3) return std::nullopt;
            pieces[count++] = line.substr(start, i - start);
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = i;
        }
        i += length;
    }
    // Two pieces, as in "GET /", or a third piece such as "HTTP/2" also fail. The version piece is
    // checked but not returned.
    if (count != 3 || !pieces[2].starts_with("HTTP/1.")) return std::nullopt;
    return RequestLine{pieces[0], pieces[1]};
}

}  // namespace launcher_core
