/*
 * Finds the crash upload address. parse_crash_server_spec turns one setting line into a normalised
 * "{scheme}://{host}[:{port}]/v1/crashes" string. resolve_crash_server tries the ZOKA_CRASH_SERVER
 * environment variable first, then the first meaningful line of each crashreport.cfg candidate in
 * turn. Files are read with read_file_capped, so a link is never followed. Nothing is cached: each
 * call reads the environment and the files again.
 */
#include "crash_report/server.hpp"

#include "byte_class.hpp"
#include "crash_report/multipart.hpp"
#include "platform/environment.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace launcher_core {

namespace fs = std::filesystem;

namespace {

// A server setting is a line or a few; a longer file holds none.
constexpr std::uint64_t kConfigCap = 65536;

}  // namespace

std::optional<std::string> parse_crash_server_spec(std::string_view text) {
    text = utf8::trim(text);
    if (text.empty()) return std::nullopt;
    // Only one prefix is stripped, and only when there is no space before "=": "host = x" keeps
    // "host" and is then refused by the white space check below.
    for (std::string_view prefix : {"server=", "host=", "url="}) {
        if (starts_with_ignoring_ascii_case(text, prefix)) {
            text = utf8::trim_start(text.substr(prefix.size()));
            break;
        }
    }

    enum class Scheme { None, Http, Https } scheme = Scheme::None;
    if (starts_with_ignoring_ascii_case(text, "https://")) {
        scheme = Scheme::Https;
        text.remove_prefix(8);
    } else if (starts_with_ignoring_ascii_case(text, "http://")) {
        scheme = Scheme::Http;
        text.remove_prefix(7);
    } else if (text.find("://") != std::string_view::npos) {
        return std::nullopt;
    }

    // npos is the largest size, so min cuts at whichever of "#" or ";" comes first, or keeps the
    // whole text when neither occurs.
    text = utf8::trim(text.substr(0, std::min(text.find('#'), text.find(';'))));
    if (text.empty()) return std::nullopt;
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;

    std::string_view address = text;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const std::string_view path = text.substr(slash);
        if (path != "/" && !equal_ignoring_ascii_case(path, "/v1/crashes")) return std::nullopt;
        address = text.substr(0, slash);
    }
    if (address.empty() || address.size() > 191 || !every_byte(address, is_host_byte)) return std::nullopt;
    // More than one colon (a bare IPv6 address, for example) is refused, so the colon found below
    // always separates host from port.
    if (std::count(address.begin(), address.end(), ':') > 1) return std::nullopt;

    std::string_view host = address;
    std::optional<std::uint16_t> port;
    if (const auto colon = address.find(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        const std::string_view digits = address.substr(colon + 1);
        if (host.empty() || digits.empty() || !every_byte(digits, is_decimal_digit)) return std::nullopt;
        std::uint32_t value = 0;
        for (char d : digits) {
            // The value is checked after each digit, so "99999999999" is refused before the u32
            // can overflow; leading zeros pass, and "08080" gives port 8080.
            value = value * 10 + static_cast<std::uint32_t>(d - '0');
            if (value > 65535) return std::nullopt;
        }
        if (value == 0) return std::nullopt;
        port = static_cast<std::uint16_t>(value);
    }
    if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-' ||
        host.find("..") != std::string_view::npos) {
        return std::nullopt;
    }

    const bool loopback = host == "127.0.0.1" || equal_ignoring_ascii_case(host, "localhost");
    // Crash dumps can hold session secrets: they travel in the clear only to this machine.
    if (scheme == Scheme::Http && !loopback) return std::nullopt;
    const std::string_view scheme_text = scheme == Scheme::Https ? "https"
                                         : scheme == Scheme::Http ? "http"
                                         : loopback               ? "http"
                                                                  : "https";
    if (port) return fmt::format("{}://{}:{}/v1/crashes", scheme_text, host, *port);
    return fmt::format("{}://{}/v1/crashes", scheme_text, host);
}

std::optional<std::string> resolve_crash_server(const fs::path& root) {
    // A value that is not valid UTF-8 or does not parse falls through to the files rather than
    // ending the search.
    if (const auto value = platform::environment_variable("ZOKA_CRASH_SERVER"); value && utf8::is_valid(*value)) {
        if (auto address = parse_crash_server_spec(*value)) return address;
    }
    // "dir/" names the same folder as "dir"; its parent is the folder above.
    const fs::path base = !root.has_filename() && root.has_parent_path() && root.parent_path() != root
                              ? root.parent_path()
                              : root;
    // Example: root "C:/Game/" has no filename, so base is "C:/Game" and the second candidate is
    // "C:/Patch/crashreport.cfg". A filesystem root gets no parent candidate.
    std::vector<fs::path> candidates{root / "Patch" / "crashreport.cfg"};
    if (base.has_parent_path() && base.parent_path() != base) {
        candidates.push_back(base.parent_path() / "Patch" / "crashreport.cfg");
    }
    candidates.push_back(root / "crashreport.cfg");

    for (const auto& candidate : candidates) {
        const auto bytes = read_file_capped(candidate, kConfigCap);
        if (!bytes) continue;
        std::string_view text = *bytes;
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!utf8::is_valid(text)) continue;
        while (!text.empty()) {
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            const std::string_view meaningful = utf8::trim(line);
            if (meaningful.empty() || meaningful.starts_with('#') || meaningful.starts_with(';')) continue;
            // If the first meaningful line does not parse, this file is done and the next
            // candidate is tried.
            if (auto address = parse_crash_server_spec(line)) return address;
            break;  // only the first meaningful line of a file counts
        }
    }
    return std::nullopt;
}

}  // namespace launcher_core
