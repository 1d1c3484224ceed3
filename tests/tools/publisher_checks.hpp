// Checks a published mirror tree the way a launcher trusts it, with the trust toolbox: the roots
// in order (each new one signed by the previous root's keys and by its own), the channel's
// timestamp, snapshot and release documents (signatures, expiry, version pointers, size and
// SHA-256 of each referenced file) and every chunk of the release (stored size, decoding, raw size,
// BLAKE3), and assembles each file back from its chunks.
#pragma once

#include "crypto.hpp"
#include "fs/path_rules.hpp"
#include "fs/whole_file.hpp"
#include "publisher/mirror_layout.hpp"
#include "records/release_manifest.hpp"
#include "trust.hpp"

#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace launcher_test {

// The bound of the whole-file reads of the tree the publisher wrote.
inline constexpr std::uint64_t kReadMax = launcher_publisher::kPublisherReadMaxBytes;

// What a tree holds once every step of check_tree has passed.
struct TreeCheck {
    launcher_core::RootMetadata root;  // the newest root, once followed
    launcher_core::ReleaseManifest manifest;
    // Assembled content of every file, by "{mount_dir}/{path}" ("launcher/{path}" for the
    // launcher executable).
    std::map<std::string, std::string> files;
};

// The chunk's raw bytes, checked the way the launcher decodes a downloaded chunk.
inline launcher_core::Result<std::string> decode_stored_chunk(const std::string& stored,
                                                              const launcher_core::ChunkRef& chunk) {
    using launcher_core::CoreError;
    // The stored file must have the manifest's compressed size before any decoding.
    if (stored.size() != chunk.compressed_size) {
        return launcher_core::fail(CoreError::SizeMismatch{"chunk " + chunk.blake3, chunk.compressed_size, stored.size()});
    }
    // Uncompressed chunks pass through as they are, so their compressed and raw sizes must agree.
    std::string raw = stored;
    if (chunk.compression == launcher_core::ChunkCompression::zstd) {
        // The output buffer is sized to the expected raw size. ZSTD_decompress fails if the frame
        // needs more room; otherwise it returns the number of bytes written.
        raw.assign(chunk.raw_size, '\0');
        const std::size_t size = ZSTD_decompress(raw.data(), raw.size(), stored.data(), stored.size());
        if (ZSTD_isError(size)) {
            return launcher_core::fail(CoreError::InvalidManifest{std::string("zstd decompress failed: ") +
                                                                  ZSTD_getErrorName(size)});
        }
        // A shorter output is trimmed here and then refused by the raw size check.
        raw.resize(size);
    }
    if (raw.size() != chunk.raw_size) {
        return launcher_core::fail(CoreError::SizeMismatch{"chunk " + chunk.blake3 + " (raw)", chunk.raw_size, raw.size()});
    }
    // The BLAKE3 is taken over the raw bytes, not the stored ones.
    const std::string computed = launcher_core::blake3_hex(std::string_view(raw));
    if (computed != chunk.blake3) {
        return launcher_core::fail(CoreError::HashMismatch{"chunk " + chunk.blake3, chunk.blake3, computed});
    }
    return raw;
}

inline launcher_core::Result<std::string> assemble_file(const std::filesystem::path& mirror,
                                                        const launcher_core::FileEntry& entry) {
    std::string out;
    // Joins chunks in manifest order. The first chunk that fails to read or decode ends assembly
    // with its error.
    for (const launcher_core::ChunkRef& chunk : entry.chunks) {
        auto stored = launcher_core::read_whole_file(launcher_publisher::chunk_file(mirror, chunk.blake3), kReadMax);
        if (!stored) return launcher_core::fail(stored.error());
        auto raw = decode_stored_chunk(*stored, chunk);
        if (!raw) return launcher_core::fail(raw.error());
        out += *raw;
    }
    // Both whole-file hashes must match. The error reports "assembled" in place of a computed
    // hash.
    if (launcher_core::sha256_hex(std::string_view(out)) != entry.sha256 ||
        launcher_core::blake3_hex(std::string_view(out)) != entry.blake3) {
        return launcher_core::fail(launcher_core::CoreError::HashMismatch{entry.path, entry.sha256, "assembled"});
    }
    return out;
}

// Follows the tree's roots from "root.1.json" (or from `trusted`, when given, as the launcher's
// trusted root), then checks the channel. `timestamp_floor` is the lowest timestamp version
// still accepted, as a launcher that saw a newer one keeps it.
inline launcher_core::Result<TreeCheck> check_tree(const std::filesystem::path& mirror, const std::string& channel,
                                                   launcher_core::UtcTime now, std::uint64_t timestamp_floor = 0) {
    using launcher_core::CoreError;
    using launcher_core::fail;
    // A default clock-skew allowance, used by every time check below.
    const launcher_core::ClockSkewAllowance no_skew{};
    TreeCheck out;

    // Starts from root.1.json, which is loaded through load_trusted_root before any later root is
    // considered.
    auto text = launcher_core::read_whole_file(launcher_publisher::root_file(mirror, 1), kReadMax);
    if (!text) return fail(text.error());
    auto envelope = launcher_core::SignedEnvelope::from_json(*text);
    if (!envelope) return fail(envelope.error());
    auto root = launcher_core::load_trusted_root(*envelope);
    if (!root) return fail(root.error());
    // Follows roots upward from version 2 until a file fails to read. Any read failure, not only a
    // missing file, ends the chain there.
    for (std::uint64_t version = 2;; ++version) {
        auto next_text = launcher_core::read_whole_file(launcher_publisher::root_file(mirror, version), kReadMax);
        if (!next_text) break;
        auto next = launcher_core::SignedEnvelope::from_json(*next_text);
        if (!next) return fail(next.error());
        // Each new root must carry enough valid signatures from the previous root's root keys to
        // meet that root's threshold before it is loaded.
        if (auto previous = launcher_core::verify_role_signatures("root (previous keys)", *next, root->roles.root.keyids,
                                                                  root->keys, root->roles.root.threshold);
            !previous) {
            return fail(previous.error());
        }
        auto next_root = launcher_core::load_trusted_root(*next);
        if (!next_root) return fail(next_root.error());
        // A root must state the version its file name carries: root.3.json claiming version 2 is
        // refused as a rollback.
        if (next_root->version != version) return fail(CoreError::RollbackDetected{"root", next_root->version, version});
        root = std::move(next_root);
    }
    // Only the newest root is checked for expiry, so older roots in the chain may have expired.
    if (auto fresh = launcher_core::check_not_expired("root", root->expires_utc, now, no_skew); !fresh) {
        return fail(fresh.error());
    }
    out.root = *root;

    // All later roles are checked against the newest root's keys and thresholds.
    const auto& roles = root->roles;
    auto timestamp_bytes =
        launcher_core::read_whole_file(launcher_publisher::timestamp_file(mirror, channel), kReadMax);
    if (!timestamp_bytes) return fail(timestamp_bytes.error());
    auto timestamp = launcher_core::verify_signed_role<launcher_core::TimestampMetadata>(
        "timestamp", *timestamp_bytes, roles.timestamp.keyids, root->keys, roles.timestamp.threshold);
    if (!timestamp) return fail(timestamp.error());
    const auto& ts = timestamp->payload;
    // A timestamp below the floor is refused: with floor 2, version 1 is a rollback, while 2 and
    // above pass.
    if (ts.version < timestamp_floor) return fail(CoreError::RollbackDetected{"timestamp", ts.version, timestamp_floor});
    if (auto fresh = launcher_core::check_not_expired("timestamp", ts.expires_utc, now, no_skew); !fresh) {
        return fail(fresh.error());
    }
    // The snapshot hash must be 64 lowercase hex characters before it is compared.
    if (auto hex = launcher_core::require_lower_hex(ts.snapshot.sha256, 64, "timestamp.snapshot.sha256"); !hex) {
        return fail(hex.error());
    }

    auto snapshot_bytes = launcher_core::read_whole_file(launcher_publisher::snapshot_file(mirror, channel), kReadMax);
    if (!snapshot_bytes) return fail(snapshot_bytes.error());
    // The snapshot's bytes are checked against the size and SHA-256 recorded in the timestamp
    // before its signatures are verified.
    if (auto ref = launcher_core::check_size_and_hash("snapshot.json", *snapshot_bytes, ts.snapshot.size,
                                                      ts.snapshot.sha256);
        !ref) {
        return fail(ref.error());
    }
    auto snapshot = launcher_core::verify_signed_role<launcher_core::SnapshotMetadata>(
        "snapshot", *snapshot_bytes, roles.snapshot.keyids, root->keys, roles.snapshot.threshold);
    if (!snapshot) return fail(snapshot.error());
    const auto& snap = snapshot->payload;
    // The snapshot must be for this channel and must have the version the timestamp points to.
    if (snap.channel != channel) return fail(CoreError::ChannelMismatch{"snapshot", channel, snap.channel});
    if (snap.version != ts.snapshot.version) return fail(CoreError::InvalidManifest{"snapshot version"});
    if (auto fresh = launcher_core::check_not_expired("snapshot", snap.expires_utc, now, no_skew); !fresh) {
        return fail(fresh.error());
    }
    // release_path is validated before it is joined into a path in the mirror.
    if (auto path = launcher_core::validate_manifest_path(snap.release_path); !path) return fail(path.error());

    // Used only to name the file in a size or hash error.
    const std::string release_rel = "channels/" + channel + "/" + snap.release_path;
    auto release_bytes =
        launcher_core::read_whole_file(launcher_publisher::release_file(mirror, channel, snap.release_path), kReadMax);
    if (!release_bytes) return fail(release_bytes.error());
    if (auto ref = launcher_core::check_size_and_hash(release_rel, *release_bytes, snap.release.size,
                                                      snap.release.sha256);
        !ref) {
        return fail(ref.error());
    }
    // The release manifest must be signed by the targets role.
    auto release = launcher_core::verify_signed_role<launcher_core::ReleaseManifest>(
        "targets", *release_bytes, roles.targets.keyids, root->keys, roles.targets.threshold);
    if (!release) return fail(release.error());
    const auto& manifest = release->payload;
    // Only schema version 1 is accepted, and the channel and version must match what the snapshot
    // points to.
    if (manifest.schema_version != 1 || manifest.channel != channel || manifest.version != snap.release.version) {
        return fail(CoreError::InvalidManifest{"release does not match its snapshot"});
    }
    // The release must be issued no later than now and not yet expired.
    if (auto issued = launcher_core::check_not_from_future("release", manifest.issued_utc, now, no_skew); !issued) {
        return fail(issued.error());
    }
    if (auto fresh = launcher_core::check_not_expired("release", manifest.expires_utc, now, no_skew); !fresh) {
        return fail(fresh.error());
    }
    if (auto valid = launcher_core::validate_release_manifest(manifest); !valid) return fail(valid.error());
    out.manifest = manifest;

    // Assembles every file of every component from its chunks, keyed by mount_dir/path.
    for (const auto& [name, component] : manifest.components) {
        for (const auto& entry : component.files) {
            auto content = assemble_file(mirror, entry);
            if (!content) return fail(content.error());
            out.files[component.mount_dir + "/" + entry.path] = std::move(*content);
        }
    }
    // The optional launcher executable is assembled the same way, under launcher/.
    if (manifest.launcher) {
        auto content = assemble_file(mirror, manifest.launcher->file);
        if (!content) return fail(content.error());
        out.files["launcher/" + manifest.launcher->file.path] = std::move(*content);
    }
    return out;
}

}  // namespace launcher_test
