/*
 * Publishes one release of a channel into a mirror tree. publish_release first runs every check
 * that writes nothing: channel name, newest root, role keys, chunk sizes and the channel's current
 * versions. read_components then turns the source folder into manifest entries plus one FileJob
 * per file, chunk_all_files cuts the jobs on worker threads into the ChunkStore, and
 * fill_stored_sizes copies the stored sizes back. Last, the manifest, snapshot and timestamp are
 * signed and written. The jobs hold raw pointers into the manifest's file entries, so those
 * entries must not move between reading components and filling stored sizes.
 */
#include "publisher/release_publisher.hpp"

#include "chunker.hpp"
#include "crypto.hpp"
#include "fs/path_rules.hpp"
#include "fs/whole_file.hpp"
#include "json/record.hpp"
#include "platform/file_reader.hpp"
#include "publisher/chunk_store.hpp"
#include "publisher/mirror_layout.hpp"
#include "publisher/root_writer.hpp"
#include "trust/manifest_checks.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace launcher_publisher {

using launcher_core::ChunkRef;
using launcher_core::ComponentSpec;
using launcher_core::CoreError;
using launcher_core::FileEntry;
using launcher_core::Result;
using launcher_core::UtcTime;
using launcher_core::fail;

namespace {

// Largest release document a launcher fetches.
constexpr std::uint64_t kMaxReleaseDocumentBytes = 67108864;

// The optional "{name}.component.json" beside a component folder. Unknown keys are refused so
// that a misspelt key is not silently dropped from the release.
struct ComponentDescription {
    // When absent, the component is mounted under its folder name; preserve_patterns defaults to
    // empty and launch stays absent.
    std::optional<std::string> mount_dir;
    std::vector<std::string> preserve_patterns;
    std::optional<launcher_core::LaunchSpec> launch;

    static constexpr auto json_record() {
        return launcher_core::json::strict_record(
            "ComponentDescription",
            launcher_core::json::optional_defaulted("mount_dir", &ComponentDescription::mount_dir),
            launcher_core::json::defaulted("preserve_patterns", &ComponentDescription::preserve_patterns),
            launcher_core::json::optional_defaulted("launch", &ComponentDescription::launch));
    }
};

// One file to cut, and the entry it fills in.
struct FileJob {
    std::filesystem::path source;
    // Filled by chunk_all_files with the file's size and used only to order the jobs.
    std::uint64_t size_hint = 0;
    // Not owned: points into a ComponentSpec's files or the manifest's launcher entry.
    FileEntry* entry = nullptr;
};

// The versions the channel's documents carry now (all 0 for a new channel).
struct ChannelVersions {
    std::uint64_t timestamp = 0;
    std::uint64_t snapshot = 0;
    std::uint64_t release = 0;
};

template <class Payload>
Result<std::optional<Payload>> read_channel_document(const std::filesystem::path& path) {
    std::error_code error;
    // A channel that has never been published has no documents, which is not an error: the result
    // is an empty optional.
    if (!std::filesystem::exists(path, error)) return std::optional<Payload>();
    // Every read or parse failure is reported as ChannelMetadataUnreadable naming the path, with
    // the cause rendered as text.
    auto unreadable = [&](const CoreError& cause) {
        return fail(CoreError::ChannelMetadataUnreadable{path, launcher_core::core_error_to_string(cause)});
    };
    auto text = launcher_core::read_whole_file(path, kPublisherReadMaxBytes);
    if (!text) return unreadable(text.error());
    auto envelope = launcher_core::SignedEnvelope::from_json(*text);
    if (!envelope) return unreadable(envelope.error());
    // Only the payload inside the envelope's signed value is parsed; the versions it carries are
    // all the caller uses.
    auto payload = Payload::from_value(envelope->signed_value);
    if (!payload) return unreadable(payload.error());
    return std::optional<Payload>(std::move(*payload));
}

Result<ChannelVersions> read_channel_versions(const std::filesystem::path& mirror, const std::string& channel) {
    ChannelVersions out;
    auto timestamp = read_channel_document<launcher_core::TimestampMetadata>(timestamp_file(mirror, channel));
    if (!timestamp) return fail(timestamp.error());
    if (*timestamp) out.timestamp = (*timestamp)->version;
    auto snapshot = read_channel_document<launcher_core::SnapshotMetadata>(snapshot_file(mirror, channel));
    if (!snapshot) return fail(snapshot.error());
    if (*snapshot) {
        out.snapshot = (*snapshot)->version;
        // The current release version is taken from the snapshot's reference to the release, so
        // the release document itself is never read here.
        out.release = (*snapshot)->release.version;
    }
    return out;
}

Result<std::uint64_t> next_version(std::string_view kind, std::optional<std::uint64_t> wanted, std::uint64_t current,
                                   const std::string& channel) {
    // Examples with current 5: no wanted version gives 6, wanted 9 gives 9 (gaps are allowed), and
    // wanted 5 or 3 fails. For a new channel current is 0, so the default is 1.
    const std::uint64_t version = wanted ? *wanted : current + 1;
    if (version <= current) {
        return fail(CoreError::PublishVersionNotGreater{std::string(kind), version, channel, current});
    }
    return version;
}

UtcTime after(UtcTime now, std::int64_t seconds) {
    // Keeps the sub-second part and shifts only whole seconds, so now plus 86400 is the same clock
    // time a day later.
    return UtcTime::from_unix(now.unix_seconds() + seconds, now.subsec_nanos());
}

bool is_owner_executable(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Only the owner's execute bit counts; a file whose status cannot be read is published as not
    // executable.
    return !error && (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
}

// Lists the regular files below `folder` as (absolute path, '/'-separated relative path), sorted
// by relative path so that a release lists its files in a stable order.
Result<std::vector<std::pair<std::filesystem::path, std::string>>> list_files(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::path, std::string>> out;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status does not follow links, so a link shows up as neither directory nor
        // regular file and is refused below instead of being published as its target.
        const auto status = it->symlink_status(error);
        if (error) break;
        // Directories themselves are skipped; the recursive iterator still descends into them.
        if (std::filesystem::is_directory(status)) continue;
        if (!std::filesystem::is_regular_file(status)) {
            return fail(CoreError::InvalidManifest{
                fmt::format("'{}' is a link or special file; only regular files are published",
                            launcher_core::path_display(it->path()))});
        }
        // For folder /src/game and file /src/game/bin/run, rel is "bin/run", with '/' separators
        // on every platform, which validate_manifest_path then checks.
        std::string rel = it->path().lexically_relative(folder).generic_string();
        if (auto checked = launcher_core::validate_manifest_path(rel); !checked) return fail(checked.error());
        out.emplace_back(it->path(), std::move(rel));
    }
    if (error) return fail(launcher_core::io_path_error(folder, error));
    // Sorting compares the relative strings byte by byte, so "B.txt" comes before "a.txt".
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
}

// Fills `components` from the source folder and lists one job per file; the jobs point into the
// component entries, so the map must stay where it is until they are done.
Result<void> read_components(const std::filesystem::path& source, std::map<std::string, ComponentSpec>& components,
                             std::vector<FileJob>& jobs) {
    std::error_code error;
    std::vector<std::filesystem::path> folders;
    for (auto it = std::filesystem::directory_iterator(source, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Symlink status again, so a link to a folder is refused like any other entry that is
        // neither a folder nor a description.
        const auto status = it->symlink_status(error);
        if (error) break;
        const std::string name = it->path().filename().string();
        if (std::filesystem::is_directory(status)) {
            folders.push_back(it->path());
        } else if (!name.ends_with(".component.json")) {
            return fail(CoreError::InvalidManifest{fmt::format("'{}' is not a component folder or description",
                                                               launcher_core::path_display(it->path()))});
        }
    }
    if (error) return fail(launcher_core::io_path_error(source, error));
    if (folders.empty()) {
        return fail(
            CoreError::InvalidManifest{fmt::format("'{}' has no component folder", launcher_core::path_display(source))});
    }

    for (const auto& folder : folders) {
        const std::string name = folder.filename().string();
        ComponentDescription description;
        const auto description_path = source / (name + ".component.json");
        // A missing description leaves the defaults of ComponentDescription in place.
        if (std::filesystem::exists(description_path, error)) {
            auto text = launcher_core::read_whole_file(description_path, kPublisherReadMaxBytes);
            if (!text) return fail(text.error());
            auto read = launcher_core::json::from_json<ComponentDescription>(*text);
            if (!read) return fail(read.error());
            description = std::move(*read);
        }
        auto files = list_files(folder);
        if (!files) return fail(files.error());

        // std::map nodes do not move when later components are inserted, so pointers taken into
        // this spec stay valid.
        ComponentSpec& spec = components[name];
        spec.mount_dir = description.mount_dir.value_or(name);
        spec.preserve_patterns = std::move(description.preserve_patterns);
        spec.launch = std::move(description.launch);
        // The files vector is sized once, before any pointer into it is taken; growing it
        // afterwards would leave the jobs pointing at freed entries.
        spec.files.resize(files->size());
        for (std::size_t i = 0; i < files->size(); ++i) {
            auto& [path, rel] = (*files)[i];
            spec.files[i].path = rel;
            spec.files[i].executable = is_owner_executable(path);
            jobs.push_back(FileJob{path, 0, &spec.files[i]});
        }
    }
    // Descriptions must belong to a folder: one without is most likely a misspelt name.
    for (auto it = std::filesystem::directory_iterator(source, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Example: "tools.component.json" needs a folder named "tools"; the name is compared with
        // the suffix cut off.
        if (name.ends_with(".component.json") &&
            !components.contains(name.substr(0, name.size() - std::string_view(".component.json").size()))) {
            return fail(CoreError::InvalidManifest{
                fmt::format("'{}' describes no component folder", launcher_core::path_display(it->path()))});
        }
    }
    return {};
}

// Cuts one file into chunks, storing each, and fills in the entry's size, digests and chunks
// (the stored sizes are filled in once every file is done).
Result<void> chunk_one_file(const FileJob& job, const launcher_core::Chunker& chunker, ChunkStore& store,
                            ChunkCompressor& compressor, std::atomic<std::uint64_t>& bytes_read) {
    // The reader feeds the chunker through source, which also hashes every byte for the whole-file
    // digests, while sink stores each cut chunk and records its reference. One pass over the file
    // therefore yields the entry's size, SHA-256, BLAKE3 and chunk list.
    auto reader = launcher_core::platform::FileReader::open(job.source);
    if (!reader) return fail(launcher_core::io_path_error(job.source, reader.error()));
    launcher_core::Sha256Hasher sha256;
    launcher_core::Blake3Hasher blake3;
    std::uint64_t size = 0;
    std::error_code read_error;
    FileEntry& entry = *job.entry;
    // Clearing first keeps the chunk list to this run's chunks only.
    entry.chunks.clear();

    auto source = [&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::error_code> {
        auto count = reader->read(buffer);
        if (!count) {
            // The read error is kept aside so it can be reported with the file's path, ahead of
            // whatever error split_stream returns for it.
            read_error = count.error();
            return std::unexpected(count.error());
        }
        const auto bytes = buffer.first(*count);
        sha256.update(bytes);
        blake3.update(bytes);
        size += *count;
        return *count;
    };
    auto sink = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Result<void> {
        ChunkRef chunk;
        chunk.blake3 = launcher_core::blake3_hex(bytes);
        chunk.raw_size = static_cast<std::uint32_t>(bytes.size());
        chunk.offset = offset;
        // Each chunk is stored as soon as it is cut; the compressor belongs to the calling thread,
        // while the store is shared by all workers.
        if (auto stored = store.put(chunk.blake3, bytes, compressor); !stored) return stored;
        entry.chunks.push_back(std::move(chunk));
        return {};
    };
    auto cut = chunker.split_stream(source, sink);
    if (read_error) return fail(launcher_core::io_path_error(job.source, read_error));
    if (!cut) return fail(cut.error());

    entry.size = size;
    entry.sha256 = launcher_core::to_hex(sha256.finish());
    entry.blake3 = launcher_core::to_hex(blake3.finish());
    // bytes_read is shared by the workers, so it is added to atomically, once per finished file.
    bytes_read.fetch_add(size);
    return {};
}

// Runs the jobs on `workers` threads, the largest files first so that one big file does not
// start last. Returns the failure of the first job in list order that failed.
Result<void> chunk_all_files(std::vector<FileJob>& jobs, std::size_t workers, const launcher_core::Chunker& chunker,
                             ChunkStore& store, std::atomic<std::uint64_t>& bytes_read) {
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::error_code error;
        // The error_code overload of file_size returns the largest value on failure, which sorts
        // such a file first, where its open then fails early.
        jobs[i].size_hint = std::filesystem::file_size(jobs[i].source, error);
        order[i] = i;
    }
    // stable_sort keeps list order among equal sizes: sizes 10, 50, 10 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].size_hint > jobs[b].size_hint; });

    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::optional<std::pair<std::size_t, CoreError>> failure;
    auto work = [&] {
        ChunkCompressor compressor;
        // stop is checked only before taking a new job; a job already running finishes before its
        // worker exits.
        while (!stop.load()) {
            // fetch_add hands each slot to exactly one worker, so no job runs twice.
            const std::size_t slot = next.fetch_add(1);
            if (slot >= order.size()) return;
            const std::size_t index = order[slot];
            auto done = chunk_one_file(jobs[index], chunker, store, compressor, bytes_read);
            if (!done) {
                std::lock_guard lock(failure_mutex);
                // Keeping the failure with the lowest job index makes the reported error
                // independent of which thread failed first, among the jobs that ran.
                if (!failure || index < failure->first) failure.emplace(index, done.error());
                stop.store(true);
            }
        }
    };
    {
        // The jthreads join when this block ends, so failure is read below only after every worker
        // has stopped, and needs no lock.
        std::vector<std::jthread> threads;
        // Example: 8 workers and 3 jobs start 3 threads; with no jobs, one thread starts and
        // returns at once.
        for (std::size_t i = 0; i < std::max<std::size_t>(1, std::min(workers, jobs.size())); ++i) {
            threads.emplace_back(work);
        }
    }
    if (failure) return fail(failure->second);
    return {};
}

void fill_stored_sizes(FileEntry& entry, const ChunkStore& store) {
    for (ChunkRef& chunk : entry.chunks) {
        // Every chunk of a finished file was stored before its file was done.
        const auto stored = store.stored(chunk.blake3).value_or(StoredChunk{});
        chunk.compressed_size = stored.compressed_size;
        chunk.compression = stored.compression;
    }
}

template <class Payload>
std::string signed_document(const Payload& payload, const RoleKeys& keys) {
    // The signed bytes returned here are both written to disk and hashed by reference_to, so the
    // file on disk matches its reference exactly.
    return envelope_bytes(sign_envelope(to_value(payload), keys.keys));
}

launcher_core::MetaFileRef reference_to(std::uint64_t version, std::string_view bytes) {
    // A reference pins the document's version, its byte length and the SHA-256 of the exact bytes.
    return launcher_core::MetaFileRef{version, bytes.size(), launcher_core::sha256_hex(bytes)};
}

Result<void> write_document(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    // Parent folders such as channels/{channel}/releases may not exist yet for a new channel or
    // release.
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(launcher_core::io_path_error(path.parent_path(), error));
    return launcher_core::write_file_atomic(path, bytes);
}

}  // namespace

Result<PublishedRelease> publish_release(const ReleaseOptions& options, const KeySet& keys) {
    if (auto name = launcher_core::validate_channel_name(options.channel); !name) return fail(name.error());
    auto root = load_latest_root(options.mirror);
    if (!root) return fail(root.error());
    // Keys for all three signing roles are checked against the newest root before any chunk is
    // written.
    for (Role role : {Role::timestamp, Role::snapshot, Role::targets}) {
        if (auto usable = check_role_keys(root->metadata, keys, role); !usable) return fail(usable.error());
    }
    // Bad ChunkParams fail here, before any file is read.
    auto chunker = launcher_core::Chunker::create(launcher_core::ChunkSizes{
        options.chunk_params.min_size, options.chunk_params.avg_size, options.chunk_params.max_size});
    if (!chunker) return fail(chunker.error());

    auto current = read_channel_versions(options.mirror, options.channel);
    if (!current) return fail(current.error());
    PublishedRelease out;
    // options.version is a plain number, so the optional is always engaged and the release version
    // is taken as given; it must be above the channel's current one.
    auto release_version = next_version("release", options.version, current->release, options.channel);
    if (!release_version) return fail(release_version.error());
    auto snapshot_version = next_version("snapshot", options.snapshot_version, current->snapshot, options.channel);
    if (!snapshot_version) return fail(snapshot_version.error());
    auto timestamp_version = next_version("timestamp", options.timestamp_version, current->timestamp, options.channel);
    if (!timestamp_version) return fail(timestamp_version.error());

    // The jobs will point into out.manifest, which stays in place until the return at the end.
    launcher_core::ReleaseManifest& manifest = out.manifest;
    manifest.schema_version = 1;
    manifest.channel = options.channel;
    manifest.version = *release_version;
    manifest.display_version =
        options.display_version.empty() ? std::to_string(*release_version) : options.display_version;
    manifest.issued_utc = options.now;
    manifest.expires_utc = options.release_expires.value_or(after(options.now, kDefaultReleaseLifetime));
    manifest.chunk_params = options.chunk_params;

    std::vector<FileJob> jobs;
    if (auto read = read_components(options.source, manifest.components, jobs); !read) return fail(read.error());
    if (options.launcher) {
        const LauncherInput& input = *options.launcher;
        launcher_core::LauncherArtifact artifact;
        artifact.version = input.version;
        artifact.display_version = input.display_version.empty() ? std::to_string(input.version) : input.display_version;
        // The launcher entry carries only the executable's file name, not its folder.
        artifact.file.path = input.executable.filename().string();
        artifact.file.executable = true;
        manifest.launcher = std::move(artifact);
        // The launcher's entry is chunked with the component files; the pointer stays valid
        // because manifest.launcher is not reassigned afterwards.
        jobs.push_back(FileJob{input.executable, 0, &manifest.launcher->file});
    }

    ChunkStore store(options.mirror);
    std::atomic<std::uint64_t> bytes_read{0};
    // hardware_concurrency may report 0, so at least one worker is used.
    const std::size_t workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (auto chunked = chunk_all_files(jobs, workers, *chunker, store, bytes_read); !chunked) {
        return fail(chunked.error());
    }
    // Stored sizes are read only now, once every chunk of every file has been put into the store.
    for (FileJob& job : jobs) fill_stored_sizes(*job.entry, store);
    // Validation runs on the finished manifest, with digests and sizes in place.
    if (auto valid = launcher_core::validate_release_manifest(manifest); !valid) return fail(valid.error());

    out.release_path = release_path_for(manifest.version);
    const std::string release_bytes = signed_document(manifest, keys.targets);
    // The size limit is checked on the signed bytes, before any document is written.
    if (release_bytes.size() > kMaxReleaseDocumentBytes) {
        return fail(CoreError::MetadataTooLarge{out.release_path, release_bytes.size(), kMaxReleaseDocumentBytes});
    }

    launcher_core::SnapshotMetadata snapshot;
    snapshot.schema_version = 1;
    snapshot.channel = options.channel;
    snapshot.version = *snapshot_version;
    snapshot.expires_utc = options.snapshot_expires.value_or(after(options.now, kDefaultSnapshotLifetime));
    snapshot.release_path = out.release_path;
    // The snapshot names the release by path and pins its exact signed bytes; the timestamp below
    // pins the snapshot the same way, forming a chain from timestamp to release.
    snapshot.release = reference_to(manifest.version, release_bytes);
    const std::string snapshot_bytes = signed_document(snapshot, keys.snapshot);

    launcher_core::TimestampMetadata timestamp;
    timestamp.schema_version = 1;
    timestamp.version = *timestamp_version;
    timestamp.expires_utc = options.timestamp_expires.value_or(after(options.now, kDefaultTimestampLifetime));
    timestamp.snapshot = reference_to(snapshot.version, snapshot_bytes);
    const std::string timestamp_bytes = signed_document(timestamp, keys.timestamp);

    // Each document is in place before the one that points at it.
    const std::pair<std::filesystem::path, const std::string*> documents[] = {
        {release_file(options.mirror, options.channel, out.release_path), &release_bytes},
        {snapshot_file(options.mirror, options.channel), &snapshot_bytes},
        {timestamp_file(options.mirror, options.channel), &timestamp_bytes},
    };
    for (const auto& [path, bytes] : documents) {
        if (auto written = write_document(path, *bytes); !written) return fail(written.error());
    }

    out.timestamp_version = timestamp.version;
    out.snapshot_version = snapshot.version;
    out.bytes_read = bytes_read.load();
    out.chunks_written = store.chunks_written();
    out.chunks_reused = store.chunks_reused();
    return out;
}

}  // namespace launcher_publisher
