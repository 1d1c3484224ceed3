#include "crash_report/multipart.hpp"

#include "error.hpp"
#include "fs/path_rules.hpp"
#include "fs/whole_file.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "utf8.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBoundaryPrefix = "----ZokaCrashReport";

// One part of the multipart body, in the order and form the server parses.
void append_part(std::string& body, std::string_view boundary, std::string_view name, std::string_view file_name,
                 std::string_view content_type, std::string_view bytes) {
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
    for (unsigned char b : bytes) value = (value << 8) | b;
    return fmt::format("{}{:016x}", kBoundaryPrefix, value);
}

// The rest of `reader` (the file `path`) within `cap`, read as every whole file is
// (`read_to_end_within`): a file that grew past the cap since it was looked at is over it,
// whatever size it has grown to, and is not read further.
std::expected<std::string, std::string> read_capped(platform::FileReader& reader, const fs::path& path,
                                                    std::uint64_t cap) {
    auto bytes = read_to_end_within(reader, cap);
    if (bytes) return std::move(*bytes);
    if (bytes.error() != std::errc::file_too_large) {
        return std::unexpected(fmt::format("read {}: {}", path_display(path), io_error_text(bytes.error())));
    }
    const auto now = reader.size();
    const std::uint64_t length = std::max<std::uint64_t>(now ? *now : 0, cap + 1);
    return std::unexpected(fmt::format("{} exceeds cap ({} > {})", path_display(path), length, cap));
}

// Something of that name in the bundle that is neither a link or junction nor a file with other
// names (which may be a file of another folder): an optional part like that is left out.
bool present_own_file(const platform::OpenFolder& bundle, std::string_view name) {
    const auto info = bundle.entry_info(name);
    return info && !info->is_link && info->link_count <= 1;
}

bool is_json(std::string_view bytes, std::string& error) {
    json::Reader reader(bytes);
    json::Value value;
    if (json::read_value(reader, value) && reader.finish()) return true;
    error = reader.error().to_string();
    return false;
}

}  // namespace

std::expected<std::string, std::string> read_bundle_file(const platform::OpenFolder& bundle, std::string_view name,
                                                         std::uint64_t cap) {
    const fs::path path = bundle.path() / path_from_utf8(name);
    const auto info = bundle.entry_info(name);
    if (!info) return std::unexpected(fmt::format("stat {}: {}", path_display(path), io_error_text(info.error())));
    if (info->size > cap) return std::unexpected(fmt::format("{} exceeds cap ({} > {})", path_display(path), info->size, cap));
    auto reader = bundle.open_file(name);
    if (!reader) return std::unexpected(fmt::format("read {}: {}", path_display(path), io_error_text(reader.error())));
    return read_capped(*reader, path, cap);
}

std::expected<std::string, std::string> read_file_capped(const fs::path& path, std::uint64_t cap) {
    // The entry itself: a link is never followed, whatever it points to. The open below refuses
    // it again, and everything is then read through that one handle, so a link put in the
    // file's place meanwhile is refused too.
    const auto info = platform::entry_info(path);
    if (!info) return std::unexpected(fmt::format("stat {}: {}", path_display(path), io_error_text(info.error())));
    if (info->size > cap) return std::unexpected(fmt::format("{} exceeds cap ({} > {})", path_display(path), info->size, cap));
    auto reader = platform::FileReader::open_no_follow(path);
    if (!reader) return std::unexpected(fmt::format("read {}: {}", path_display(path), io_error_text(reader.error())));
    return read_capped(*reader, path, cap);
}

std::expected<CrashMultipart, std::string> build_crash_multipart(const fs::path& bundle) {
    auto folder = platform::OpenFolder::open_no_follow(bundle);
    if (!folder) return std::unexpected(fmt::format("open {}: {}", path_display(bundle), io_error_text(folder.error())));
    return build_crash_multipart(*folder);
}

std::expected<CrashMultipart, std::string> build_crash_multipart(const platform::OpenFolder& bundle) {
    auto meta = read_bundle_file(bundle, "meta.json", kCrashMetaCap);
    if (!meta) return std::unexpected(std::move(meta.error()));
    std::string json_error;
    if (!is_json(*meta, json_error)) return std::unexpected("invalid meta.json: " + json_error);

    std::optional<std::string> dump;
    if (present_own_file(bundle, "crash.dmp")) {
        auto bytes = read_bundle_file(bundle, "crash.dmp", kCrashDumpCap);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        if (bytes->starts_with("MDMP")) dump = std::move(*bytes);
    }

    const auto read_tail = [&](std::string_view name) -> std::optional<std::string> {
        if (!present_own_file(bundle, name)) return std::nullopt;
        auto bytes = read_bundle_file(bundle, name, kCrashLogTailCap);
        if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
        return std::move(*bytes);
    };
    const auto game_tail = read_tail("game_tail.log");
    const auto fairy_tail = read_tail("fairy_tail.log");

    CrashMultipart multipart{random_boundary(), {}};
    std::string& body = multipart.body;
    body.reserve(meta->size() + (dump ? dump->size() : 0) + (game_tail ? game_tail->size() : 0) +
                 (fairy_tail ? fairy_tail->size() : 0) + 1024);
    append_part(body, multipart.boundary, "meta", "meta.json", "application/json", *meta);
    if (dump) append_part(body, multipart.boundary, "minidump", "crash.dmp", "application/octet-stream", *dump);
    if (game_tail) append_part(body, multipart.boundary, "game_tail", "game_tail.log", "text/plain; charset=utf-8", *game_tail);
    if (fairy_tail) {
        append_part(body, multipart.boundary, "fairy_tail", "fairy_tail.log", "text/plain; charset=utf-8", *fairy_tail);
    }
    body += "--";
    body += multipart.boundary;
    body += "--\r\n";
    if (body.size() > kCrashPayloadCap) {
        return std::unexpected(fmt::format("multipart payload exceeds {} bytes ({})", kCrashPayloadCap, body.size()));
    }
    return multipart;
}

}  // namespace launcher_core
