#include "update/metadata_chain.hpp"

#include "fs/path_rules.hpp"
#include "runtime/runtime.hpp"
#include "trust/checks.hpp"
#include "trust/hex.hpp"
#include "trust/manifest_checks.hpp"
#include "trust/root.hpp"
#include "trust/signatures.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <variant>

namespace launcher_core {
namespace {

Result<void> require_schema_1(std::string_view what, std::uint32_t schema_version) {
    if (schema_version == 1) return {};
    return fail(CoreError::InvalidManifest{fmt::format("unsupported {} schema_version {}", what, schema_version)});
}

Result<void> require_not_below(std::string_view role, std::uint64_t version, std::uint64_t floor) {
    if (version >= floor) return {};
    return fail(CoreError::RollbackDetected{std::string(role), version, floor});
}

// The outcome of a task run beside the calling one: its value, or its exception rethrown.
template <class T>
asio::awaitable<T> joined(runtime::JoinHandle<T>& task) {
    auto outcome = co_await task.join();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
    co_return std::move(std::get<T>(outcome));
}

// A verified release manifest, and the verdict of `validate_release_manifest` on it, which the
// chain reports in its turn after the cheaper checks.
struct CheckedManifest {
    ReleaseManifest manifest;
    Result<void> consistent;
};

// The release manifest, the one large document of the chain (tens of megabytes): its size and
// hash, its signatures and its consistency, in that order. Nothing of the text is read before
// its length and SHA-256 (taken as the bytes arrived) are those the verified snapshot names: a
// planted document costs no more than receiving it. The consistency of the payload as read is
// checked beside the signature check, on the blocking pool (reported only if the signatures
// count). The reading and the signature check, which allocate the records and rewrite the bytes,
// are led from here, their large arrays split into runs that the pool shares.
// `bytes` must outlive the call; it no longer holds the file's text afterwards.
asio::awaitable<Result<CheckedManifest>> verify_release_manifest(std::string& bytes, std::string sha256,
                                                                  const std::string& path,
                                                                  const MetaFileRef& reference,
                                                                  const RootMetadata& root) {
    const auto executor = co_await asio::this_coro::executor;
    if (auto hash = check_size_and_digest(path, bytes.size(), std::move(sha256), reference.size, reference.sha256);
        !hash) {
        co_return fail(hash.error());
    }
    // The files lists, most of the manifest, are read and made canonical in runs side by side:
    // two runs per core, taken by whichever thread is free, so that one thread the system holds
    // back delays only a small part of the work.
    const json::SplitOptions split{runtime::run_together, json::SplitOptions{}.min_elements,
                                   std::clamp<std::size_t>(2 * std::thread::hardware_concurrency(), 2, 16)};
    std::optional<SignedPayloadText<ReleaseManifest>> text(std::in_place, bytes, &split);

    const ReleaseManifest* unverified = text->unverified_payload();
    std::optional<runtime::JoinHandle<Result<void>>> consistency;
    if (unverified != nullptr) {
        // Run on the blocking pool, where there is no current runtime: its own checks are
        // shared out on the pool of this one.
        consistency = runtime::spawn(executor, runtime::run_blocking([unverified, rt = runtime::Runtime::current()] {
            const json::RunJobs run = [rt](std::span<const std::function<void()>> jobs) { runtime::run_together_on(rt, jobs); };
            return validate_release_manifest(*unverified, &run);
        }));
    }
    // The consistency task reads the payload, which stays in place until it is joined.
    Result<void> verified;
    std::exception_ptr failure;
    try {
        verified = text->verify("targets", root.roles.targets.keyids, root.keys, root.roles.targets.threshold);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<Result<void>> consistent;
    if (consistency) consistent = co_await joined(*consistency);
    if (failure) std::rethrow_exception(failure);
    if (!verified) co_return fail(verified.error());
    ReleaseManifest manifest = std::move(*text).take_payload();
    if (!consistent) consistent = validate_release_manifest(manifest);
    co_return CheckedManifest{std::move(manifest), std::move(*consistent)};
}

// Gives the memory of a large text back on the blocking pool, where there is one: returning
// tens of megabytes to the system takes milliseconds that the chain need not wait for.
void free_on_the_pool(std::string text) {
    runtime::Runtime* const runtime = runtime::Runtime::current();
    if (runtime == nullptr) return;
    asio::post(runtime->blocking_executor(), [doomed = std::move(text)] {});
}

// A root read and verified against its own root role, its key formats and schema.
Result<RootMetadata> verify_root_alone(const SignedEnvelope& envelope) {
    auto root = parse_and_verify_root(envelope);
    if (!root) return fail(root.error());
    if (auto keys = validate_root_keys(*root); !keys) return fail(keys.error());
    if (auto schema = require_schema_1("root", root->schema_version); !schema) return fail(schema.error());
    return root;
}

}  // namespace

std::string root_metadata_rel_path(std::uint64_t version) { return fmt::format("root.{}.json", version); }
std::string timestamp_rel_path(std::string_view channel) { return fmt::format("channels/{}/timestamp.json", channel); }
std::string snapshot_rel_path(std::string_view channel) { return fmt::format("channels/{}/snapshot.json", channel); }
std::string release_manifest_rel_path(std::string_view channel, std::string_view release_path) {
    return fmt::format("channels/{}/{}", channel, release_path);
}

namespace {

// The verdict of `fetch_limited` on what a fetch gave: a body of `size` bytes, or none.
Result<void> require_fetched(const std::string& rel_path, std::optional<std::uint64_t> size, std::uint64_t cap) {
    if (!size) return fail(CoreError::HttpStatus{404, rel_path});
    if (*size > cap) return fail(CoreError::MetadataTooLarge{rel_path, *size, cap});
    return {};
}

// `fetch_limited` with the body's SHA-256.
asio::awaitable<Result<HashedBody>> fetch_limited_hashed(MirrorFetcher& fetcher, std::string rel_path,
                                                         std::uint64_t cap) {
    auto fetched = co_await fetcher.fetch_hashed(rel_path, cap);
    if (!fetched) co_return fail(fetched.error());
    const auto size = fetched->has_value() ? std::optional((*fetched)->bytes.size()) : std::nullopt;
    if (auto r = require_fetched(rel_path, size, cap); !r) co_return fail(r.error());
    co_return std::move(**fetched);
}

}  // namespace

asio::awaitable<Result<std::string>> fetch_limited(MirrorFetcher& fetcher, std::string rel_path, std::uint64_t cap) {
    auto fetched = co_await fetcher.fetch(rel_path, cap);
    if (!fetched) co_return fail(fetched.error());
    const auto size = fetched->has_value() ? std::optional((*fetched)->size()) : std::nullopt;
    if (auto r = require_fetched(rel_path, size, cap); !r) co_return fail(r.error());
    co_return std::move(**fetched);
}

asio::awaitable<Result<VerifiedRelease>> verify_release_chain(MirrorFetcher& fetcher, const LauncherSettings& settings,
                                                              TrustState trust_state, UtcTime now) {
    const std::string& channel = settings.channel;
    if (auto valid = validate_channel_name(channel); !valid) co_return fail(valid.error());
    const auto skew = ClockSkewAllowance::from_setting_secs(settings.clock_skew_secs);

    // The trusted root, then the newer roots that rotate it, each signed by the previous root's
    // threshold and by its own.
    SignedEnvelope trusted_envelope = trust_state.root.clone();
    auto trusted = verify_root_alone(trusted_envelope);
    if (!trusted) co_return fail(trusted.error());
    bool reset_timestamp_snapshot = false;
    bool reset_targets = false;
    for (std::uint32_t fetches = 0; fetches < kMaxRootRotations; ++fetches) {
        const std::uint64_t expected = trusted->version == std::numeric_limits<std::uint64_t>::max()
                                           ? trusted->version
                                           : trusted->version + 1;
        const std::string rel_path = root_metadata_rel_path(expected);
        auto fetched = co_await fetcher.fetch(rel_path, kRootFetchCap);
        if (!fetched) co_return fail(fetched.error());
        if (!fetched->has_value()) break;
        const std::string& body = **fetched;
        if (body.size() > kRootFetchCap) co_return fail(CoreError::MetadataTooLarge{rel_path, body.size(), kRootFetchCap});
        auto envelope = SignedEnvelope::from_json(body);
        if (!envelope) co_return fail(envelope.error());
        if (auto previous = verify_role_signatures("root (previous keys)", *envelope, trusted->roles.root.keyids,
                                                   trusted->keys, trusted->roles.root.threshold);
            !previous) {
            co_return fail(previous.error());
        }
        auto next = verify_root_alone(*envelope);
        if (!next) co_return fail(next.error());
        if (next->version != expected) co_return fail(CoreError::RollbackDetected{"root", next->version, expected});
        if (role_keys_changed(*trusted, *next, trusted->roles.timestamp, next->roles.timestamp) ||
            role_keys_changed(*trusted, *next, trusted->roles.snapshot, next->roles.snapshot)) {
            reset_timestamp_snapshot = true;
        }
        if (role_keys_changed(*trusted, *next, trusted->roles.targets, next->roles.targets)) reset_targets = true;
        trusted_envelope = std::move(*envelope);
        trusted = std::move(next);
    }
    if (auto fresh = check_not_expired("root", trusted->expires_utc, now, skew); !fresh) co_return fail(fresh.error());
    const RootMetadata& root = *trusted;

    // Floors, cleared where a key change makes them meaningless.
    std::map<std::string, ChannelFloor> floors = trust_state.channels;
    for (auto& [name, floor] : floors) {
        if (reset_timestamp_snapshot) floor.timestamp_version = floor.snapshot_version = 0;
        if (reset_targets) floor.release_version = 0;
    }
    const auto found = floors.find(channel);
    const ChannelFloor floor = found == floors.end() ? ChannelFloor{} : found->second;

    // Timestamp.
    auto timestamp_bytes = co_await fetch_limited(fetcher, timestamp_rel_path(channel), kTimestampFetchCap);
    if (!timestamp_bytes) co_return fail(timestamp_bytes.error());
    auto timestamp = verify_signed_payload<TimestampMetadata>("timestamp", std::move(*timestamp_bytes), root.roles.timestamp.keyids,
                                                              root.keys, root.roles.timestamp.threshold);
    if (!timestamp) co_return fail(timestamp.error());
    const TimestampMetadata& ts = *timestamp;
    if (auto r = require_schema_1("timestamp", ts.schema_version); !r) co_return fail(r.error());
    if (auto r = require_not_below("timestamp", ts.version, floor.timestamp_version); !r) co_return fail(r.error());
    if (auto r = check_not_expired("timestamp", ts.expires_utc, now, skew); !r) co_return fail(r.error());
    if (auto r = require_lower_hex(ts.snapshot.sha256, 64, "timestamp.snapshot.sha256"); !r) co_return fail(r.error());
    if (ts.snapshot.size > kSnapshotFetchCap) {
        co_return fail(CoreError::MetadataTooLarge{"snapshot.json", ts.snapshot.size, kSnapshotFetchCap});
    }

    // Snapshot.
    auto snapshot_bytes = co_await fetch_limited(fetcher, snapshot_rel_path(channel), kSnapshotFetchCap);
    if (!snapshot_bytes) co_return fail(snapshot_bytes.error());
    if (auto r = check_size_and_hash("snapshot.json", *snapshot_bytes, ts.snapshot.size, ts.snapshot.sha256); !r) {
        co_return fail(r.error());
    }
    auto snapshot = verify_signed_payload<SnapshotMetadata>("snapshot", std::move(*snapshot_bytes), root.roles.snapshot.keyids,
                                                            root.keys, root.roles.snapshot.threshold);
    if (!snapshot) co_return fail(snapshot.error());
    const SnapshotMetadata& snap = *snapshot;
    if (auto r = require_schema_1("snapshot", snap.schema_version); !r) co_return fail(r.error());
    if (auto r = validate_channel_name(snap.channel); !r) co_return fail(r.error());
    if (snap.channel != channel) co_return fail(CoreError::ChannelMismatch{"snapshot", channel, snap.channel});
    if (snap.version != ts.snapshot.version) {
        co_return fail(CoreError::InvalidManifest{
            fmt::format("snapshot version {} does not match timestamp pointer {}", snap.version, ts.snapshot.version)});
    }
    if (auto r = require_not_below("snapshot", snap.version, floor.snapshot_version); !r) co_return fail(r.error());
    if (auto r = check_not_expired("snapshot", snap.expires_utc, now, skew); !r) co_return fail(r.error());
    if (auto r = require_lower_hex(snap.release.sha256, 64, "snapshot.release.sha256"); !r) co_return fail(r.error());
    if (snap.release.size > kManifestFetchCap) {
        co_return fail(CoreError::MetadataTooLarge{snap.release_path, snap.release.size, kManifestFetchCap});
    }
    if (auto r = validate_manifest_path(snap.release_path); !r) co_return fail(r.error());

    // Release manifest: no byte more than the snapshot declares is taken.
    const std::string manifest_path = release_manifest_rel_path(channel, snap.release_path);
    auto manifest_body = co_await fetch_limited_hashed(fetcher, manifest_path, snap.release.size);
    if (!manifest_body) co_return fail(manifest_body.error());
    std::string& manifest_bytes = manifest_body->bytes;
    auto release = co_await verify_release_manifest(manifest_bytes, std::move(manifest_body->sha256), manifest_path,
                                                    snap.release, root);
    if (!release) co_return fail(release.error());
    free_on_the_pool(std::move(manifest_bytes));
    ReleaseManifest& manifest = release->manifest;
    if (auto r = require_schema_1("manifest", manifest.schema_version); !r) co_return fail(r.error());
    if (auto r = validate_channel_name(manifest.channel); !r) co_return fail(r.error());
    if (manifest.channel != channel) co_return fail(CoreError::ChannelMismatch{"release", channel, manifest.channel});
    if (manifest.version != snap.release.version) {
        co_return fail(CoreError::InvalidManifest{fmt::format("release version {} does not match snapshot pointer {}",
                                                              manifest.version, snap.release.version)});
    }
    if (auto r = require_not_below("release", manifest.version, floor.release_version); !r) co_return fail(r.error());
    if (auto r = check_not_from_future("release", manifest.issued_utc, now, skew); !r) co_return fail(r.error());
    if (auto r = check_not_expired("release", manifest.expires_utc, now, skew); !r) co_return fail(r.error());
    if (!release->consistent) co_return fail(release->consistent.error());

    floors[channel] = ChannelFloor{ts.version, snap.version, manifest.version};
    co_return VerifiedRelease{TrustState{std::move(trusted_envelope), std::move(floors)}, std::move(manifest)};
}

}  // namespace launcher_core
