// The trust root: verifying a root envelope against its own root role, the format rules of its
// keys, loading a root that is to be trusted, and what a change of role keys means for the
// version floors of the channels.
#pragma once

#include "error.hpp"
#include "records/signed_metadata.hpp"

#include <map>
#include <string>

namespace launcher_core {

// Reads the `RootMetadata` of the envelope's `signed` (`CoreError::Json`), then verifies the
// envelope with the label "root" against the root's own `root` role (key ids and threshold) and
// its own `keys` (`CoreError::InvalidSignature`, `CoreError::ThresholdNotMet`).
Result<RootMetadata> parse_and_verify_root(const SignedEnvelope& root);

// The format of the root's key ids and keys, in this order: every key id of `keys` (in key-id
// order) as 16 lowercase hex characters ("root.keys keyid") and, for an "ed25519" key only, its
// `public_hex` as 64 ("root.keys public_hex"); then the `keyids` of the roles root, timestamp,
// snapshot and targets, each as 16 ("root.roles.{role}.keyids"). `CoreError::InvalidManifest`.
// A role may name a key id that `keys` lacks; thresholds are checked at verification.
Result<void> validate_root_keys(const RootMetadata& root);

// `parse_and_verify_root`, then `validate_root_keys`, then `schema_version` 1, else
// `CoreError::InvalidManifest` "unsupported root schema_version {}". Expiry is not checked here.
Result<RootMetadata> load_trusted_root(const SignedEnvelope& root);

// The `RootMetadata` of the trust state's root, read without any verification (`CoreError::Json`).
Result<RootMetadata> root_metadata_of(const TrustState& state);

// True when the two policies of one role differ in threshold or in the set of (key id, the key
// its root holds under it or none) pairs. Order and repeats of key ids do not matter; a changed
// `keytype` or `public_hex` under the same key id does.
bool role_keys_changed(const RootMetadata& root_a, const RootMetadata& root_b, const RolePolicy& policy_a,
                       const RolePolicy& policy_b);

// Clears the floors that a key change makes meaningless: when the timestamp or the snapshot role
// changed between the two roots, `timestamp_version` and `snapshot_version` of every channel
// become 0; when the targets role changed, every `release_version` becomes 0. The root role is
// not compared. Cannot fail.
void reset_floors_on_key_rotation(const RootMetadata& old_root, const RootMetadata& new_root,
                                  std::map<std::string, ChannelFloor>& channels);

}  // namespace launcher_core
