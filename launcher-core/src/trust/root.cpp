/*
 * Turns a signed root envelope into trusted root metadata and compares roots across a key
 * rotation. Loading parses the envelope and checks it against the threshold and keys of its own
 * root role. It then checks the hex format of every key id and ed25519 key and requires schema
 * version 1, stopping at the first failure. Rotation handling compares each role's threshold, its
 * key-id set and the key each root holds under each id, and clears the channel floors that the
 * changed roles vouched for.
 */
#include "trust/root.hpp"

#include "trust/hex.hpp"
#include "trust/signatures.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>

namespace launcher_core {

namespace {

// Key ids are 16 lowercase hex characters; an ed25519 public key of 32 bytes takes 64.
constexpr std::size_t kKeyIdLength = 16;
constexpr std::size_t kPublicKeyHexLength = 64;

// The key ids of a policy, without order or repeats.
std::set<std::string_view> keyid_set(const RolePolicy& policy) {
    // The views point into the policy's strings, so the policy must outlive the set; ids [b, a, b]
    // and [a, b] give the same set.
    return {policy.keyids.begin(), policy.keyids.end()};
}

const KeySpec* key_under(const RootMetadata& root, std::string_view keyid) {
    const auto found = root.keys.find(std::string(keyid));
    return found == root.keys.end() ? nullptr : &found->second;
}

bool same_key(const KeySpec* a, const KeySpec* b) {
    // Both null means neither root holds the id, which counts as unchanged; exactly one null means
    // a key was added or removed under that id.
    if (a == nullptr || b == nullptr) return a == b;
    return a->keytype == b->keytype && a->public_hex == b->public_hex;
}

}  // namespace

Result<RootMetadata> parse_and_verify_root(const SignedEnvelope& root) {
    auto metadata = RootMetadata::from_value(root.signed_value);
    if (!metadata) return fail(std::move(metadata.error()));
    const RolePolicy& policy = metadata->roles.root;
    // The keys and threshold come from the metadata being verified, so the envelope vouches for
    // itself here.
    if (auto verified = verify_role_signatures("root", root, policy.keyids, metadata->keys, policy.threshold);
        !verified) {
        return fail(std::move(verified.error()));
    }
    return metadata;
}

Result<void> validate_root_keys(const RootMetadata& root) {
    for (const auto& [keyid, key] : root.keys) {
        if (auto ok = require_lower_hex(keyid, kKeyIdLength, "root.keys keyid"); !ok) return ok;
        if (key.keytype != "ed25519") continue;
        if (auto ok = require_lower_hex(key.public_hex, kPublicKeyHexLength, "root.keys public_hex"); !ok) return ok;
    }
    const std::pair<std::string_view, const RolePolicy*> roles[] = {
        {"root", &root.roles.root},
        {"timestamp", &root.roles.timestamp},
        {"snapshot", &root.roles.snapshot},
        {"targets", &root.roles.targets},
    };
    for (const auto& [name, policy] : roles) {
        // Gives labels such as "root.roles.snapshot.keyids" for the error.
        const std::string label = fmt::format("root.roles.{}.keyids", name);
        for (const std::string& keyid : policy->keyids) {
            if (auto ok = require_lower_hex(keyid, kKeyIdLength, label); !ok) return ok;
        }
    }
    return {};
}

Result<RootMetadata> load_trusted_root(const SignedEnvelope& root) {
    auto metadata = parse_and_verify_root(root);
    if (!metadata) return metadata;
    // Signature errors are reported first, then key format errors, then the schema version.
    if (auto ok = validate_root_keys(*metadata); !ok) return fail(std::move(ok.error()));
    if (metadata->schema_version != 1) {
        return fail(CoreError::InvalidManifest{
            fmt::format("unsupported root schema_version {}", metadata->schema_version)});
    }
    return metadata;
}

Result<RootMetadata> root_metadata_of(const TrustState& state) {
    return RootMetadata::from_value(state.root.signed_value);
}

bool role_keys_changed(const RootMetadata& root_a, const RootMetadata& root_b, const RolePolicy& policy_a,
                       const RolePolicy& policy_b) {
    // A threshold change alone counts, as when the same two ids go from requiring 1 signature to
    // requiring 2.
    if (policy_a.threshold != policy_b.threshold) return true;
    // Each side maps a key id to one key, so the sets of (key id, key) pairs are equal exactly
    // when the key-id sets are equal and every id names the same key (or none) on both sides.
    const auto ids_a = keyid_set(policy_a);
    if (ids_a != keyid_set(policy_b)) return true;
    for (std::string_view keyid : ids_a) {
        if (!same_key(key_under(root_a, keyid), key_under(root_b, keyid))) return true;
    }
    return false;
}

void reset_floors_on_key_rotation(const RootMetadata& old_root, const RootMetadata& new_root,
                                  std::map<std::string, ChannelFloor>& channels) {
    const RootRoles& before = old_root.roles;
    const RootRoles& after = new_root.roles;
    // One flag covers both roles because a change in either clears both the timestamp and snapshot
    // floors.
    const bool metadata_keys_changed = role_keys_changed(old_root, new_root, before.timestamp, after.timestamp) ||
                                       role_keys_changed(old_root, new_root, before.snapshot, after.snapshot);
    const bool release_keys_changed = role_keys_changed(old_root, new_root, before.targets, after.targets);
    for (auto& [name, floor] : channels) {
        if (metadata_keys_changed) {
            floor.timestamp_version = 0;
            floor.snapshot_version = 0;
        }
        if (release_keys_changed) floor.release_version = 0;
    }
}

}  // namespace launcher_core
