/*
 * Maps roles to and from their names, builds and rotates the keys of the four roles, and keeps a
 * key set in a private folder. generate makes independent keys for every role, and with_new_keys
 * copies generated keys into selected roles of a copy. key_specs and policies turn a set into the
 * keys and roles of a root. save_key_set writes one secret file per distinct key id and then
 * keyset.json. load_key_set reads keyset.json, loads each named key file and checks that the key
 * it holds has that id.
 */
#include "publisher/key_set.hpp"

#include "fs/whole_file.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "publisher/mirror_layout.hpp"

#include <sodium.h>

#include <set>
#include <string>

namespace launcher_publisher {

using launcher_core::CoreError;
using launcher_core::Result;
using launcher_core::fail;

namespace {

constexpr std::string_view kKeySetFile = "keyset.json";

std::filesystem::path key_file(const std::filesystem::path& folder, const std::string& keyid) {
    // The key id alone names the file, so a key shared by several roles maps to a single file.
    return folder / (keyid + ".key");
}

// Creates the key file as new (never over an existing one) and narrows it to its owner before
// the secret goes in.
Result<void> write_secret_file(const std::filesystem::path& path, std::string secret) {
    auto file = launcher_core::platform::NewFile::create(path);
    if (!file) {
        sodium_memzero(secret.data(), secret.size());
        return fail(launcher_core::io_path_error(path, file.error()));
    }
    std::error_code error;
    // Permissions are replaced with owner read and write before any byte is written, so the seed
    // never sits in a file with wider access.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, error);
    if (!error) error = file->write_all(secret);
    // The data is synced before close, so a successful result means the seed was handed to storage
    // and not just buffered.
    if (!error) error = file->sync();
    if (!error) error = file->close();
    sodium_memzero(secret.data(), secret.size());
    if (error) return fail(launcher_core::io_path_error(path, error));
    return {};
}

}  // namespace

std::string_view role_name(Role role) {
    switch (role) {
        case Role::root: return "root";
        case Role::timestamp: return "timestamp";
        case Role::snapshot: return "snapshot";
        case Role::targets: return "targets";
    }
    // Reached only for a value outside the four enumerators; it gives "root" so that every path
    // returns a name.
    return "root";
}

Result<Role> role_from_name(std::string_view name) {
    for (Role role : kAllRoles) {
        if (role_name(role) == name) return role;
    }
    return fail(CoreError::InvalidManifest{"unknown role '" + std::string(name) +
                                           "' (expected root, timestamp, snapshot or targets)"});
}

RoleKeys& KeySet::role(Role role) {
    switch (role) {
        case Role::root: return root;
        case Role::timestamp: return timestamp;
        case Role::snapshot: return snapshot;
        case Role::targets: return targets;
    }
    return root;
}

// Shares the switch of the non-const overload, which only returns a reference and changes nothing.
const RoleKeys& KeySet::role(Role role) const { return const_cast<KeySet*>(this)->role(role); }

Result<KeySet> KeySet::generate(std::size_t keys_per_role, std::uint64_t threshold) {
    // Rejects zero keys, zero threshold and a threshold above the key count; for example, 3 keys
    // with threshold 2 passes, while 2 keys with threshold 3 fails.
    if (keys_per_role == 0 || threshold == 0 || threshold > keys_per_role) {
        return fail(CoreError::InvalidManifest{"threshold " + std::to_string(threshold) + " needs 1 to " +
                                               std::to_string(keys_per_role) + " keys per role"});
    }
    KeySet out;
    for (Role role : kAllRoles) {
        RoleKeys& keys = out.role(role);
        for (std::size_t i = 0; i < keys_per_role; ++i) keys.keys.push_back(SigningKey::generate());
        keys.threshold = threshold;
    }
    return out;
}

Result<KeySet> KeySet::with_new_keys(std::span<const Role> roles, std::size_t keys_per_role,
                                     std::uint64_t threshold) const {
    // Fresh keys are generated for all four roles and only the listed ones are copied. Arguments
    // are therefore validated even when `roles` is empty, and unlisted roles keep this set's keys
    // and thresholds.
    auto fresh = generate(keys_per_role, threshold);
    if (!fresh) return fail(fresh.error());
    KeySet out = *this;
    for (Role role : roles) out.role(role) = fresh->role(role);
    return out;
}

std::map<std::string, launcher_core::KeySpec> KeySet::key_specs() const {
    std::map<std::string, launcher_core::KeySpec> out;
    for (Role role : kAllRoles) {
        // The map is keyed by key id, so a key used by several roles appears once; emplace keeps
        // the first entry.
        for (const SigningKey& key : this->role(role).keys) out.emplace(key.keyid(), key_spec(key));
    }
    return out;
}

launcher_core::RootRoles KeySet::policies() const {
    launcher_core::RootRoles out;
    // Each root policy is paired with the role keys it describes, so one loop fills all four in a
    // fixed order.
    const std::pair<launcher_core::RolePolicy*, const RoleKeys*> pairs[] = {
        {&out.root, &root}, {&out.timestamp, &timestamp}, {&out.snapshot, &snapshot}, {&out.targets, &targets}};
    for (const auto& [policy, keys] : pairs) {
        for (const SigningKey& key : keys->keys) policy->keyids.push_back(key.keyid());
        policy->threshold = keys->threshold;
    }
    return out;
}

Result<void> save_key_set(const KeySet& keys, const std::filesystem::path& folder) {
    std::error_code error;
    // An existing non-empty folder is refused, so no key file or keyset.json is ever replaced.
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_empty(folder, error)) {
        return fail(CoreError::InvalidManifest{"key folder '" + launcher_core::path_display(folder) +
                                               "' is not empty; keys are never overwritten"});
    }
    std::filesystem::create_directories(folder, error);
    if (!error) {
        // The folder is narrowed to owner-only access before any key file is created in it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
    }
    if (error) return fail(launcher_core::io_path_error(folder, error));

    std::set<std::string> written;
    for (Role role : kAllRoles) {
        for (const SigningKey& key : keys.role(role).keys) {
            // A key may serve several roles; its file is written once.
            if (!written.insert(key.keyid()).second) continue;
            if (auto saved = write_secret_file(key_file(folder, key.keyid()), key.seed_hex() + "\n"); !saved) {
                return saved;
            }
        }
    }
    // keyset.json is written only after every key file succeeds, so a folder holding it also holds
    // each key it names.
    return launcher_core::write_file_atomic(folder / kKeySetFile, launcher_core::json::to_pretty_json(keys.policies()) + "\n");
}

Result<KeySet> load_key_set(const std::filesystem::path& folder) {
    auto text = launcher_core::read_whole_file(folder / kKeySetFile, kPublisherReadMaxBytes);
    if (!text) return fail(text.error());
    auto roles = launcher_core::json::from_json<launcher_core::RootRoles>(*text);
    if (!roles) return fail(roles.error());

    KeySet out;
    const std::pair<Role, const launcher_core::RolePolicy*> pairs[] = {{Role::root, &roles->root},
                                                                        {Role::timestamp, &roles->timestamp},
                                                                        {Role::snapshot, &roles->snapshot},
                                                                        {Role::targets, &roles->targets}};
    for (const auto& [role, policy] : pairs) {
        RoleKeys& keys = out.role(role);
        keys.threshold = policy->threshold;
        for (const std::string& keyid : policy->keyids) {
            const auto path = key_file(folder, keyid);
            auto seed = launcher_core::read_whole_file(path, kPublisherReadMaxBytes);
            if (!seed) return fail(seed.error());
            while (!seed->empty() && (seed->back() == '\n' || seed->back() == '\r')) seed->pop_back();
            auto key = SigningKey::from_seed_hex(*seed);
            // The hex seed is wiped right after parsing, whether or not parsing succeeded.
            sodium_memzero(seed->data(), seed->size());
            if (!key) {
                return fail(CoreError::InvalidManifest{"key file '" + launcher_core::path_display(path) +
                                                       "' must hold 64 hex characters"});
            }
            // Makes sure the file holds the key its name claims, so a renamed or swapped key file
            // is rejected.
            if (key->keyid() != keyid) {
                return fail(CoreError::InvalidManifest{"key file '" + launcher_core::path_display(path) +
                                                       "' holds the key " + key->keyid()});
            }
            keys.keys.push_back(*key);
        }
    }
    return out;
}

}  // namespace launcher_publisher
