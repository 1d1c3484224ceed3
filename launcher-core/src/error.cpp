/*
 * Turns the core and account error values into text. The English `message` functions feed logs and
 * error details, and `user_message` gives the Vietnamese text shown to the player.
 * `CoreError::message` appends one formatted line per variant by visiting the variant with one
 * lambda per alternative. The two `user_message` functions instead switch on the numeric variant
 * index. Because of that switch, inserting, removing or reordering a variant in the header shifts
 * every case below it.
 */
#include "error.hpp"

#include "utf8.hpp"
#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cstring>

namespace launcher_core {

namespace {

// Inherits the call operator of every lambda it is built from, so `std::visit` calls the one whose
// parameter matches the held alternative. A variant with no matching lambda stops the build.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide: lets `Overloaded{lambda, lambda, ...}` deduce its base classes from the lambdas
// given.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Formats straight onto the end of `out` without a temporary string; `fmt::format_string` checks
// the placeholders against the argument types when compiling.
template <typename... Args>
void append_to(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

std::string with_position(const std::string& message, std::uint64_t line, std::uint64_t column) {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

// Player text shared by several `user_message` cases: rejected verification for indices 0 to 5, 8
// and 9.
constexpr const char* kVnRejected =
    "Bản cập nhật không hợp lệ nên đã bị từ chối để bảo vệ máy của bạn. Hãy thử lại sau.";
// Shared by indices 6 and 7, the two time checks on metadata.
constexpr const char* kVnExpired = "Thông tin cập nhật đã hết hạn. Hãy kiểm tra ngày giờ của máy tính.";
// Shared by indices 10 to 12, the hash, size and chunk checks on downloaded data.
constexpr const char* kVnCorrupt = "Dữ liệu tải về bị lỗi. Hãy thử lại hoặc bấm Khôi phục.";

}  // namespace

std::string JsonError::to_string() const { return with_position(message, line, column); }

std::string TomlDeError::to_string() const { return with_position(message, line, column); }

// The writer reports no position, so the message is used as it stands.
std::string TomlSerError::to_string() const { return message; }

std::string io_error_text(const std::error_code& error) {
    // Pairs the error category's description with its raw number, e.g. value 5 ends in "(os error
    // 5)".
    return fmt::format("{} (os error {})", error.message(), error.value());
}

// Path text is read as UTF-8 with invalid sequences replaced, so messages stay valid UTF-8
// whatever bytes the path holds.
std::string path_display(const std::filesystem::path& path) { return utf8::lossy(platform::path_text(path)); }

void CoreError::message(std::string& out) const {
    // Every alternative needs its own lambda here; adding a variant to `CoreError::Value` without
    // one stops the build.
    std::visit(
        Overloaded{
            [&](const InvalidPath& e) { append_to(out, "invalid relative path '{}': {}", e.path, e.reason); },
            [&](const PathEscapesRoot& e) {
                append_to(out, "path '{}' escapes root or crosses a reparse point/symlink", e.path);
            },
            [&](const MetadataTooLarge& e) {
                // Shows the size that was found first, then the allowed maximum, both in bytes.
                append_to(out, "metadata '{}' exceeds max allowed size ({} > {} bytes)", e.name, e.size, e.max);
            },
            [&](const InvalidSignature& e) { append_to(out, "invalid signature on {} metadata: {}", e.role, e.reason); },
            [&](const ThresholdNotMet& e) {
                // `valid` counts the signatures that checked out and `required` is the threshold
                // they fell short of.
                append_to(out, "signature threshold not met on {} metadata (valid {} < required {})", e.role, e.valid,
                       e.required);
            },
            [&](const RollbackDetected& e) {
                // Both numbers are metadata versions: the remote one was lower than the one
                // already trusted.
                append_to(out, "rollback detected on {} metadata: remote version {} < trusted version {}", e.role,
                       e.remote, e.trusted);
            },
            [&](const MetadataExpired& e) { append_to(out, "metadata '{}' expired at {} (now {})", e.name, e.expires, e.now); },
            [&](const MetadataFromFuture& e) {
                append_to(out, "metadata '{}' issued in the future at {} (now {})", e.name, e.issued, e.now);
            },
            [&](const InvalidChannelName& e) { append_to(out, "invalid channel name '{}': {}", e.name, e.reason); },
            [&](const ChannelMismatch& e) {
                append_to(out, "channel mismatch on {}: expected '{}', got '{}'", e.what, e.expected, e.got);
            },
            [&](const HashMismatch& e) {
                append_to(out, "hash mismatch on '{}': expected {}, got {}", e.what, e.expected, e.got);
            },
            [&](const SizeMismatch& e) {
                append_to(out, "size mismatch on '{}': expected {} bytes, got {} bytes", e.what, e.expected, e.got);
            },
            [&](const ChunkFailed& e) {
                // `attempts` is how many times the chunk was tried before this error was raised.
                append_to(out, "chunk {} failed verification after {} attempts: {}", e.chunk, e.attempts, e.reason);
            },
            [&](const InsufficientDiskSpace& e) {
                // Paths go through `path_display` rather than being formatted directly, so the
                // text stays UTF-8.
                append_to(out, "insufficient disk space on '{}': need {} bytes, available {} bytes", path_display(e.path),
                       e.need, e.available);
            },
            [&](const FileLocked& e) { append_to(out, "file is locked or in use: '{}'", path_display(e.path)); },
            [&](const GameRunning& e) {
                append_to(out, "game client appears to be running ({}); close it before updating", e.detail);
            },
            [&](const AlreadyRunning& e) {
                append_to(out, "another launcher instance is already running for this install root ({})",
                       path_display(e.path));
            },
            [&](const ApplyFailed& e) {
                // The text itself states that the previous version was restored, so this variant
                // is for failures after which that holds.
                append_to(out, "apply failed on '{}': {}; previous version restored cleanly", path_display(e.path),
                       e.reason);
            },
            [&](const RollbackFailed& e) { append_to(out, "apply rollback itself encountered errors: {}", e.detail); },
            [&](const ApplyInterrupted& e) { append_to(out, "apply interrupted before completion at {}", e.point); },
            [&](const FinalizeFailed& e) {
                // The text tells the reader that the update is already on disk and only the state
                // files are left to finish.
                append_to(out, "update committed to disk, but finalizing state files failed ({}); next startup will "
                       "finish automatically",
                       e.detail);
            },
            [&](const DownloadCancelled&) { out += "download cancelled by user"; },
            [&](const NoMirrors&) { out += "no mirrors configured"; },
            [&](const InvalidMirrorUrl& e) { append_to(out, "insecure or invalid mirror URL '{}': {}", e.url, e.reason); },
            [&](const Network& e) { append_to(out, "network request failed for '{}': {}", e.url, e.reason); },
            [&](const HttpStatus& e) { append_to(out, "mirror returned HTTP {} for '{}'", e.status, e.url); },
            [&](const SelfUpdateFailed& e) { append_to(out, "self-update failed: {}", e.detail); },
            [&](const NotInstalled& e) { append_to(out, "component '{}' is not installed", e.component); },
            [&](const InvalidLaunchState& e) { append_to(out, "invalid launch state for {}: {}", e.what, e.reason); },
            [&](const PublishVersionNotGreater& e) {
                // `kind` names what is being published; `version` must exceed `current` on that
                // channel.
                append_to(out, "cannot publish {} version {} on channel '{}': must be greater than current version {}",
                       e.kind, e.version, e.channel, e.current);
            },
            [&](const ChannelMetadataUnreadable& e) {
                append_to(out, "existing channel metadata '{}' cannot be read or parsed: {}", path_display(e.path),
                       e.reason);
            },
            [&](const LauncherVersionMismatch& e) {
                append_to(out, "launcher binary '{}' reports compiled version {}, but publish config requests version {}",
                       path_display(e.path), e.compiled, e.requested);
            },
            [&](const LauncherVersionCheckFailed& e) {
                append_to(out, "launcher binary '{}' failed --print-launcher-version check: {}", path_display(e.path),
                       e.reason);
            },
            [&](const InvalidManifest& e) { append_to(out, "invalid manifest or format: {}", e.detail); },
            [&](const IoPath& e) { append_to(out, "I/O error on '{}': {}", path_display(e.path), io_error_text(e.error)); },
            [&](const Io& e) { append_to(out, "I/O error: {}", io_error_text(e.error)); },
            [&](const Json& e) { append_to(out, "JSON error: {}", e.error.to_string()); },
            [&](const TomlDe& e) { append_to(out, "TOML deserialize error: {}", e.error.to_string()); },
            [&](const TomlSer& e) { append_to(out, "TOML serialize error: {}", e.error.to_string()); },
        },
        value);
}

// Convenience wrapper that starts from an empty string, so the result is exactly the English
// message.
std::string core_error_to_string(const CoreError& error) {
    std::string out;
    error.message(out);
    return out;
}

std::string CoreError::user_message() const {
    // Cases are variant positions, not types. For example, index 13 is `InsufficientDiskSpace`,
    // which is why the `std::get` below matches what the index promises.
    switch (index()) {
        case 0: case 1: case 2: case 3: case 4: case 5: case 8: case 9:
            return kVnRejected;
        case 6: case 7:
            return kVnExpired;
        case 10: case 11: case 12:
            return kVnCorrupt;
        case 13: {
            const auto& e = std::get<InsufficientDiskSpace>(value);
            // Divides by 1048576 (2^20), so 1572864 bytes shows as "1.5" and 5242880 as "5.0",
            // rounded to one decimal.
            return fmt::format("Không đủ dung lượng ổ đĩa: cần {:.1f} MB, hiện còn {:.1f} MB.",
                               static_cast<double>(e.need) / 1048576.0,
                               static_cast<double>(e.available) / 1048576.0);
        }
        case 14:
            return "Tệp đang bị khóa (trò chơi đang mở hoặc phần mềm diệt virus đang quét). Hãy thử lại.";
        case 15:
            return "Trò chơi đang chạy. Hãy thoát game rồi thử lại.";
        case 16:
            return "Trình khởi chạy đang mở cho thư mục cài đặt này. Vui lòng sử dụng cửa sổ đang chạy.";
        case 17:
            return "Cập nhật không thành công; trò chơi đã được đưa về bản cũ an toàn.";
        case 18:
            // Index 18, `RollbackFailed`: the text says the backup is kept and the restore is
            // retried on the next start.
            return "Chưa đưa trò chơi về bản cũ được vì tệp đang bị khóa; bản sao lưu được giữ nguyên và sẽ tự thử "
                   "lại khi mở lại trình khởi chạy.";
        case 20:
            // Index 20, `FinalizeFailed`: reported to the player as a success that the next start
            // will complete.
            return "Bản cập nhật đã được áp dụng thành công; lần mở trình khởi chạy tới sẽ tự hoàn tất phần còn lại.";
        case 21:
            return "Đã tạm dừng tải cập nhật.";
        case 22:
            return "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.";
        case 23:
            return "Địa chỉ cập nhật không an toàn (cần HTTPS). Hãy cài lại trình khởi chạy.";
        case 24:
            return "Không thể kết nối tới máy chủ cập nhật.";
        case 25:
            return "Máy chủ cập nhật đang bận. Hãy thử lại sau ít phút.";
        case 27:
            return "Trò chơi chưa được cài đặt.";
        case 28:
            return "Không vào được game vì bản cài chưa đầy đủ. Hãy bấm Khôi phục.";
        default:  // 19, 26, 29 to 38
            // Text defined in the header for every variant without its own message.
            return kGenericUserMessage;
    }
}

// Unlike `CoreError::message`, builds and returns a new string. Only `Wait`, `Network`,
// `BadSiteUrl` and `Storage` add their fields.
std::string AccountError::message() const {
    return std::visit(
        Overloaded{
            [](const NotSignedIn&) -> std::string { return "not signed in"; },
            [](const AuthFailed&) -> std::string { return "sign-in refused"; },
            [](const BadAccount&) -> std::string { return "invalid account name"; },
            [](const BadPassword&) -> std::string { return "invalid password"; },
            [](const AccountTaken&) -> std::string { return "account name already taken"; },
            [](const TermsRequired&) -> std::string { return "terms agreement required"; },
            [](const Closed&) -> std::string { return "feature closed"; },
            [](const GoogleCancelled&) -> std::string { return "google sign-in cancelled"; },
            [](const GoogleTimeout&) -> std::string { return "google sign-in timed out"; },
            [](const GoogleFailed&) -> std::string { return "google sign-in failed"; },
            [](const Wait& e) -> std::string { return fmt::format("wait {} s", e.wait_secs); },
            [](const Blocked&) -> std::string { return "address blocked"; },
            [](const Busy&) -> std::string { return "server busy"; },
            [](const Network& e) -> std::string { return fmt::format("network: {}", e.text); },
            [](const BadAnswer&) -> std::string { return "unexpected answer from the website"; },
            [](const BadSiteUrl& e) -> std::string { return fmt::format("website address refused: {}", e.text); },
            [](const Storage& e) -> std::string { return fmt::format("account file: {}", e.text); },
        },
        value);
}

std::string AccountError::debug() const {
    // One name per alternative, in variant order, so `index()` selects the matching name; a new
    // variant needs its name added at the same position.
    static constexpr const char* kNames[] = {
        "NotSignedIn", "AuthFailed", "BadAccount", "BadPassword",     "AccountTaken", "TermsRequired",
        "Closed",      "GoogleCancelled", "GoogleTimeout", "GoogleFailed", "Wait",   "Blocked",
        "Busy",        "Network",    "BadAnswer",  "BadSiteUrl",      "Storage"};
    const char* name = kNames[index()];
    // Doubled braces print literal braces, giving "Wait { wait_secs: 30 }" for 30 seconds.
    if (const auto* w = get_if<Wait>()) return fmt::format("{} {{ wait_secs: {} }}", name, w->wait_secs);
    // `{:?}` prints the text quoted and escaped, so `Network` with text timeout shows as
    // Network("timeout").
    if (const auto* e = get_if<Network>()) return fmt::format("{}({:?})", name, e->text);
    if (const auto* e = get_if<BadSiteUrl>()) return fmt::format("{}({:?})", name, e->text);
    if (const auto* e = get_if<Storage>()) return fmt::format("{}({:?})", name, e->text);
    // Variants without fields show their bare name.
    return name;
}

std::string AccountError::user_message() const {
    // Like `CoreError::user_message`, keyed by position in `AccountError::Value`.
    switch (index()) {
        case 0: return "Hãy đăng nhập để chơi.";
        case 1: return "Tài khoản hoặc mật khẩu không đúng. Hãy đăng nhập lại.";
        case 2:
            return "Tên tài khoản phải có 5-16 ký tự, chỉ gồm chữ thường a-z và số 0-9, không bắt đầu bằng guest và "
                   "không dùng mẫu 16 ký tự bắt đầu bằng gg.";
        case 3: return "Mật khẩu phải có 5-32 ký tự, chỉ gồm chữ cái và số.";
        case 4: return "Tên tài khoản này đã có người dùng, hãy chọn tên khác.";
        case 5: return "Bạn cần đồng ý với Điều khoản sử dụng và Chính sách bảo mật.";
        case 6: return "Chức năng này hiện đang tạm đóng.";
        case 7: return "Đã huỷ đăng nhập bằng Google.";
        case 8: return "Quá thời gian chờ xác nhận từ Google. Vui lòng thử lại.";
        case 9: return "Đăng nhập bằng Google không thành công. Vui lòng thử lại.";
        case 10:
            // Index 10 is `Wait`, so `std::get` finds the alternative the case promises; the wait
            // time goes into the text in seconds.
            return fmt::format("Bạn thử quá nhiều lần. Hãy đợi {} giây rồi thử lại.", std::get<Wait>(value).wait_secs);
        case 11: return "Địa chỉ mạng này đang bị chặn.";
        case 12: return "Máy chủ đang bận. Hãy thử lại sau ít phút.";
        case 13: return "Không kết nối được tới máy chủ. Hãy kiểm tra mạng rồi thử lại.";
        case 14:
        // `BadAnswer` (14) and `BadSiteUrl` (15) share one text asking the player to update the
        // launcher.
        case 15: return "Máy chủ trả lời lạ. Hãy cập nhật trình khởi động.";
        // Only index 16, `Storage`, reaches here.
        default: return "Không đọc hoặc ghi được thông tin đăng nhập trên máy này.";
    }
}

}  // namespace launcher_core
