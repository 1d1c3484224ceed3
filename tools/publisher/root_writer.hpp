// Writing the numbered root files of a mirror tree: the first root, and each rotation to a new
// root version, which the old root's keys sign together with the new root's own keys so that a
// launcher trusting the old root can follow it.
#pragma once

#include "error.hpp"
#include "publisher/key_set.hpp"
#include "records/signed_metadata.hpp"
#include "utc_time.hpp"

#include <cstdint>
#include <filesystem>

namespace launcher_publisher {

// The root payload of a key set: schema 1, the given version and expiry, every key of every
// role under `keys`, each role's key ids and threshold under `roles`.
launcher_core::json::Value root_payload(const KeySet& keys, std::uint64_t version, launcher_core::UtcTime expires);

// Writes "root.1.json" into `mirror`, signed by every root key of `keys`. Refuses a tree that
// already has a root (`CoreError::InvalidManifest`); I/O failures are `CoreError::IoPath`.
launcher_core::Result<launcher_core::SignedEnvelope> write_first_root(const std::filesystem::path& mirror,
                                                                     const KeySet& keys,
                                                                     launcher_core::UtcTime expires);

// Writes "root.{n+1}.json" after the tree's newest root n: the payload of `new_keys`, signed by
// every root key of `old_keys` and then by every root key of `new_keys` that has not signed yet.
// `old_keys` must hold enough of root n's root keys to meet its threshold, else
// `CoreError::InvalidManifest`.
launcher_core::Result<launcher_core::SignedEnvelope> write_rotated_root(const std::filesystem::path& mirror,
                                                                       const KeySet& old_keys, const KeySet& new_keys,
                                                                       launcher_core::UtcTime expires);

// Checks that `keys` can sign `role` under `root`: every key of the role is allowed by the root's
// policy with the same public key, and there are at least as many as the threshold.
// `CoreError::InvalidManifest` naming the role otherwise.
launcher_core::Result<void> check_role_keys(const launcher_core::RootMetadata& root, const KeySet& keys, Role role);

// A payload record as a JSON value with its keys in declaration order.
template <class Record>
launcher_core::json::Value to_value(const Record& record);

}  // namespace launcher_publisher

#include "json/record.hpp"

namespace launcher_publisher {

template <class Record>
launcher_core::json::Value to_value(const Record& record) {
    // The writer's own text always reads back, so the value is exact.
    auto value = launcher_core::json::from_json<launcher_core::json::Value>(launcher_core::json::to_compact_json(record));
    return value ? std::move(*value) : launcher_core::json::Value();
}

}  // namespace launcher_publisher
