#include "download/chunk_store.hpp"

#include "crypto.hpp"
#include "fs.hpp"
#include "platform/file_info.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <system_error>

namespace launcher_core {
namespace {

bool is_chunk_hash(std::string_view hash) { return hash.size() == 64 && every_byte(hash, is_hex_digit); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<std::string> chunk_rel_path(std::string_view hash) {
    if (!is_chunk_hash(hash)) {
        return fail(CoreError::InvalidManifest{fmt::format("invalid blake3 hash '{}'", hash)});
    }
    std::string lower(hash);
    for (char& c : lower) c = ascii_lower(c);
    return fmt::format("chunks/{}/{}/{}.chk", lower.substr(0, 2), lower.substr(2, 2), lower);
}

Result<std::string> decode_chunk(std::string_view stored, const ChunkRef& chunk) {
    if (chunk.raw_size > kMaxChunkRawSize) {
        return fail(CoreError::InvalidManifest{
            fmt::format("chunk {} raw_size {} exceeds cap {}", chunk.blake3, chunk.raw_size, kMaxChunkRawSize)});
    }
    if (stored.size() != chunk.compressed_size) {
        return fail(CoreError::SizeMismatch{fmt::format("chunk {}", chunk.blake3), chunk.compressed_size, stored.size()});
    }

    std::string raw;
    switch (chunk.compression) {
        case ChunkCompression::none: raw.assign(stored); break;
        case ChunkCompression::zstd: {
            // The buffer is exactly raw_size: a frame that would produce more fails inside the
            // library instead of growing anything.
            raw.resize(chunk.raw_size);
            const std::size_t written = ZSTD_decompress(raw.data(), raw.size(), stored.data(), stored.size());
            if (ZSTD_isError(written) != 0) {
                return fail(CoreError::InvalidManifest{
                    fmt::format("zstd decompress failed: {}", ZSTD_getErrorName(written))});
            }
            raw.resize(written);
            break;
        }
    }

    if (raw.size() != chunk.raw_size) {
        return fail(CoreError::SizeMismatch{fmt::format("chunk {} (raw)", chunk.blake3), chunk.raw_size, raw.size()});
    }
    std::string got = blake3_hex(std::string_view(raw));
    if (got != chunk.blake3) {
        return fail(CoreError::HashMismatch{fmt::format("chunk {}", chunk.blake3), chunk.blake3, std::move(got)});
    }
    return raw;
}

std::filesystem::path ChunkStore::chunk_path(std::string_view hash) const {
    return dir_ / fmt::format("{}.chk", hash);
}

std::filesystem::path ChunkStore::partial_path(std::string_view hash) const {
    return dir_ / fmt::format("{}.part", hash);
}

bool ChunkStore::has_chunk(std::string_view hash) const {
    // A hash from an unchecked reference could hold separators; it names no chunk file here.
    if (!is_chunk_hash(hash)) return false;
    const auto info = platform::file_info(chunk_path(hash));
    return info.has_value() && !info->is_directory;
}

Result<std::string> ChunkStore::read_chunk(const ChunkRef& chunk) const {
    if (!is_chunk_hash(chunk.blake3)) {
        return fail(CoreError::InvalidManifest{fmt::format("invalid blake3 hash '{}'", chunk.blake3)});
    }
    auto stored = read_whole_file(chunk_path(chunk.blake3));
    if (!stored) return fail(std::move(stored.error()));
    return decode_chunk(*stored, chunk);
}

bool ChunkStore::keep_if_valid(const ChunkRef& chunk) const {
    if (!has_chunk(chunk.blake3)) return false;
    if (read_chunk(chunk)) return true;
    remove_chunk(chunk.blake3);
    return false;
}

void ChunkStore::remove_chunk(std::string_view hash) const {
    if (!is_chunk_hash(hash)) return;
    std::error_code ignored;
    std::filesystem::remove(chunk_path(hash), ignored);
}

}  // namespace launcher_core
