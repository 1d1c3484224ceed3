// The update plan: what an install, update or repair of some components has to do, found by
// comparing the files under the install root with a verified release. Planning judges every
// release file current or not (trusting the verified-files cache where it can vouch for a file),
// lists the files to write and to delete, the chunks to download and the chunks that can be
// copied out of installed files, and the disk space the work needs. It changes nothing on disk
// except that it deletes chunk files of the chunk store that fail verification.
#pragma once

#include "error.hpp"
#include "records/file_entry.hpp"
#include "records/installed_state.hpp"
#include "records/release_manifest.hpp"
#include "update_progress.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// One file to write.
struct PlannedFile {
    std::string component;  // name of the file's component
    std::string mount_dir;  // the component's folder in the new release
    FileEntry entry;        // the release's entry
    // mount_dir "/" entry.path as the release spells them: the file's path below the install
    // root and below the transaction's staging `files` folder.
    std::string rel_path;
    // A file stood at the target when the plan was made (the apply's `had_original`).
    bool existed = false;

    bool operator==(const PlannedFile&) const = default;
};

// A path held once and shared by every copy. A large update finds tens of thousands of reusable
// chunks in a few installed files; a path object per chunk cost tens of megabytes.
class SharedPath {
public:
    SharedPath() = default;
    SharedPath(std::filesystem::path path)  // NOLINT(google-explicit-constructor): reads as a path
        : path_(std::make_shared<const std::filesystem::path>(std::move(path))) {}
    SharedPath(const char* path) : SharedPath(std::filesystem::path(path)) {}  // NOLINT

    const std::filesystem::path& get() const { return path_ ? *path_ : empty_path(); }
    operator const std::filesystem::path&() const { return get(); }  // NOLINT
    bool operator==(const SharedPath& other) const { return get() == other.get(); }
    bool operator==(const std::filesystem::path& other) const { return get() == other; }

private:
    static const std::filesystem::path& empty_path();
    std::shared_ptr<const std::filesystem::path> path_;
};

// Where a needed chunk's raw bytes already lie on disk: bytes [offset, offset + length) of an
// installed file; `length` equals the chunk's `raw_size`.
struct LocalChunkSource {
    SharedPath path;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;

    bool operator==(const LocalChunkSource&) const = default;
};

// The result of `build_update_plan`: a plain value, never changed after it is built. All sums
// saturate at the largest 64-bit value.
struct UpdatePlan {
    ReleaseManifest manifest;             // the release planned for
    std::vector<std::string> components;  // components considered, in planning order
    std::vector<PlannedFile> files_to_write;  // in planning order
    // Install-relative paths (as the installed release spells them) of files the installed
    // release put there and the new one dropped; ascending byte order, no duplicates.
    std::vector<std::string> files_to_delete;
    // One per needed chunk found neither in an installed file nor valid in the chunk store;
    // ascending by hash text.
    std::vector<ChunkRef> chunks_to_download;
    std::map<std::string, LocalChunkSource> local_chunks;  // by chunk hash
    VerifiedFileRecord verified_files;  // the cache as it is after this plan (schema_version 1)
    std::uint64_t files_hashed = 0;     // installed files hashed while judging release files
    std::uint64_t download_bytes = 0;   // sum of compressed_size over chunks_to_download
    // Sum of compressed_size over the needed chunks found valid in the chunk store: what an
    // earlier, stopped download of this release already fetched.
    std::uint64_t stored_bytes = 0;
    std::uint64_t write_bytes = 0;      // sum of entry.size over files_to_write
    std::uint64_t need_bytes = 0;       // download_bytes + write_bytes + reserve_free_bytes
    bool full_check = false;            // planned for a repair run

    bool operator==(const UpdatePlan&) const = default;

    // Something has to be written or deleted.
    bool has_work() const { return !files_to_write.empty() || !files_to_delete.empty(); }
};

// Plans the release `release` for the components named in `requested` (in order; a repeated name
// counts once) against the files under `install_root`. `installed` is the installed state when
// there is one; with a different release installed, its other components the release still has
// are planned too, and its components the release dropped are examined for deletions.
// `full_check` (a repair) hashes every present file instead of trusting the cache.
// Reports UpdatePhase::VerifyingFiles once per release file examined, in planning order and on
// the calling thread, although installed files are examined and hashed several at a time.
// Failures: CoreError::InvalidManifest for a requested name the release does not define (before
// anything is read or reported); the error of `safe_join` for a refused release path;
// CoreError::IoPath for a present file whose attributes or bytes cannot be read. Nothing on
// disk is changed by a failed plan.
Result<UpdatePlan> build_update_plan(const std::filesystem::path& install_root,
                                     const std::optional<ActiveState>& installed, const ReleaseManifest& release,
                                     std::span<const std::string> requested, bool full_check,
                                     std::uint64_t reserve_free_bytes, const ProgressSink& sink);

// Sends { VerifyingFiles, done, total } when there is a sink.
void report_verify_progress(const ProgressSink& sink, std::uint64_t done, std::uint64_t total);

// The needed chunks of a plan (by hash, each hash once) and the local sources found so far.
// `last_source`, when given, keeps the path of the file recorded last, so that the chunks of one
// file share one path.
struct ReusableChunks {
    const std::map<std::string, ChunkRef>& needed;
    std::map<std::string, LocalChunkSource>& local_chunks;
    SharedPath* last_source = nullptr;
};

// The callback planning gives to `scan_file_chunks` for one outdated installed file: records a
// scanned chunk of `candidate` as the source of a needed chunk with that hash and a `raw_size`
// equal to `length`, unless that chunk has a source already. It never ends the scan.
Result<void> note_reusable_chunk(ReusableChunks chunks, const std::filesystem::path& candidate,
                                 std::uint64_t offset, std::uint64_t length, std::string_view hash);

}  // namespace launcher_core
