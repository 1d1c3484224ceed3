// The chunk files of a mirror tree as the publisher fills them: each distinct chunk is stored
// once under "chunks/{aa}/{bb}/{hash}.chk", zstd-compressed (or raw when compression would not
// make it smaller), and a chunk file already in the tree is reused after it has been checked to
// hold exactly that chunk. Safe to use from several threads at once.
#pragma once

#include "error.hpp"
#include "records/file_entry.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace launcher_publisher {

// How one chunk is stored in the tree.
struct StoredChunk {
    std::uint32_t compressed_size = 0;
    launcher_core::ChunkCompression compression = launcher_core::ChunkCompression::zstd;
};

// A zstd compression context, one per worker thread.
class ChunkCompressor {
public:
    ChunkCompressor();
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // One zstd frame of `raw` (level 3, content size recorded); `CoreError::InvalidManifest`
    // with the library's text on failure.
    launcher_core::Result<std::string> compress(std::span<const std::uint8_t> raw);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The stored bytes decoded and checked against a chunk: its hash and raw size. True when
// `stored` is exactly that chunk in the given encoding.
bool stored_chunk_matches(std::string_view stored, launcher_core::ChunkCompression compression,
                          std::string_view blake3, std::span<const std::uint8_t> raw);

class ChunkStore {
public:
    explicit ChunkStore(std::filesystem::path mirror) : mirror_(std::move(mirror)) {}

    // Makes sure the tree holds the chunk `raw` whose BLAKE3 is `blake3`. The first caller for a
    // hash does the work; later callers (the same chunk in another file) return at once. An
    // existing chunk file that does not hold the chunk is replaced. I/O failures:
    // `CoreError::IoPath`.
    launcher_core::Result<void> put(const std::string& blake3, std::span<const std::uint8_t> raw,
                                    ChunkCompressor& compressor);

    // How a chunk that `put` stored is kept; none for a hash never put.
    std::optional<StoredChunk> stored(const std::string& blake3) const;

    std::uint64_t chunks_written() const { return written_.load(); }
    std::uint64_t chunks_reused() const { return reused_.load(); }

private:
    launcher_core::Result<StoredChunk> store(const std::string& blake3, std::span<const std::uint8_t> raw,
                                             ChunkCompressor& compressor);

    std::filesystem::path mirror_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::optional<StoredChunk>> chunks_;  // none while being stored
    std::unordered_set<std::string> folders_;  // chunk folders known to exist
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> reused_{0};
    std::atomic<std::uint64_t> temp_sequence_{0};
};

}  // namespace launcher_publisher
