// The error values of the core library.
//
// `CoreError` is the one error of every fallible core operation; `AccountError` the one of
// every account operation. Both are plain data: an English message for logs and copyable
// details, and a Vietnamese user message for the player. Operations return
// `std::expected<T, CoreError>` (see `Result`); nothing is thrown across module boundaries.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "platform/folder_guard.hpp"

namespace launcher_core {

// Parse or write error of the JSON facility. `line` 0 means "no position" (a writer error or
// an error found after the whole document was read); otherwise the text ends with
// " at line {line} column {column}".
struct JsonError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    std::string to_string() const;
    bool operator==(const JsonError&) const = default;
};

// Parse error of the TOML reader, with the position it points at (0 when unknown).
struct TomlDeError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    std::string to_string() const;
    bool operator==(const TomlDeError&) const = default;
};

// Error of the TOML writer.
struct TomlSerError {
    std::string message;

    std::string to_string() const;
    bool operator==(const TomlSerError&) const = default;
};

// Text form of an operating-system error: "<description> (os error <code>)".
std::string io_error_text(const std::error_code& error);

// Text form of a path for messages: its bytes read as UTF-8, invalid sequences shown as U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The 39 variants, in their fixed order (the application indexes tables by that position).
struct CoreError {
    struct InvalidPath { std::string path; std::string reason; };
    struct PathEscapesRoot { std::string path; };
    struct MetadataTooLarge { std::string name; std::uint64_t size; std::uint64_t max; };
    struct InvalidSignature { std::string role; std::string reason; };
    struct ThresholdNotMet { std::string role; std::uint64_t valid; std::uint64_t required; };
    struct RollbackDetected { std::string role; std::uint64_t remote; std::uint64_t trusted; };
    struct MetadataExpired { std::string name; std::string expires; std::string now; };
    struct MetadataFromFuture { std::string name; std::string issued; std::string now; };
    struct InvalidChannelName { std::string name; std::string reason; };
    struct ChannelMismatch { std::string what; std::string expected; std::string got; };
    struct HashMismatch { std::string what; std::string expected; std::string got; };
    struct SizeMismatch { std::string what; std::uint64_t expected; std::uint64_t got; };
    struct ChunkFailed { std::string chunk; std::uint32_t attempts; std::string reason; };
    struct InsufficientDiskSpace { std::filesystem::path path; std::uint64_t need; std::uint64_t available; };
    struct FileLocked { std::filesystem::path path; };
    struct GameRunning { std::string detail; };
    struct AlreadyRunning { std::filesystem::path path; };
    struct ApplyFailed { std::filesystem::path path; std::string reason; };
    struct RollbackFailed { std::string detail; };
    struct ApplyInterrupted { std::string point; };
    struct FinalizeFailed { std::string detail; };
    struct DownloadCancelled {};
    struct NoMirrors {};
    struct InvalidMirrorUrl { std::string url; std::string reason; };
    struct Network { std::string url; std::string reason; };
    struct HttpStatus { std::uint16_t status; std::string url; };
    struct SelfUpdateFailed { std::string detail; };
    struct NotInstalled { std::string component; };
    struct InvalidLaunchState { std::string what; std::string reason; };
    struct PublishVersionNotGreater { std::string kind; std::uint64_t version; std::string channel; std::uint64_t current; };
    struct ChannelMetadataUnreadable { std::filesystem::path path; std::string reason; };
    struct LauncherVersionMismatch { std::filesystem::path path; std::uint64_t compiled; std::uint64_t requested; };
    struct LauncherVersionCheckFailed { std::filesystem::path path; std::string reason; };
    struct InvalidManifest { std::string detail; };
    struct IoPath { std::filesystem::path path; std::error_code error; };
    struct Io { std::error_code error; };
    struct Json { JsonError error; };
    struct TomlDe { TomlDeError error; };
    struct TomlSer { TomlSerError error; };

    using Value = std::variant<
        InvalidPath, PathEscapesRoot, MetadataTooLarge, InvalidSignature, ThresholdNotMet,
        RollbackDetected, MetadataExpired, MetadataFromFuture, InvalidChannelName, ChannelMismatch,
        HashMismatch, SizeMismatch, ChunkFailed, InsufficientDiskSpace, FileLocked, GameRunning,
        AlreadyRunning, ApplyFailed, RollbackFailed, ApplyInterrupted, FinalizeFailed,
        DownloadCancelled, NoMirrors, InvalidMirrorUrl, Network, HttpStatus, SelfUpdateFailed,
        NotInstalled, InvalidLaunchState, PublishVersionNotGreater, ChannelMetadataUnreadable,
        LauncherVersionMismatch, LauncherVersionCheckFailed, InvalidManifest, IoPath, Io, Json,
        TomlDe, TomlSer>;

    Value value;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    CoreError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

    // Position of the variant in the fixed order (0 to 38).
    std::size_t index() const { return value.index(); }

    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }

    template <typename V>
    const V* get_if() const { return std::get_if<V>(&value); }

    // Appends the English message to `out` (the error's display form).
    void message(std::string& out) const;

    // The Vietnamese message shown to the player.
    std::string user_message() const;
};

// The Vietnamese message of every error that has none of its own.
inline constexpr const char* kGenericUserMessage =
    "Đã xảy ra lỗi. Hãy thử lại; nếu vẫn lỗi, hãy chép chi tiết lỗi gửi quản trị viên.";

// The English message as a new string.
std::string core_error_to_string(const CoreError& error);

template <typename T>
using Result = std::expected<T, CoreError>;

// Shorthand for returning an error: `return fail(CoreError::NoMirrors{});`.
inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected<CoreError>(std::move(error)); }

// Shorthands for the two I/O variants.
// A file call refused because a folder on its way below a held install root was swapped for a
// link is `PathEscapesRoot` naming the path, whatever call reports it.
inline CoreError io_path_error(const std::filesystem::path& path, std::error_code error) {
    if (platform::is_folder_link_error(error)) return CoreError::PathEscapesRoot{path_display(path)};
    return CoreError::IoPath{path, error};
}
inline CoreError io_path_error(const std::filesystem::path& path, int errno_value) {
    return CoreError::IoPath{path, std::error_code(errno_value, std::generic_category())};
}

// The 17 account variants, in their fixed order.
struct AccountError {
    struct NotSignedIn {};
    struct AuthFailed {};
    struct BadAccount {};
    struct BadPassword {};
    struct AccountTaken {};
    struct TermsRequired {};
    struct Closed {};
    struct GoogleCancelled {};
    struct GoogleTimeout {};
    struct GoogleFailed {};
    struct Wait { std::uint32_t wait_secs; };
    struct Blocked {};
    struct Busy {};
    struct Network { std::string text; };
    struct BadAnswer {};
    struct BadSiteUrl { std::string text; };
    struct Storage { std::string text; };

    using Value = std::variant<NotSignedIn, AuthFailed, BadAccount, BadPassword, AccountTaken,
                               TermsRequired, Closed, GoogleCancelled, GoogleTimeout, GoogleFailed,
                               Wait, Blocked, Busy, Network, BadAnswer, BadSiteUrl, Storage>;

    Value value;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    AccountError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

    std::size_t index() const { return value.index(); }

    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }

    template <typename V>
    const V* get_if() const { return std::get_if<V>(&value); }

    // The English message (display form).
    std::string message() const;
    // The variant name and fields, e.g. "Wait { wait_secs: 60 }".
    std::string debug() const;
    // The Vietnamese message shown to the player.
    std::string user_message() const;
};

}  // namespace launcher_core
