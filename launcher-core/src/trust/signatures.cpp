#include "trust/signatures.hpp"

#include "crypto.hpp"
#include "trust/canonical.hpp"
#include "trust/ed25519.hpp"
#include "trust/hex.hpp"

#include <algorithm>
#include <set>
#include <span>

namespace launcher_core {

namespace {

// Whether `entry` is a valid signature over `message` by the key the root holds under its key
// id. Every reason to refuse one entry is silent: it just does not count.
bool signature_counts(const SignatureEntry& entry, std::string_view message,
                      const std::map<std::string, KeySpec>& root_keys) {
    const auto spec = root_keys.find(entry.keyid);
    if (spec == root_keys.end()) return false;
    const auto key = parse_ed25519_key(spec->second);
    if (!key) return false;
    // A root may list a key under an id that is not the key's own; such an entry must never
    // lend that key's signatures to another id.
    if (keyid_for_public_key(key->bytes) != entry.keyid) return false;
    const auto signature = decode_hex(entry.sig);
    if (!signature || signature->size() != 64) return false;
    return verify_ed25519_strict(*key, message, std::span<const std::uint8_t, 64>(signature->data(), 64));
}

}  // namespace

Result<void> verify_role_signatures(std::string_view role, const SignedEnvelope& envelope,
                                    const std::vector<std::string>& allowed_keyids,
                                    const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold) {
    if (threshold == 0) return fail(CoreError::InvalidSignature{std::string(role), "role threshold must be >= 1"});
    const auto message = canonical_signed_bytes(envelope.signed_value);
    if (!message) return fail(message.error());

    const std::set<std::string_view> allowed(allowed_keyids.begin(), allowed_keyids.end());
    std::set<std::string_view> counted;
    for (const SignatureEntry& entry : envelope.signatures) {
        if (!allowed.contains(entry.keyid) || counted.contains(entry.keyid)) continue;
        if (signature_counts(entry, *message, root_keys)) counted.insert(entry.keyid);
    }
    if (counted.size() < threshold) return fail(CoreError::ThresholdNotMet{std::string(role), counted.size(), threshold});
    return {};
}

template <class Payload>
Result<VerifiedRole<Payload>> verify_signed_role(std::string_view role, std::string_view document,
                                                 const std::vector<std::string>& allowed_keyids,
                                                 const std::map<std::string, KeySpec>& root_keys,
                                                 std::uint64_t threshold) {
    auto envelope = SignedEnvelope::from_json(document);
    if (!envelope) return fail(std::move(envelope.error()));
    if (auto verified = verify_role_signatures(role, *envelope, allowed_keyids, root_keys, threshold); !verified) {
        return fail(std::move(verified.error()));
    }
    // The payload is read only from what the signatures cover.
    auto payload = Payload::from_value(envelope->signed_value);
    if (!payload) return fail(std::move(payload.error()));
    return VerifiedRole<Payload>{std::move(*envelope), std::move(*payload)};
}

template Result<VerifiedRole<TimestampMetadata>> verify_signed_role<TimestampMetadata>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
template Result<VerifiedRole<SnapshotMetadata>> verify_signed_role<SnapshotMetadata>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
template Result<VerifiedRole<ReleaseManifest>> verify_signed_role<ReleaseManifest>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);

}  // namespace launcher_core
