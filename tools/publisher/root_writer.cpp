/*
 * Creates and rotates a mirror's signed roots, and checks key sets against a root's role policies.
 * write_first_root refuses a tree that already has a root and writes version 1, signed by the new
 * set's root keys. write_rotated_root loads the newest root, requires the old set to satisfy its
 * root role, and writes the next version signed by both the old and the new root keys.
 * check_role_keys is also what the release publisher calls before signing.
 */
#include "publisher/root_writer.hpp"

#include "fs/whole_file.hpp"
#include "publisher/mirror_layout.hpp"

#include <fmt/core.h>

#include <set>
#include <string>
#include <vector>

namespace launcher_publisher {

using launcher_core::CoreError;
using launcher_core::Result;
using launcher_core::fail;

namespace {

const launcher_core::RolePolicy& policy_of(const launcher_core::RootMetadata& root, Role role) {
    switch (role) {
        case Role::root: return root.roles.root;
        case Role::timestamp: return root.roles.timestamp;
        case Role::snapshot: return root.roles.snapshot;
        case Role::targets: return root.roles.targets;
    }
    // Reached only for a Role value outside the listed cases.
    return root.roles.root;
}

Result<void> write_root(const std::filesystem::path& mirror, std::uint64_t version,
                        const launcher_core::SignedEnvelope& envelope) {
    std::error_code error;
    // The mirror folder is created first because the first root may be written into a folder that
    // does not exist yet.
    std::filesystem::create_directories(mirror, error);
    if (error) return fail(launcher_core::io_path_error(mirror, error));
    return launcher_core::write_file_atomic(root_file(mirror, version), envelope_bytes(envelope));
}

}  // namespace

launcher_core::json::Value root_payload(const KeySet& keys, std::uint64_t version, launcher_core::UtcTime expires) {
    launcher_core::RootMetadata root;
    root.schema_version = 1;
    root.version = version;
    root.expires_utc = expires;
    root.keys = keys.key_specs();
    root.roles = keys.policies();
    return to_value(root);
}

Result<launcher_core::SignedEnvelope> write_first_root(const std::filesystem::path& mirror, const KeySet& keys,
                                                       launcher_core::UtcTime expires) {
    // Any existing root.1.json makes the count non-zero, so the first root is never overwritten.
    if (latest_root_version(mirror) != 0) {
        return fail(CoreError::InvalidManifest{
            fmt::format("'{}' already has a root; rotate it instead", launcher_core::path_display(mirror))});
    }
    auto envelope = sign_envelope(root_payload(keys, 1, expires), keys.root.keys);
    if (auto written = write_root(mirror, 1, envelope); !written) return fail(written.error());
    return envelope;
}

Result<launcher_core::SignedEnvelope> write_rotated_root(const std::filesystem::path& mirror, const KeySet& old_keys,
                                                         const KeySet& new_keys, launcher_core::UtcTime expires) {
    auto current = load_latest_root(mirror);
    if (!current) return fail(current.error());
    if (auto usable = check_role_keys(current->metadata, old_keys, Role::root); !usable) return fail(usable.error());

    const std::uint64_t version = current->version + 1;
    // The payload carries the new set's keys and policies, while the signatures start with the old
    // set's root keys.
    auto envelope = sign_envelope(root_payload(new_keys, version, expires), old_keys.root.keys);
    std::set<std::string> signed_by;
    for (const SigningKey& key : old_keys.root.keys) signed_by.insert(key.keyid());
    // New root keys that already signed are skipped: old {A, B} and new {B, C} give the signatures
    // A, B, C, with B only once.
    for (const SigningKey& key : new_keys.root.keys) {
        if (signed_by.insert(key.keyid()).second) add_signature(envelope, key);
    }
    if (auto written = write_root(mirror, version, envelope); !written) return fail(written.error());
    return envelope;
}

Result<void> check_role_keys(const launcher_core::RootMetadata& root, const KeySet& keys, Role role) {
    const launcher_core::RolePolicy& policy = policy_of(root, role);
    const RoleKeys& role_keys = keys.role(role);
    const std::set<std::string> allowed(policy.keyids.begin(), policy.keyids.end());
    std::set<std::string> usable;
    for (const SigningKey& key : role_keys.keys) {
        const auto held = root.keys.find(key.keyid());
        // A single key that is not listed for the role, or whose stored spec differs from the key,
        // fails the whole set instead of being left out.
        if (!allowed.contains(key.keyid()) || held == root.keys.end() || held->second != key_spec(key)) {
            return fail(CoreError::InvalidManifest{fmt::format("key {} may not sign the {} role of root version {}",
                                                               key.keyid(), role_name(role), root.version)});
        }
        usable.insert(key.keyid());
    }
    // usable is a set, so a key given twice counts once: threshold 2 with the same key twice
    // fails.
    if (usable.size() < policy.threshold) {
        return fail(CoreError::InvalidManifest{
            fmt::format("the {} role of root version {} needs {} keys, the key set holds {}", role_name(role),
                        root.version, policy.threshold, usable.size())});
    }
    return {};
}

}  // namespace launcher_publisher
