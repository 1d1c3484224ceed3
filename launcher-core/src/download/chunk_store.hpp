// The chunk store: a flat folder of downloaded chunks, each stored byte for byte as the mirrors
// serve it, under its BLAKE3 hash. A chunk file is trusted only after `decode_chunk` has proved
// it again, by whoever reads it. This header also gives the mirror path of a chunk and the one
// routine that turns a stored chunk into its raw bytes.
#pragma once

#include "crypto.hpp"
#include "error.hpp"
#include "records/file_entry.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace launcher_core {

// Largest `raw_size` a chunk may declare (16 MiB); decoding allocates that much at most.
inline constexpr std::uint32_t kMaxChunkRawSize = 16777216;

// The mirror path of a chunk: "chunks/{aa}/{bb}/{hash}.chk" with the first two and the next two
// digits of the lower-cased hash. The hash must be 64 ASCII hex digits of either case;
// otherwise CoreError::InvalidManifest "invalid blake3 hash '{hash}'".
Result<std::string> chunk_rel_path(std::string_view hash);

// The raw bytes of a stored chunk, proved against its reference. Checks, in order: `raw_size`
// within kMaxChunkRawSize (else InvalidManifest), the stored length equal to `compressed_size`
// (SizeMismatch "chunk {hash}"), decoding (`none`: the bytes as they are; `zstd`: one frame
// decompressed in one call into a buffer of exactly `raw_size` bytes, a failure or more output
// giving InvalidManifest "zstd decompress failed: ..."), the raw length (SizeMismatch
// "chunk {hash} (raw)") and the BLAKE3 of the raw bytes (HashMismatch "chunk {hash}").
Result<std::string> decode_chunk(std::string_view stored, const ChunkRef& chunk);

// Proves a chunk while its stored bytes go by, piece by piece, in bounded memory (a decoding
// window of at most kMaxChunkRawSize, one output block, a hash state), so that a download need
// not read its finished file back. It only ever confirms: `verified()` is true exactly when the
// pieces, taken together, are a stored chunk that `decode_chunk` accepts. False says nothing
// about why; `decode_chunk` over the stored bytes then gives the verdict and its reason.
class ChunkStreamCheck {
public:
    explicit ChunkStreamCheck(const ChunkRef& chunk);
    ~ChunkStreamCheck();
    ChunkStreamCheck(const ChunkStreamCheck&) = delete;
    ChunkStreamCheck& operator=(const ChunkStreamCheck&) = delete;

    // The next stored bytes, in order.
    void update(std::string_view piece);
    // Gives up: `verified()` stays false (for bytes that could not all be fed).
    void abandon() { failed_ = true; }
    // After the last piece.
    bool verified() const;

    struct Decoder;  // zstd's streaming state, kept between checks

private:
    ChunkRef chunk_;
    std::unique_ptr<Decoder> decoder_;  // zstd chunks only
    Blake3Hasher raw_hash_;
    std::uint64_t stored_bytes_ = 0;
    std::uint64_t raw_bytes_ = 0;
    bool frame_complete_ = false;  // zstd: the input so far ends where a frame ends
    bool failed_ = false;
};

// The chunk files and partial downloads that one reading of a store folder found, to spare a
// look-up per hash when many hashes are asked about at once: a hash whose h.chk (h.part) was
// not listed has none. A listed one may still be no chunk (a folder of that name, a dangling
// link): the look-up of the file decides that, as without a listing. A directory look-up of a
// name that is not there is also what contends most with the creations and renames of other
// downloads in the same folder.
class ChunkListing {
public:
    // False only when the folder was read whole and held no h.chk (letters of either case, as a
    // folder on Windows matches them); true otherwise, also when the folder could not be read.
    bool may_hold(std::string_view hash) const { return may_hold(chunks_, hash); }
    // The same for the partial file h.part.
    bool may_hold_partial(std::string_view hash) const { return may_hold(partials_, hash); }

private:
    friend class ChunkStore;
    bool may_hold(const std::unordered_set<std::string>& stems, std::string_view hash) const;

    bool complete_ = false;                     // the folder was read to its end
    std::unordered_set<std::string> chunks_;    // the lower-cased hashes of the listed h.chk names
    std::unordered_set<std::string> partials_;  // and of the listed h.part names
};

// One chunk store folder (for the game: staging/chunks under the install root). For a chunk of
// hash h it holds h.chk, the verified chunk, and h.part, the chunk while it downloads (its
// length is where the next attempt resumes). The folder is not created here.
class ChunkStore {
public:
    explicit ChunkStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

    const std::filesystem::path& dir() const { return dir_; }

    // dir/h.chk and dir/h.part, with the hash text as the reference holds it. The hash must be
    // one that `chunk_rel_path` accepts (a verified manifest's are); it is not checked here.
    std::filesystem::path chunk_path(std::string_view hash) const;
    std::filesystem::path partial_path(std::string_view hash) const;

    // True when h.chk is present: its attributes can be read (links followed) and it is not a
    // folder. A hash that is not 64 hex digits is never present (it cannot name a chunk file).
    bool has_chunk(std::string_view hash) const;

    // Reads the folder's names once. A folder that does not exist lists nothing; one that
    // cannot be read gives a listing that answers "may hold" for every hash.
    ChunkListing list() const;

    // Reads h.chk whole and proves it with `decode_chunk`; the raw bytes, or the error of the
    // read (CoreError::IoPath; a link at h.chk is refused, never followed, and so is anything
    // else but a regular file, at once) or of the check. A file longer than the chunk's
    // `compressed_size` is not read: `decode_chunk`'s SizeMismatch, with the file's length. The
    // file is left as it is either way. A hash that is not 64 hex digits is refused as by
    // `chunk_rel_path`, before any file is touched.
    Result<std::string> read_chunk(const ChunkRef& chunk) const;

    // The reuse test of planning and downloading: true when h.chk is present and proves
    // valid. A present chunk file that cannot be read or fails the check is deleted (a failed
    // deletion is ignored) so that it is fetched again; false then, and false when absent.
    bool keep_if_valid(const ChunkRef& chunk) const;

    // Deletes h.chk; a failure (also "not there") is ignored.
    void remove_chunk(std::string_view hash) const;

private:
    std::filesystem::path dir_;
};

}  // namespace launcher_core
