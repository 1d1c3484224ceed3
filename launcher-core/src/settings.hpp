// The settings file `launcher.toml` and its in-memory form.
//
// Every key is optional: a missing file or key means the default, so the launcher runs without a
// settings file. Only `channel` is validated when the file is read or written; every other range
// is applied by the code that uses the value.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// The game client edition. Its text form, in the file and everywhere else, is "client" or "unity".
enum class ClientKind { client, unity };

std::string_view client_kind_name(ClientKind kind);

// The most bytes `launcher.toml` is read for: thirteen keys, of which only the mirror addresses
// and the extra arguments of the two clients are lists of any length, all typed by a person.
inline constexpr std::uint64_t kSettingsFileMaxBytes = 1048576;

// The settings of one launcher. Fields are in the order of the file's keys; `builtin_mirrors` is
// never read from or written to the file.
//
// `LauncherSettings{}` leaves `install_root` empty; start from `defaults()` instead.
struct LauncherSettings {
    std::vector<std::string> mirror_urls;
    std::string channel = "stable";
    ClientKind default_client = ClientKind::client;
    std::filesystem::path install_root;
    bool telemetry_enabled = false;
    std::uint64_t download_workers = 4;
    std::optional<std::uint64_t> max_download_bytes_per_sec;  // none: no limit
    std::uint64_t reserve_free_bytes = 536870912;             // 512 MiB
    std::int64_t clock_skew_secs = 300;
    bool allow_offline_play = true;
    std::vector<std::string> client_extra_args;
    std::vector<std::string> unity_extra_args;
    std::uint32_t max_chunk_retries = 4;
    std::vector<std::string> builtin_mirrors;

    // Every default, with `install_root` = `default_install_root()` and no built-in mirrors.
    static LauncherSettings defaults();

    // Reads the settings file. A path whose metadata cannot be read (as a rule: no file) gives
    // `defaults()` and writes nothing. Errors: `CoreError::IoPath` (unreadable, longer than
    // `kSettingsFileMaxBytes`, not UTF-8),
    // `CoreError::TomlDe` (syntax, a key given twice, a value of the wrong type or range),
    // `CoreError::InvalidChannelName`. `builtin_mirrors` is always empty in the result.
    static Result<LauncherSettings> load(const std::filesystem::path& path);

    // Reads the settings from the text of a settings file (the last two steps of `load`).
    static Result<LauncherSettings> from_toml(std::string_view text);

    // Checks the channel name and writes the file's text, one line per key in the fixed order.
    // Errors: `CoreError::InvalidChannelName`, `CoreError::TomlSer` (a number above the signed
    // 64-bit range, a text or path with no UTF-8 form).
    Result<std::string> to_toml() const;

    // `to_toml` stored with `write_file_atomic`; nothing is written when `to_toml` fails.
    Result<void> save(const std::filesystem::path& path) const;

    // A copy with `builtin_mirrors` replaced by a copy of `mirrors`.
    LauncherSettings with_builtin_mirrors(std::span<const std::string> mirrors) const;

    // `mirror_urls` then `builtin_mirrors`, each text only at its first occurrence (compared
    // byte for byte, without any normalisation).
    std::vector<std::string> effective_mirrors() const;

    bool operator==(const LauncherSettings&) const = default;
};

// The default install root: the per-user local application data folder joined with "ZOKA" when
// that folder is named by valid, non-blank UTF-8 text (used unchanged, not trimmed); otherwise the
// current folder joined with "ZOKA"; otherwise "./ZOKA".
std::filesystem::path default_install_root();

// The update mirror base addresses compiled into the launcher (the build-time value
// ZOKA_LAUNCHER_MIRRORS, split by `parse_mirror_list`); empty when none were given.
std::vector<std::string> builtin_mirror_list();

// Splits a build-time mirror list: addresses separated by ';' (a CMake list) or ASCII white
// space; empty pieces are dropped.
std::vector<std::string> parse_mirror_list(std::string_view text);

}  // namespace launcher_core
