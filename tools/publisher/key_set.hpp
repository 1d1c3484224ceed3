// The publisher's key set: the signing keys of the four roles and each role's threshold, kept
// in a folder that must stay outside the repository.
//
// Folder layout: "keyset.json" (public: each role's key ids and threshold, the form of a root's
// `roles`) and one "{keyid}.key" per key holding its 32-byte seed as hex, created with mode 0600
// in a folder of mode 0700. Nothing secret is ever written anywhere else.
#pragma once

#include "error.hpp"
#include "publisher/signing_key.hpp"
#include "records/signed_metadata.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_publisher {

// The keys of one role and how many of them must sign.
struct RoleKeys {
    std::vector<SigningKey> keys;
    std::uint64_t threshold = 1;
};

enum class Role : std::uint8_t { root, timestamp, snapshot, targets };

inline constexpr Role kAllRoles[] = {Role::root, Role::timestamp, Role::snapshot, Role::targets};

// "root", "timestamp", "snapshot" or "targets".
std::string_view role_name(Role role);
// The role of one of those names; `CoreError::InvalidManifest` for any other text.
launcher_core::Result<Role> role_from_name(std::string_view name);

struct KeySet {
    RoleKeys root;
    RoleKeys timestamp;
    RoleKeys snapshot;
    RoleKeys targets;

    RoleKeys& role(Role role);
    const RoleKeys& role(Role role) const;

    // Fresh keys: `keys_per_role` (at least 1) for each role, each role with `threshold`
    // (1 to `keys_per_role`, else `CoreError::InvalidManifest`). No key is shared between roles.
    static launcher_core::Result<KeySet> generate(std::size_t keys_per_role, std::uint64_t threshold);

    // A copy in which each of `roles` gets fresh keys (as `generate` makes them); the other roles
    // keep their keys and thresholds. The key set of a root rotation.
    launcher_core::Result<KeySet> with_new_keys(std::span<const Role> roles, std::size_t keys_per_role,
                                                std::uint64_t threshold) const;

    // The `keys` and `roles` of a root made from this key set.
    std::map<std::string, launcher_core::KeySpec> key_specs() const;
    launcher_core::RootRoles policies() const;
};

// Writes the key set into `folder`, which must be absent or empty (`CoreError::InvalidManifest`
// otherwise, so that no key is ever overwritten); the folder is created with mode 0700 and every
// key file with mode 0600 before its secret is written. I/O failures: `CoreError::IoPath`.
launcher_core::Result<void> save_key_set(const KeySet& keys, const std::filesystem::path& folder);

// Reads a key set written by `save_key_set`. A missing or unreadable file is `CoreError::IoPath`,
// a malformed "keyset.json" `CoreError::Json`, and a key file whose key is not the one its name
// claims `CoreError::InvalidManifest`.
launcher_core::Result<KeySet> load_key_set(const std::filesystem::path& folder);

}  // namespace launcher_publisher
