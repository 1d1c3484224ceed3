// Threshold verification of a signed role document against the keys of a root.
//
// A signature counts only once per key id, only for a key id the role allows, only when the root
// holds a usable ed25519 key under exactly that id whose own key id it is, and only when it
// verifies strictly over the canonical bytes of `signed`. Anything else in the list is skipped
// without error; the verdict is whether enough distinct key ids counted.
#pragma once

#include "error.hpp"
#include "json/array_split.hpp"
#include "records/release_manifest.hpp"
#include "records/signed_metadata.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// Verifies `envelope` for the role named by `role` (the label carried by the errors):
//   - `threshold` 0: `CoreError::InvalidSignature` {role, "role threshold must be >= 1"}, before
//     anything else is looked at;
//   - fewer distinct counted key ids than `threshold`: `CoreError::ThresholdNotMet`
//     {role, counted, threshold};
//   - `CoreError::Json` when the canonical bytes cannot be made (not for parsed documents).
Result<void> verify_role_signatures(std::string_view role, const SignedEnvelope& envelope,
                                    const std::vector<std::string>& allowed_keyids,
                                    const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold);

// A role document whose signatures met the threshold, with the payload read from its `signed`.
template <class Payload>
struct VerifiedRole {
    SignedEnvelope envelope;
    Payload payload;
};

// Reads `document` as a `SignedEnvelope` (`CoreError::Json`), verifies it with
// `verify_role_signatures`, and only then reads the payload from a copy of `signed`
// (`CoreError::Json`). Defined for `TimestampMetadata`, `SnapshotMetadata` and `ReleaseManifest`.
template <class Payload>
Result<VerifiedRole<Payload>> verify_signed_role(std::string_view role, std::string_view document,
                                                 const std::vector<std::string>& allowed_keyids,
                                                 const std::map<std::string, KeySpec>& root_keys,
                                                 std::uint64_t threshold);

// The payload of a role document, verified as `verify_signed_role` verifies it and with the same
// outcome for every document (the same payload, or the same first error), made without a parsed
// value of the document when it can be: the payload is read straight from the text, and the
// canonical bytes are written over the text of `signed` (which is why the document is taken).
// Defined for the same payloads.
template <class Payload>
Result<Payload> verify_signed_payload(std::string_view role, std::string document,
                                      const std::vector<std::string>& allowed_keyids,
                                      const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold);

// The two halves of `verify_signed_payload`, for a caller that works on the bytes or on the
// payload while they are verified: reading the document's text, then verifying it.
template <class Payload>
class SignedPayloadText {
public:
    // Reads `document`, which must outlive this object and stay unchanged until `verify`. It
    // cannot fail here: a text that the reading from text does not take as the value reader
    // would is kept for `verify` to go the general way. With `split` (which need not outlive
    // the call), large arrays of records are read in runs (json/split_reader.hpp), their
    // canonical text is made in the same runs, hashed for the signatures as the runs are made,
    // and the signatures are checked side by side, all through `split->run`; the outcome is the
    // same.
    explicit SignedPayloadText(std::string& document, const json::SplitOptions* split = nullptr);

    // The payload as the text gives it, before any signature is checked: only for checks whose
    // verdict counts once `verify` has passed. Null for a document that goes the general way.
    const Payload* unverified_payload() const { return from_text_ ? &payload_ : nullptr; }

    // Verifies as `verify_signed_role` does, with its errors in its order; afterwards the
    // document holds the canonical bytes where the text of `signed` was.
    Result<void> verify(std::string_view role, const std::vector<std::string>& allowed_keyids,
                        const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold);

    // The payload, once `verify` has passed.
    Payload take_payload() && { return std::move(payload_); }

private:
    bool read_split(const json::SplitOptions& split);

    std::string* document_;
    bool from_text_ = false;
    Payload payload_{};
    std::vector<SignatureEntry> signatures_;
    std::size_t signed_begin_ = 0;  // where the value of `signed` lies in the document
    std::size_t signed_end_ = 0;
    json::RunJobs run_;                      // set when the text was read in runs
    std::vector<json::ArraySplit> splits_;  // the runs within `signed`, counted from its start
};

extern template Result<TimestampMetadata> verify_signed_payload<TimestampMetadata>(
    std::string_view, std::string, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
extern template Result<SnapshotMetadata> verify_signed_payload<SnapshotMetadata>(
    std::string_view, std::string, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
extern template Result<ReleaseManifest> verify_signed_payload<ReleaseManifest>(
    std::string_view, std::string, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);

extern template class SignedPayloadText<TimestampMetadata>;
extern template class SignedPayloadText<SnapshotMetadata>;
extern template class SignedPayloadText<ReleaseManifest>;

extern template Result<VerifiedRole<TimestampMetadata>> verify_signed_role<TimestampMetadata>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
extern template Result<VerifiedRole<SnapshotMetadata>> verify_signed_role<SnapshotMetadata>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);
extern template Result<VerifiedRole<ReleaseManifest>> verify_signed_role<ReleaseManifest>(
    std::string_view, std::string_view, const std::vector<std::string>&, const std::map<std::string, KeySpec>&,
    std::uint64_t);

}  // namespace launcher_core
