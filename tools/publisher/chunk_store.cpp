/*
 * Stores each distinct chunk of a release once as a file in the mirror tree. Each thread uses its
 * own ChunkCompressor for zstd work, and one shared ChunkStore decides which thread writes which
 * chunk. put reserves a hash under the mutex so that a single caller runs store for it. store
 * first reuses an existing file that decodes to the chunk; otherwise it compresses, keeps the raw
 * bytes when compression does not shrink them, and writes through a temporary file that is renamed
 * into place. The mutex guards the chunk map and the folder set, while the three counters are
 * atomics.
 */
#include "publisher/chunk_store.hpp"

#include "crypto.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "publisher/mirror_layout.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace launcher_publisher {

using launcher_core::ChunkCompression;
using launcher_core::CoreError;
using launcher_core::Result;
using launcher_core::fail;

namespace {

constexpr int kCompressionLevel = 3;

// A view over the same bytes with no copy, so raw chunk data can be compared with or written as
// text; it must not outlive `bytes`.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Owns one zstd compression context for the compressor's lifetime. The context is reused across
// calls, so a compressor must not be used by two threads at once.
struct ChunkCompressor::Context {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(cctx); }
};

ChunkCompressor::ChunkCompressor() : context_(std::make_unique<Context>()) {}
ChunkCompressor::~ChunkCompressor() = default;

Result<std::string> ChunkCompressor::compress(std::span<const std::uint8_t> raw) {
    // Sized to ZSTD_compressBound so that one call always fits; the string is then shrunk to the
    // real frame size.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t size =
        ZSTD_compressCCtx(context_->cctx, out.data(), out.size(), raw.data(), raw.size(), kCompressionLevel);
    if (ZSTD_isError(size)) {
        return fail(CoreError::InvalidManifest{std::string("zstd compress failed: ") + ZSTD_getErrorName(size)});
    }
    out.resize(size);
    return out;
}

bool stored_chunk_matches(std::string_view stored, ChunkCompression compression, std::string_view blake3,
                          std::span<const std::uint8_t> raw) {
    if (compression == ChunkCompression::none) return stored == as_text(raw);
    // The buffer holds exactly the raw size. A frame that decodes to more bytes fails, and one
    // that decodes to fewer is caught by the size check below.
    std::vector<std::uint8_t> decoded(raw.size());
    const std::size_t size = ZSTD_decompress(decoded.data(), decoded.size(), stored.data(), stored.size());
    if (ZSTD_isError(size) || size != raw.size()) return false;
    return launcher_core::blake3_hex(std::span<const std::uint8_t>(decoded)) == blake3;
}

Result<void> ChunkStore::put(const std::string& blake3, std::span<const std::uint8_t> raw,
                             ChunkCompressor& compressor) {
    {
        std::lock_guard lock(mutex_);
        // The entry is reserved as nullopt while the lock is held. A duplicate hash, even one
        // still being written by another thread, returns success here without touching the disk.
        if (!chunks_.try_emplace(blake3).second) return {};
    }
    // Runs unlocked so that different chunks are stored in parallel; only the reservation and the
    // final record take the mutex.
    auto stored_chunk = store(blake3, raw, compressor);
    if (!stored_chunk) return fail(stored_chunk.error());
    std::lock_guard lock(mutex_);
    chunks_[blake3] = *stored_chunk;
    return {};
}

std::optional<StoredChunk> ChunkStore::stored(const std::string& blake3) const {
    std::lock_guard lock(mutex_);
    const auto found = chunks_.find(blake3);
    // Gives nullopt both for an unknown hash and for one whose put has not finished.
    return found == chunks_.end() ? std::nullopt : found->second;
}

Result<StoredChunk> ChunkStore::store(const std::string& blake3, std::span<const std::uint8_t> raw,
                                      ChunkCompressor& compressor) {
    const std::filesystem::path target = chunk_file(mirror_, blake3);

    // A chunk file left by an earlier release is kept when it decodes to exactly this chunk.
    std::error_code error;
    if (std::filesystem::is_regular_file(target, error)) {
        if (auto existing = launcher_core::read_whole_file(target, kPublisherReadMaxBytes)) {
            // zstd is tried first. A raw file whose bytes equal the chunk matches as none, and the
            // file's own size becomes the recorded stored size.
            for (ChunkCompression compression : {ChunkCompression::zstd, ChunkCompression::none}) {
                if (stored_chunk_matches(*existing, compression, blake3, raw)) {
                    reused_.fetch_add(1);
                    return StoredChunk{static_cast<std::uint32_t>(existing->size()), compression};
                }
            }
        }
    }

    auto compressed = compressor.compress(raw);
    if (!compressed) return fail(compressed.error());
    StoredChunk out{static_cast<std::uint32_t>(compressed->size()), ChunkCompression::zstd};
    std::string_view bytes = *compressed;
    // Equal size also counts as no gain; for example, a 1000-byte chunk that compresses to 1000
    // bytes is stored raw at 1000.
    if (compressed->size() >= raw.size()) {
        // Incompressible data is stored raw: never larger than the chunk, so within the size cap.
        out = StoredChunk{static_cast<std::uint32_t>(raw.size()), ChunkCompression::none};
        bytes = as_text(raw);
    }

    // Written beside the target and moved over it, so a reader of the tree never sees half a chunk.
    // Tens of thousands of chunks share 65536 folders: each is created once per publish.
    const std::filesystem::path folder = target.parent_path();
    // The first four hex characters name the two folder levels, so 16^4 = 65536 folders.
    const std::string folder_key = blake3.substr(0, 4);
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        known = folders_.contains(folder_key);
    }
    if (!known) {
        std::filesystem::create_directories(folder, error);
        // Two threads may race to create the same folder; an error is ignored when the folder
        // exists afterwards.
        if (error && !std::filesystem::is_directory(folder)) return fail(launcher_core::io_path_error(folder, error));
        std::lock_guard lock(mutex_);
        folders_.insert(folder_key);
    }
    // A leading dot plus the process id and a per-store sequence number keeps temporary names
    // distinct across threads and concurrent publisher processes.
    const std::filesystem::path temp =
        folder / ("." + blake3 + ".tmp." + std::to_string(launcher_core::platform::current_process_id()) + "." +
                  std::to_string(temp_sequence_.fetch_add(1)));
    auto file = launcher_core::platform::NewFile::create(temp);
    if (!file) return fail(launcher_core::io_path_error(temp, file.error()));
    error = file->write_all(bytes);
    if (!error) error = file->close();
    if (!error) std::filesystem::rename(temp, target, error);
    // Any failed step removes the temporary file and is reported against the target path; the
    // written count rises only after a successful rename.
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return fail(launcher_core::io_path_error(target, error));
    }
    written_.fetch_add(1);
    return out;
}

}  // namespace launcher_publisher
