/*
 * Each signed-metadata record is handed to the generic JSON layer. Envelopes and the trust state
 * are read from text, and role payloads from an already parsed `signed` value.
 */
#include "records/signed_metadata.hpp"

namespace launcher_core {

Result<SignedEnvelope> SignedEnvelope::from_json(std::string_view text) {
    return json::from_json<SignedEnvelope>(text);
}

// Works on the envelope's parsed payload, so the metadata text is parsed once, as an envelope,
// before the role is read.
Result<RootMetadata> RootMetadata::from_value(const json::Value& value) {
    return json::from_value<RootMetadata>(value);
}

Result<TimestampMetadata> TimestampMetadata::from_value(const json::Value& value) {
    return json::from_value<TimestampMetadata>(value);
}

Result<SnapshotMetadata> SnapshotMetadata::from_value(const json::Value& value) {
    return json::from_value<SnapshotMetadata>(value);
}

Result<TrustState> TrustState::from_json(std::string_view text) {
    return json::from_json<TrustState>(text);
}

Result<std::string> TrustState::to_pretty_json() const {
    return json::to_pretty_json(*this);
}

}  // namespace launcher_core
