// The per-user key file that seals the account file, standing in for the operating system's
// per-user data protection: only the user who owns the key file can open what it sealed.
//
// The key is 32 random bytes in "zoka-launcher/seal.key" under the user's configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config). The folder has mode 0700
// and the file 0600, both owned by the user. Only `create_seal_key` ever makes a key.
#pragma once

#include "secret.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace launcher_core::platform {

inline constexpr std::size_t kSealKeySize = 32;

// Where this user's key file is (or would be). ENOENT when the environment names no
// configuration folder at all. See `ScopedSealKeyLocation` (platform/test_hooks.hpp) for the test seam.
std::expected<std::filesystem::path, std::error_code> seal_key_path();

// Reads the key file, which must be a regular file (not a link) owned by the calling user, open
// to nobody else (no group or other permission bits) and exactly 32 bytes long. Errors: the
// system's (ENOENT when there is no key), EPERM for another owner or for loose permissions,
// EINVAL for any other size.
std::expected<SecretBytes, std::error_code> read_seal_key(const std::filesystem::path& key_file);

// Makes the key file when there is none and returns the key that is then in place. The new key
// is written to a temporary file of mode 0600 in the key's folder (made with mode 0700, or
// tightened to it when the user owns it already), synced, and linked to its name, which never
// replaces anything: when another process got there first, its key is read and returned. A
// folder owned by someone else is refused with EPERM.
std::expected<SecretBytes, std::error_code> create_seal_key(const std::filesystem::path& key_file);

}  // namespace launcher_core::platform
