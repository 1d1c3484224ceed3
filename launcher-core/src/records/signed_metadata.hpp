// Signed release metadata and the launcher's trust state.
//
// Every metadata file of a mirror is a `SignedEnvelope`: the `signed` payload, held exactly as
// received (key order kept), and its signatures. The payloads of the root, timestamp and snapshot
// roles are read from a parsed `signed` value with `RootMetadata::from_value`,
// `TimestampMetadata::from_value` and `SnapshotMetadata::from_value`. `TrustState` is the trusted
// root plus the lowest versions still accepted per channel: `trust_state.json`, and the
// `pending_trust` of the apply journal.
//
// Reading checks only the JSON shape: no signature, version, expiry or hex form is checked here.
// Every failure is CoreError::Json. Only the envelope, its signatures, the floors and the trust
// state are ever written.
#pragma once

#include "error.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "utc_time.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// One signature of an envelope: the signing key's id and the hex of the ed25519 signature.
struct SignatureEntry {
    std::string keyid;
    std::string sig;  // either case of hex digits

    bool operator==(const SignatureEntry&) const = default;

    static constexpr auto json_record() {
        return json::record("SignatureEntry",
                            json::required("keyid", &SignatureEntry::keyid),
                            json::required("sig", &SignatureEntry::sig));
    }
};

// A signed metadata document. The payload is the JSON key `signed`; `signed` being a keyword, the
// member is `signed_value`. It is held as received: objects keep the order of their keys (a
// repeated key stands where it first stood, with its last value), so that writing it back keeps
// the text that was signed.
struct SignedEnvelope {
    json::Value signed_value;
    std::vector<SignatureEntry> signatures;  // in file order; may be empty

    bool operator==(const SignedEnvelope&) const = default;

    static constexpr auto json_record() {
        return json::record("SignedEnvelope",
                            json::required("signed", &SignedEnvelope::signed_value),
                            json::required("signatures", &SignedEnvelope::signatures));
    }

    // One JSON document (a metadata file, or the compiled-in trust root) read as an envelope.
    static Result<SignedEnvelope> from_json(std::string_view text);

    // A deep copy of the payload and the signatures.
    SignedEnvelope clone() const { return *this; }
};

// One public key of the root: its type (only "ed25519" is usable) and its hex.
struct KeySpec {
    std::string keytype;
    std::string public_hex;

    bool operator==(const KeySpec&) const = default;

    static constexpr auto json_record() {
        return json::record("KeySpec",
                            json::required("keytype", &KeySpec::keytype),
                            json::required("public_hex", &KeySpec::public_hex));
    }
};

// Who may sign a role: the allowed key ids (in order, repeats allowed) and how many distinct ones
// must have a valid signature (0 is read here and refused when the role is verified).
struct RolePolicy {
    std::vector<std::string> keyids;
    std::uint64_t threshold = 0;

    bool operator==(const RolePolicy&) const = default;

    static constexpr auto json_record() {
        return json::record("RolePolicy",
                            json::required("keyids", &RolePolicy::keyids),
                            json::required<json::Usize>("threshold", &RolePolicy::threshold));
    }
};

// The policy of each of the four roles.
struct RootRoles {
    RolePolicy root;
    RolePolicy timestamp;
    RolePolicy snapshot;
    RolePolicy targets;

    bool operator==(const RootRoles&) const = default;

    static constexpr auto json_record() {
        return json::record("RootRoles",
                            json::required("root", &RootRoles::root),
                            json::required("timestamp", &RootRoles::timestamp),
                            json::required("snapshot", &RootRoles::snapshot),
                            json::required("targets", &RootRoles::targets));
    }
};

// The payload of the root role.
struct RootMetadata {
    std::uint32_t schema_version = 0;
    std::uint64_t version = 0;
    UtcTime expires_utc;
    std::map<std::string, KeySpec> keys;  // by key id, in byte order; a repeated id keeps the later entry
    RootRoles roles;

    bool operator==(const RootMetadata&) const = default;

    static constexpr auto json_record() {
        return json::record("RootMetadata",
                            json::required("schema_version", &RootMetadata::schema_version),
                            json::required("version", &RootMetadata::version),
                            json::required("expires_utc", &RootMetadata::expires_utc),
                            json::required("keys", &RootMetadata::keys),
                            json::required("roles", &RootMetadata::roles));
    }

    // The parsed `signed` value of a root envelope read as a root payload.
    static Result<RootMetadata> from_value(const json::Value& value);
};

// The reference from one metadata file to the next: the version it must carry, its exact length
// and the SHA-256 of its bytes.
struct MetaFileRef {
    std::uint64_t version = 0;
    std::uint64_t size = 0;
    std::string sha256;

    bool operator==(const MetaFileRef&) const = default;

    static constexpr auto json_record() {
        return json::record("MetaFileRef",
                            json::required("version", &MetaFileRef::version),
                            json::required("size", &MetaFileRef::size),
                            json::required("sha256", &MetaFileRef::sha256));
    }
};

// The payload of the timestamp role: it points at the channel's snapshot file.
struct TimestampMetadata {
    std::uint32_t schema_version = 0;
    std::uint64_t version = 0;
    UtcTime expires_utc;
    MetaFileRef snapshot;

    bool operator==(const TimestampMetadata&) const = default;

    static constexpr auto json_record() {
        return json::record("TimestampMetadata",
                            json::required("schema_version", &TimestampMetadata::schema_version),
                            json::required("version", &TimestampMetadata::version),
                            json::required("expires_utc", &TimestampMetadata::expires_utc),
                            json::required("snapshot", &TimestampMetadata::snapshot));
    }

    // The parsed `signed` value of a timestamp envelope read as a timestamp payload.
    static Result<TimestampMetadata> from_value(const json::Value& value);
};

// The payload of the snapshot role: it points at the release manifest below the channel's folder.
struct SnapshotMetadata {
    std::uint32_t schema_version = 0;
    std::string channel;
    std::uint64_t version = 0;
    UtcTime expires_utc;
    std::string release_path;
    MetaFileRef release;

    bool operator==(const SnapshotMetadata&) const = default;

    static constexpr auto json_record() {
        return json::record("SnapshotMetadata",
                            json::required("schema_version", &SnapshotMetadata::schema_version),
                            json::required("channel", &SnapshotMetadata::channel),
                            json::required("version", &SnapshotMetadata::version),
                            json::required("expires_utc", &SnapshotMetadata::expires_utc),
                            json::required("release_path", &SnapshotMetadata::release_path),
                            json::required("release", &SnapshotMetadata::release));
    }

    // The parsed `signed` value of a snapshot envelope read as a snapshot payload.
    static Result<SnapshotMetadata> from_value(const json::Value& value);
};

// The lowest versions still accepted on one channel; all zero means no floor.
struct ChannelFloor {
    std::uint64_t timestamp_version = 0;
    std::uint64_t snapshot_version = 0;
    std::uint64_t release_version = 0;

    bool operator==(const ChannelFloor&) const = default;

    static constexpr auto json_record() {
        return json::record("ChannelFloor",
                            json::required("timestamp_version", &ChannelFloor::timestamp_version),
                            json::required("snapshot_version", &ChannelFloor::snapshot_version),
                            json::required("release_version", &ChannelFloor::release_version));
    }
};

// The trusted root envelope and the floors of every channel.
struct TrustState {
    SignedEnvelope root;
    // By channel name, in byte order; absent in the text means no floors, a repeated name keeps
    // the later entry.
    std::map<std::string, ChannelFloor> channels;

    bool operator==(const TrustState&) const = default;

    static constexpr auto json_record() {
        return json::record("TrustState",
                            json::required("root", &TrustState::root),
                            json::defaulted("channels", &TrustState::channels));
    }

    // The content of `trust_state.json` read as a trust state.
    static Result<TrustState> from_json(std::string_view text);

    // The pretty text of `trust_state.json`: `signed` written as held (keys in received order),
    // `channels` sorted and always present. It does not fail for any value a trust state can
    // hold; the result type is that of the other state-file writers.
    Result<std::string> to_pretty_json() const;
};

}  // namespace launcher_core
