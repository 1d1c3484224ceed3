/*
 * Finds, uploads and prunes crash-report bundles: sub-folders of the CrashReports folders holding
 * meta.json and, optionally, crash.dmp and two log tails. sweep_crash_reports works out the
 * folders and the server address and lists the pending bundles. For each one it builds a multipart
 * body and uploads it on a blocking thread through one HTTP client. Each outcome is recorded as
 * marker files in the bundle (.sent, .attempts, .abandoned), which list_pending_bundles reads on
 * the next sweep. Each folder is then pruned. Ages are compared as Windows file times throughout.
 */
#include "crash_report.hpp"

#include "error.hpp"
#include "fs.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "log.hpp"
#include "platform/environment.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "utf8.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

constexpr LogTarget kLog("launcher_core::crash_report");
constexpr LogTarget kViewLog("launcher_ui::view");

constexpr std::string_view kWritingSuffix = ".writing";
constexpr std::string_view kBoundaryPrefix = "----ZokaCrashReport";
constexpr std::string_view kEmptyReplyMarker = "{\"ok\":true}\n";
constexpr std::string_view kMaxAttemptsMarker = "max_attempts\n";
// 604800 seconds is seven days; older pending bundles are no longer offered for upload.
constexpr std::uint64_t kPendingMaxAgeSecs = 604800;
// A ".writing" folder older than one hour is taken as abandoned by its writer and removed by
// prune_crash_dir.
constexpr std::uint64_t kWritingMaxAgeSecs = 3600;
constexpr std::uint64_t kFileTicksPerSecond = 10'000'000;

// Now as a Windows file time (100 ns units since 1601), the unit of `FileInfo`.
std::uint64_t file_time_now() {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return platform::kFileTimeUnixEpoch + static_cast<std::uint64_t>(since_unix.count() / 100);
}

std::uint64_t to_file_time(std::chrono::system_clock::time_point time) {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const auto ticks = since_unix / 100;
    // A time earlier than the file-time epoch has no file time and is clamped to 0.
    if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > platform::kFileTimeUnixEpoch) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(platform::kFileTimeUnixEpoch) + ticks);
}

// A real folder: not a link or junction, whatever it points to.
bool is_real_folder(const fs::path& path) {
    const auto kind = platform::entry_kind(path);
    return kind && *kind == platform::EntryKind::Directory;
}

// Something of that name that is not a link or junction: an optional part behind a link is
// left out of the bundle.
bool present_not_linked(const fs::path& path) {
    const auto kind = platform::entry_kind(path);
    return kind && *kind != platform::EntryKind::ReparsePoint;
}

// Anything of that name, a dangling link included.
bool has_entry(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

struct FolderEntry {
    fs::path path;
    std::string name;
    std::uint64_t last_write_time = 0;
};

// The real sub-folders of a folder with their last-write times; none when it cannot be listed.
std::vector<FolderEntry> sub_folders(const fs::path& folder) {
    std::vector<FolderEntry> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unreadable folder yields no entries; an error partway through keeps the entries gathered
    // so far.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_real_folder(path)) continue;
        const auto info = platform::file_info(path);
        // A sub-folder whose time cannot be read gets 0. That makes it older than any cutoff, so
        // it is not listed as pending, and a ".writing" one is pruned.
        out.push_back({path, file_name_of(path), info ? info->last_write_time : 0});
    }
    return out;
}

// Plain byte order of the names; prune_crash_dir deletes from the front of this order.
bool by_name(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

bool is_unicode_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // U+2000 to U+200A, plus the code points listed above, count as space.
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Drops white space (Unicode's, for valid UTF-8; ASCII's for any other byte) at the start.
std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8::sequence_length(text);
        // An invalid or truncated sequence (length 0) stops the trimming, so such bytes are kept.
        if (length == 0 || !is_unicode_space(utf8::decode(text, length))) break;
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const std::string_view last = text.substr(start);
        const std::size_t length = utf8::sequence_length(last);
        if (length != last.size() || !is_unicode_space(utf8::decode(last, length))) break;
        text.remove_suffix(last.size());
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// A prefix test on bytes; a text too short is no match. The prefixes are ASCII, so a match
// can never end inside a multi-byte character.
bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

// One part of the multipart body, in the order and form the server parses.
void append_part(std::string& body, std::string_view boundary, std::string_view name, std::string_view file_name,
                 std::string_view content_type, std::string_view bytes) {
    // Each part ends with CRLF; the closing "--boundary--" line is appended once, by
    // build_crash_multipart.
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += name;
    body += "\"; filename=\"";
    body += file_name;
    body += "\"\r\nContent-Type: ";
    body += content_type;
    body += "\r\n\r\n";
    body += bytes;
    body += "\r\n";
}

std::string random_boundary() {
    // The system's random source through libsodium; repeating the init is harmless, and
    // randombytes_buf works even when init reports a failure.
    [[maybe_unused]] const int ready = sodium_init();
    std::array<unsigned char, 8> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::uint64_t value = 0;
    // Eight random bytes are packed big-endian and printed as 16 hex digits after the prefix.
    for (unsigned char b : bytes) value = (value << 8) | b;
    return fmt::format("{}{:016x}", kBoundaryPrefix, value);
}

bool is_json(std::string_view bytes, std::string& error) {
    json::Reader reader(bytes);
    json::Value value;
    // The bytes count as JSON only when one value is read and the reader then finishes; otherwise
    // the reader's error text is returned through `error`.
    if (json::read_value(reader, value) && reader.finish()) return true;
    error = reader.error().to_string();
    return false;
}

// What one upload came back with.
struct UploadOutcome {
    std::optional<std::uint16_t> status;  // none: no reply at all
    std::string body;                     // of a 2xx reply; empty when unreadable or too long
};

UploadOutcome upload(http::Client& client, const std::string& address, const CrashMultipart& multipart) {
    http::Request request;
    request.method = "POST";
    request.url = address;
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + multipart.boundary);
    request.body = multipart.body;
    // Plain HTTP to this machine must be allowed, because parse_crash_server_spec gives an http
    // address only for loopback hosts.
    request.allow_loopback_http = true;

    UploadOutcome outcome;
    bool too_long = false;
    http::BodyHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        outcome.status = head.status;
        // Only a success reply is kept; any other reply is judged by its status alone.
        return head.status >= 200 && head.status <= 299 ? http::Flow::Continue : http::Flow::Stop;
    };
    handler.on_data = [&](std::string_view piece) {
        // Checked before appending, so the kept body never exceeds kCrashReplyCap.
        if (outcome.body.size() + piece.size() > kCrashReplyCap) {
            too_long = true;
            return http::Flow::Stop;
        }
        outcome.body.append(piece);
        return http::Flow::Continue;
    };
    // `status` keeps whatever on_head saw, even when the transfer fails afterwards.
    const auto result = client.send(request, handler);
    // A success reply whose body could not be read whole counts as an empty one.
    if (too_long || !result) outcome.body.clear();
    return outcome;
}

}  // namespace

std::vector<fs::path> crash_report_dirs(const fs::path& root) {
    // The first folder is always under `root`; a second exists only for a usable local app data
    // path.
    std::vector<fs::path> dirs{root / "CrashReports"};
    const auto text = platform::local_app_data_text();
    if (!text || !utf8::is_valid(*text)) return dirs;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return dirs;
    fs::path second = path_from_utf8(trimmed) / "ZOKA" / "CrashReports";
    // The folders are compared as paths, so one folder reached both ways is listed once.
    if (second != dirs.front()) dirs.push_back(std::move(second));
    return dirs;
}

std::vector<fs::path> list_pending_bundles(const fs::path& folder) {
    const std::uint64_t now = file_time_now();
    // min(now, ...) keeps the subtraction from wrapping when the clock is within seven days of the
    // file-time epoch.
    const std::uint64_t oldest = now - std::min(now, kPendingMaxAgeSecs * kFileTicksPerSecond);
    std::vector<FolderEntry> entries = sub_folders(folder);
    // A bundle is pending only when it is finished (no ".writing" suffix), has meta.json, has
    // neither a .sent nor an .abandoned marker, and is within the age limit.
    std::erase_if(entries, [&](const FolderEntry& entry) {
        return entry.name.ends_with(kWritingSuffix) || !has_entry(entry.path / "meta.json") ||
               has_entry(entry.path / ".sent") || has_entry(entry.path / ".abandoned") ||
               entry.last_write_time < oldest;
    });
    // Sorted by name within each folder; all_pending_bundles keeps the folders in
    // crash_report_dirs order.
    std::sort(entries.begin(), entries.end(), by_name);
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& entry : entries) out.push_back(std::move(entry.path));
    return out;
}

std::vector<fs::path> all_pending_bundles(const std::vector<fs::path>& folders) {
    std::vector<fs::path> out;
    for (const auto& folder : folders) {
        auto bundles = list_pending_bundles(folder);
        out.insert(out.end(), std::make_move_iterator(bundles.begin()), std::make_move_iterator(bundles.end()));
    }
    return out;
}

void prune_crash_dir(const fs::path& folder, std::size_t keep) {
    const std::uint64_t now = file_time_now();
    std::vector<FolderEntry> finished;
    for (auto& entry : sub_folders(folder)) {
        if (entry.name.ends_with(kWritingSuffix)) {
            // The now check keeps a time in the future from wrapping the subtraction.
            if (entry.last_write_time < now && now - entry.last_write_time > kWritingMaxAgeSecs * kFileTicksPerSecond) {
                remove_tree_quietly(entry.path);
            }
            continue;
        }
        // Finished bundles count toward `keep` whether sent, abandoned or still pending.
        finished.push_back(std::move(entry));
    }
    if (finished.size() <= keep) return;
    std::sort(finished.begin(), finished.end(), by_name);
    // The first names in order are removed. Example: 12 finished bundles with keep 10 remove the
    // first two.
    for (std::size_t i = 0; i < finished.size() - keep; ++i) remove_tree_quietly(finished[i].path);
}

std::uint32_t read_attempt_count(const fs::path& bundle) {
    auto bytes = read_whole_file(bundle / ".attempts");
    if (!bytes) return 0;
    // Accepts surrounding space and a leading '+'. Example: "+3\n" reads as 3. Anything else,
    // including a value too big for 32 bits, reads as 0.
    std::string_view text = trim(*bytes);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !every_byte(text, is_decimal_digit)) return 0;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

void write_marker_file(const fs::path& path, std::string_view bytes) {
    // Markers are small and rewritten whole; a torn one reads as no marker (attempts 0) or as
    // a marker (sent, abandoned), both of which the next sweep handles.
    (void)write_file_atomic(path, bytes);
}

std::expected<std::string, std::string> read_file_capped(const fs::path& path, std::uint64_t cap) {
    // The entry itself: a link is never followed, whatever it points to. The open below refuses
    // it again, and everything is then read through that one handle, so a link put in the
    // file's place meanwhile is refused too.
    const auto info = platform::entry_info(path);
    if (!info) return std::unexpected(fmt::format("stat {}: {}", path_display(path), io_error_text(info.error())));
    // A first cap test on the entry's stated size, before anything is opened or reserved.
    if (info->size > cap) return std::unexpected(fmt::format("{} exceeds cap ({} > {})", path_display(path), info->size, cap));
    auto reader = platform::FileReader::open_no_follow(path);
    if (!reader) return std::unexpected(fmt::format("read {}: {}", path_display(path), io_error_text(reader.error())));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info->size));
    std::uint64_t length = 0;  // all bytes read, also those past the cap that are not kept
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        const auto n = reader->read(buffer);
        if (!n) return std::unexpected(fmt::format("read {}: {}", path_display(path), io_error_text(n.error())));
        if (*n == 0) break;
        length += *n;
        // Bytes past the cap are still read but not kept, so that `length` counts everything for
        // the final test.
        if (length <= cap) bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
    }
    // The file can grow after the stat; this second test judges the bytes actually read.
    if (length > cap) return std::unexpected(fmt::format("{} exceeds cap ({} > {})", path_display(path), length, cap));
    return bytes;
}

std::expected<CrashMultipart, std::string> build_crash_multipart(const fs::path& bundle) {
    auto meta = read_file_capped(bundle / "meta.json", kCrashMetaCap);
    if (!meta) return std::unexpected(std::move(meta.error()));
    std::string json_error;
    // A bundle is usable only with a readable, valid meta.json; any failure here ends in
    // .abandoned.
    if (!is_json(*meta, json_error)) return std::unexpected("invalid meta.json: " + json_error);

    std::optional<std::string> dump;
    const fs::path dump_path = bundle / "crash.dmp";
    if (present_not_linked(dump_path)) {
        auto bytes = read_file_capped(dump_path, kCrashDumpCap);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // A dump that cannot be read fails the bundle, but one without the "MDMP" magic is just
        // left out.
        if (bytes->starts_with("MDMP")) dump = std::move(*bytes);
    }

    const auto read_tail = [&](std::string_view name) -> std::optional<std::string> {
        const fs::path path = bundle / name;
        if (!present_not_linked(path)) return std::nullopt;
        auto bytes = read_file_capped(path, kCrashLogTailCap);
        // A log tail that cannot be read or is not UTF-8 is dropped without failing the bundle.
        if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
        return std::move(*bytes);
    };
    const auto game_tail = read_tail("game_tail.log");
    const auto fairy_tail = read_tail("fairy_tail.log");

    CrashMultipart multipart{random_boundary(), {}};
    std::string& body = multipart.body;
    // The extra 1024 bytes cover the part headers and boundaries.
    body.reserve(meta->size() + (dump ? dump->size() : 0) + (game_tail ? game_tail->size() : 0) +
                 (fairy_tail ? fairy_tail->size() : 0) + 1024);
    // The parts go in the order meta, minidump, game_tail, fairy_tail; only meta is always
    // present.
    append_part(body, multipart.boundary, "meta", "meta.json", "application/json", *meta);
    if (dump) append_part(body, multipart.boundary, "minidump", "crash.dmp", "application/octet-stream", *dump);
    if (game_tail) append_part(body, multipart.boundary, "game_tail", "game_tail.log", "text/plain; charset=utf-8", *game_tail);
    if (fairy_tail) {
        append_part(body, multipart.boundary, "fairy_tail", "fairy_tail.log", "text/plain; charset=utf-8", *fairy_tail);
    }
    body += "--";
    body += multipart.boundary;
    body += "--\r\n";
    // The cap applies to the finished body, headers included.
    if (body.size() > kCrashPayloadCap) {
        return std::unexpected(fmt::format("multipart payload exceeds {} bytes ({})", kCrashPayloadCap, body.size()));
    }
    return multipart;
}

std::optional<std::string> parse_crash_server_spec(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // The prefixes are matched ignoring case, and only the first one that matches is removed.
    for (std::string_view prefix : {"server=", "host=", "url="}) {
        if (starts_with_ignore_case(text, prefix)) {
            text = trim_start(text.substr(prefix.size()));
            break;
        }
    }

    enum class Scheme { None, Http, Https } scheme = Scheme::None;
    if (starts_with_ignore_case(text, "https://")) {
        scheme = Scheme::Https;
        text.remove_prefix(8);
    } else if (starts_with_ignore_case(text, "http://")) {
        scheme = Scheme::Http;
        text.remove_prefix(7);
    } else if (text.find("://") != std::string_view::npos) {
        return std::nullopt;
    }

    // The text is cut at the first '#' or ';'. When neither is found, both finds give npos and
    // nothing is cut.
    text = trim(text.substr(0, std::min(text.find('#'), text.find(';'))));
    if (text.empty()) return std::nullopt;
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;

    std::string_view address = text;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const std::string_view path = text.substr(slash);
        // Only an empty path, "/" or "/v1/crashes" is accepted; the address returned always ends
        // in /v1/crashes.
        if (path != "/" && !equals_ignore_case(path, "/v1/crashes")) return std::nullopt;
        address = text.substr(0, slash);
    }
    if (address.empty() || address.size() > 191 || !every_byte(address, is_host_byte)) return std::nullopt;
    // At most one colon is allowed, the one that separates the port.
    if (std::count(address.begin(), address.end(), ':') > 1) return std::nullopt;

    std::string_view host = address;
    std::optional<std::uint16_t> port;
    if (const auto colon = address.find(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        const std::string_view digits = address.substr(colon + 1);
        if (host.empty() || digits.empty() || !every_byte(digits, is_decimal_digit)) return std::nullopt;
        std::uint32_t value = 0;
        for (char d : digits) {
            // The range is checked after each digit, so the value never overflows. Example:
            // "65536" fails at its last digit.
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

    // Only these two exact host spellings count as loopback.
    const bool loopback = host == "127.0.0.1" || equals_ignore_case(host, "localhost");
    // Crash dumps can hold session secrets: they travel in the clear only to this machine.
    if (scheme == Scheme::Http && !loopback) return std::nullopt;
    // Without a scheme, a loopback host gets http and any other host https. Example:
    // "host=localhost:8080" gives an http address on port 8080.
    const std::string_view scheme_text = scheme == Scheme::Https ? "https"
                                         : scheme == Scheme::Http ? "http"
                                         : loopback               ? "http"
                                                                  : "https";
    if (port) return fmt::format("{}://{}:{}/v1/crashes", scheme_text, host, *port);
    return fmt::format("{}://{}/v1/crashes", scheme_text, host);
}

std::optional<std::string> resolve_crash_server(const fs::path& root) {
    // The environment variable wins when it parses; an unusable value falls through to the files.
    if (const auto value = platform::environment_variable("ZOKA_CRASH_SERVER"); value && utf8::is_valid(*value)) {
        if (auto address = parse_crash_server_spec(*value)) return address;
    }
    // "dir/" names the same folder as "dir"; its parent is the folder above.
    const fs::path base = !root.has_filename() && root.has_parent_path() && root.parent_path() != root
                              ? root.parent_path()
                              : root;
    // Candidates in order: root/Patch, the folder above root with Patch under it, then root
    // itself.
    std::vector<fs::path> candidates{root / "Patch" / "crashreport.cfg"};
    if (base.has_parent_path() && base.parent_path() != base) {
        candidates.push_back(base.parent_path() / "Patch" / "crashreport.cfg");
    }
    candidates.push_back(root / "crashreport.cfg");

    for (const auto& candidate : candidates) {
        auto bytes = read_whole_file(candidate);
        if (!bytes) continue;
        std::string_view text = *bytes;
        // A UTF-8 byte order mark is skipped before the text is checked.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!utf8::is_valid(text)) continue;
        while (!text.empty()) {
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            const std::string_view meaningful = trim(line);
            if (meaningful.empty() || meaningful.starts_with('#') || meaningful.starts_with(';')) continue;
            if (auto address = parse_crash_server_spec(line)) return address;
            break;  // only the first meaningful line of a file counts
        }
    }
    return std::nullopt;
}

asio::awaitable<CrashSweepSummary> sweep_crash_reports(fs::path root, CrashUploadSettings settings) {
    CrashSweepSummary summary;
    const std::vector<fs::path> dirs = crash_report_dirs(root);
    const std::optional<std::string> server = resolve_crash_server(root);
    const std::vector<fs::path> pending = all_pending_bundles(dirs);

    std::shared_ptr<http::Client> client;
    // The client is created only when there is something to send and somewhere to send it. If
    // creation fails, every pending bundle counts as deferred.
    if (!pending.empty() && server) {
        http::ClientOptions options;
        options.connect_timeout = settings.connect_timeout;
        options.request_timeout = settings.request_timeout;
        options.extra_ca_pem = settings.extra_ca_pem;
        if (auto created = http::Client::create(std::move(options))) client = std::move(*created);
    }
    if (!client) {
        summary.deferred = pending.size();
    } else {
        for (const auto& bundle : pending) {
            const std::uint32_t attempts = read_attempt_count(bundle);
            // A bundle that already used up its attempts is abandoned without a further upload.
            if (attempts >= kCrashMaxAttempts) {
                write_marker_file(bundle / ".abandoned", kMaxAttemptsMarker);
                ++summary.abandoned;
                continue;
            }
            // Counted before the body is built, so unreadable bundles count as attempted as well
            // as abandoned.
            ++summary.attempted;
            auto multipart = build_crash_multipart(bundle);
            if (!multipart) {
                kLog.warn(fmt::format("abandoning unreadable crash bundle {}: {}", path_display(bundle), multipart.error()));
                write_marker_file(bundle / ".abandoned", multipart.error());
                ++summary.abandoned;
                continue;
            }
            const UploadOutcome outcome =
                co_await runtime::run_blocking([&] { return upload(*client, *server, *multipart); });
            if (outcome.status && *outcome.status >= 200 && *outcome.status <= 299) {
                // The server's reply is stored as the .sent content; an empty or unreadable reply
                // stores a default.
                write_marker_file(bundle / ".sent", outcome.body.empty() ? kEmptyReplyMarker : outcome.body);
                std::error_code ec;
                fs::remove(bundle / ".attempts", ec);
                ++summary.uploaded;
            } else if (outcome.status && (*outcome.status == 400 || *outcome.status == 413)) {
                write_marker_file(bundle / ".abandoned", fmt::format("http_{}\n", *outcome.status));
                ++summary.abandoned;
            } else {
                // Any other outcome, including no reply at all, counts one more attempt. Reaching
                // kCrashMaxAttempts abandons the bundle right away.
                const std::uint64_t next = static_cast<std::uint64_t>(attempts) + 1;
                write_marker_file(bundle / ".attempts", fmt::format("{}\n", next));
                if (next >= kCrashMaxAttempts) {
                    write_marker_file(bundle / ".abandoned", kMaxAttemptsMarker);
                    ++summary.abandoned;
                } else {
                    ++summary.deferred;
                }
            }
        }
    }
    // Pruning runs after the markers are written, whether or not anything was uploaded.
    for (const auto& dir : dirs) prune_crash_dir(dir, kCrashBundlesKept);
    co_return summary;
}

asio::awaitable<void> crash_sweep_task(fs::path root, CrashUploadSettings settings) {
    const CrashSweepSummary summary = co_await sweep_crash_reports(std::move(root), std::move(settings));
    // Logs only when some bundle was pending.
    if (summary.attempted != 0 || summary.deferred != 0) {
        kViewLog.info("crash report startup sweep:", {log_field("uploaded", summary.uploaded),
                                                       log_field("deferred", summary.deferred),
                                                       log_field("abandoned", summary.abandoned)});
    }
}

bool crash_report_sent_since(const fs::path& root, std::chrono::system_clock::time_point since) {
    const std::uint64_t threshold = to_file_time(since);
    for (const auto& dir : crash_report_dirs(root)) {
        for (const auto& entry : sub_folders(dir)) {
            const fs::path marker = entry.path / ".sent";
            if (!has_entry(marker)) continue;
            const auto info = platform::file_info(marker);
            // When the marker's time cannot be read, the bundle folder's own time is used.
            const std::uint64_t written = info ? info->last_write_time : entry.last_write_time;
            if (written >= threshold) return true;
        }
    }
    return false;
}

}  // namespace launcher_core
