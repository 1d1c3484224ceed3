#include "trust/signatures.hpp"

#include "crypto.hpp"
#include "json/canonical.hpp"
#include "json/record.hpp"
#include "json/split_reader.hpp"
#include "trust/canonical.hpp"
#include "trust/ed25519.hpp"
#include "trust/hex.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>

namespace launcher_core {

namespace {

// The payload of a signed document read straight from its text, with where its value lies.
template <class Payload>
struct PayloadText {
    Payload payload;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A signed document read with its payload as a record rather than a value: `SignedEnvelope`'s
// declaration with another codec for `signed`.
template <class Payload>
struct PayloadEnvelope {
    PayloadText<Payload> signed_payload;
    std::vector<SignatureEntry> signatures;

    static constexpr auto json_record() {
        return json::record("SignedEnvelope",
                            json::required("signed", &PayloadEnvelope::signed_payload),
                            json::required("signatures", &PayloadEnvelope::signatures));
    }
};

}  // namespace

namespace json {

template <class Payload>
struct Codec<PayloadText<Payload>> {
    template <class Source>
    static bool read(Source& in, PayloadText<Payload>& out) {
        in.peek();
        out.begin = in.offset();
        if (!Codec<Payload>::read(in, out.payload)) return false;
        out.end = in.offset();
        return true;
    }
};

}  // namespace json

namespace {

// The verification of `entry` by the key the root holds under its key id, its message still to
// be given; none when the entry cannot count whatever the message. Every reason to refuse one
// entry is silent: it just does not count.
std::optional<Ed25519Verification> signature_check(const SignatureEntry& entry,
                                                   const std::map<std::string, KeySpec>& root_keys) {
    const auto spec = root_keys.find(entry.keyid);
    if (spec == root_keys.end()) return std::nullopt;
    const auto key = parse_ed25519_key(spec->second);
    if (!key) return std::nullopt;
    // A root may list a key under an id that is not the key's own; such an entry must never
    // lend that key's signatures to another id.
    if (keyid_for_public_key(key->bytes) != entry.keyid) return std::nullopt;
    const auto signature = decode_hex(entry.sig);
    if (!signature || signature->size() != 64) return std::nullopt;
    return Ed25519Verification(*key, std::span<const std::uint8_t, 64>(signature->data(), 64));
}

// Whether `entry` is a valid signature over `message` by the key the root holds under its key id.
bool signature_counts(const SignatureEntry& entry, std::string_view message,
                      const std::map<std::string, KeySpec>& root_keys) {
    auto check = signature_check(entry, root_keys);
    if (!check) return false;
    check->update(message);
    return check->verified();
}

// The entries of each allowed key id, in list order.
std::map<std::string_view, std::vector<const SignatureEntry*>> entries_by_keyid(
    const std::vector<SignatureEntry>& signatures, const std::vector<std::string>& allowed_keyids) {
    const std::set<std::string_view> allowed(allowed_keyids.begin(), allowed_keyids.end());
    std::map<std::string_view, std::vector<const SignatureEntry*>> by_keyid;
    for (const SignatureEntry& entry : signatures) {
        if (allowed.contains(entry.keyid)) by_keyid[entry.keyid].push_back(&entry);
    }
    return by_keyid;
}

Result<void> threshold_not_zero(std::string_view role, std::uint64_t threshold) {
    if (threshold == 0) return fail(CoreError::InvalidSignature{std::string(role), "role threshold must be >= 1"});
    return {};
}

// The threshold rule over the canonical bytes `message` (the threshold already checked): an
// allowed key id counts once one of its entries verifies, its entries tried in list order until
// one does. With `run`, the entries of different key ids are verified at the same time, in
// rounds (the first entry of every key id, then the second of those still not counted, ...), so
// no entry is verified that the one-by-one order would have skipped. `first_round`, when given,
// holds the verdicts of the first round already reached over the same message (one per key id
// of `entries_by_keyid`, in its order).
Result<void> count_signatures(std::string_view role, std::string_view message,
                              const std::vector<SignatureEntry>& signatures,
                              const std::vector<std::string>& allowed_keyids,
                              const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold,
                              const json::RunJobs* run = nullptr, const std::vector<char>* first_round = nullptr) {
    const std::set<std::string_view> allowed(allowed_keyids.begin(), allowed_keyids.end());
    std::set<std::string_view> counted;
    if (run == nullptr) {
        for (const SignatureEntry& entry : signatures) {
            if (!allowed.contains(entry.keyid) || counted.contains(entry.keyid)) continue;
            if (signature_counts(entry, message, root_keys)) counted.insert(entry.keyid);
        }
    } else {
        const auto by_keyid = entries_by_keyid(signatures, allowed_keyids);
        std::size_t round = 0;
        if (first_round != nullptr) {
            std::size_t i = 0;
            for (const auto& [keyid, list] : by_keyid) {
                if ((*first_round)[i++]) counted.insert(keyid);
            }
            round = 1;
        }
        for (;; ++round) {
            std::vector<std::string_view> keyids;
            std::vector<const SignatureEntry*> entries;
            for (const auto& [keyid, list] : by_keyid) {
                if (round < list.size() && !counted.contains(keyid)) {
                    keyids.push_back(keyid);
                    entries.push_back(list[round]);
                }
            }
            if (entries.empty()) break;
            std::vector<char> verified(entries.size(), 0);
            std::vector<std::function<void()>> jobs;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                jobs.emplace_back([&, i] { verified[i] = signature_counts(*entries[i], message, root_keys); });
            }
            (*run)(jobs);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (verified[i]) counted.insert(keyids[i]);
            }
        }
    }
    if (counted.size() < threshold) return fail(CoreError::ThresholdNotMet{std::string(role), counted.size(), threshold});
    return {};
}

}  // namespace

Result<void> verify_role_signatures(std::string_view role, const SignedEnvelope& envelope,
                                    const std::vector<std::string>& allowed_keyids,
                                    const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold) {
    if (auto checked = threshold_not_zero(role, threshold); !checked) return checked;
    const auto message = canonical_signed_bytes(envelope.signed_value);
    if (!message) return fail(message.error());
    return count_signatures(role, *message, envelope.signatures, allowed_keyids, root_keys, threshold);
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

template <class Payload>
SignedPayloadText<Payload>::SignedPayloadText(std::string& document, const json::SplitOptions* split)
    : document_(&document) {
    // Reading the text as records succeeds exactly when reading it as an envelope whose
    // `signed` value is then read as the payload would, with the same payload, except for a
    // field given twice (the value holds it once) and a record's array form with extra
    // elements: those, and every error, go the general way so that the outcome is the same.
    if (split != nullptr && read_split(*split)) return;
    json::Reader in(document);
    PayloadEnvelope<Payload> envelope;
    if (!json::Codec<PayloadEnvelope<Payload>>::read(in, envelope) || !in.finish()) return;
    from_text_ = true;
    payload_ = std::move(envelope.signed_payload.payload);
    signatures_ = std::move(envelope.signatures);
    signed_begin_ = envelope.signed_payload.begin;
    signed_end_ = envelope.signed_payload.end;
}

template <class Payload>
bool SignedPayloadText<Payload>::read_split(const json::SplitOptions& split) {
    // The reading in runs gives what the reading above gives when it succeeds; anything it
    // refuses is read again that way, so that every verdict stays that reading's.
    json::SplitReader in(*document_, split);
    PayloadEnvelope<Payload> envelope;
    if (!json::Codec<PayloadEnvelope<Payload>>::read(in, envelope) || !in.finish()) return false;
    from_text_ = true;
    payload_ = std::move(envelope.signed_payload.payload);
    signatures_ = std::move(envelope.signatures);
    signed_begin_ = envelope.signed_payload.begin;
    signed_end_ = envelope.signed_payload.end;
    run_ = split.run;
    // Only the cuts within `signed` matter to its canonical text (the list of signatures may
    // have been cut too), counted from its start.
    for (json::ArraySplit& cut : in.splits()) {
        if (cut.open < signed_begin_ || cut.close >= signed_end_) continue;
        cut.open -= signed_begin_;
        cut.close -= signed_begin_;
        for (json::ElementRun& run : cut.runs) {
            run.begin -= signed_begin_;
            run.end -= signed_begin_;
        }
        splits_.push_back(std::move(cut));
    }
    return true;
}

template <class Payload>
Result<void> SignedPayloadText<Payload>::verify(std::string_view role, const std::vector<std::string>& allowed_keyids,
                                                const std::map<std::string, KeySpec>& root_keys,
                                                std::uint64_t threshold) {
    if (!from_text_) {
        auto verified = verify_signed_role<Payload>(role, *document_, allowed_keyids, root_keys, threshold);
        if (!verified) return fail(std::move(verified.error()));
        payload_ = std::move(verified->payload);
        return {};
    }
    if (auto checked = threshold_not_zero(role, threshold); !checked) return checked;
    // The text read without error, so its canonical form can take the place of `signed`, made
    // without checking that text a second time.
    std::string spill;
    const std::span<char> signed_text(document_->data() + signed_begin_, signed_end_ - signed_begin_);
    if (!run_) {
        const auto message = json::canonicalize_read_text_in_place(signed_text, spill);
        if (!message) return fail(message.error());
        return count_signatures(role, *message, signatures_, allowed_keyids, root_keys, threshold);
    }
    // Made in runs, the canonical bytes are hashed for the first entry of every allowed key id
    // while the later runs are still being made, so that the hashing, nearly all the time a
    // large document's check takes, does not wait for the whole text. Where the text's shape
    // does not allow it (the arrays cut into runs come out in another order than the text's),
    // those checks are dropped and made over the finished bytes.
    const auto by_keyid = entries_by_keyid(signatures_, allowed_keyids);
    std::vector<std::optional<Ed25519Verification>> checks;
    checks.reserve(by_keyid.size());
    json::CanonicalStreams streams;
    for (const auto& [keyid, list] : by_keyid) {
        checks.push_back(signature_check(*list.front(), root_keys));
        if (auto& check = checks.back()) streams.sinks.emplace_back([&check](std::string_view piece) { check->update(piece); });
    }
    const auto message = json::canonicalize_read_text_in_place(signed_text, spill, splits_, run_, &streams);
    if (!message) return fail(message.error());
    std::vector<char> first_round(checks.size(), 0);
    if (streams.whole) {
        std::vector<std::function<void()>> jobs;
        for (std::size_t i = 0; i < checks.size(); ++i) {
            if (checks[i]) jobs.emplace_back([&, i] { first_round[i] = checks[i]->verified(); });
        }
        run_(jobs);
    }
    // Once canonical, the bytes are only read: the signatures may be checked side by side.
    return count_signatures(role, *message, signatures_, allowed_keyids, root_keys, threshold, &run_,
                            streams.whole ? &first_round : nullptr);
}

template <class Payload>
Result<Payload> verify_signed_payload(std::string_view role, std::string document,
                                      const std::vector<std::string>& allowed_keyids,
                                      const std::map<std::string, KeySpec>& root_keys, std::uint64_t threshold) {
    SignedPayloadText<Payload> text(document);
    if (auto verified = text.verify(role, allowed_keyids, root_keys, threshold); !verified) {
        return fail(std::move(verified.error()));
    }
    return std::move(text).take_payload();
}

template class SignedPayloadText<TimestampMetadata>;
template class SignedPayloadText<SnapshotMetadata>;
template class SignedPayloadText<ReleaseManifest>;

template Result<TimestampMetadata> verify_signed_payload<TimestampMetadata>(std::string_view, std::string,
                                                                            const std::vector<std::string>&,
                                                                            const std::map<std::string, KeySpec>&,
                                                                            std::uint64_t);
template Result<SnapshotMetadata> verify_signed_payload<SnapshotMetadata>(std::string_view, std::string,
                                                                          const std::vector<std::string>&,
                                                                          const std::map<std::string, KeySpec>&,
                                                                          std::uint64_t);
template Result<ReleaseManifest> verify_signed_payload<ReleaseManifest>(std::string_view, std::string,
                                                                        const std::vector<std::string>&,
                                                                        const std::map<std::string, KeySpec>&,
                                                                        std::uint64_t);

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
