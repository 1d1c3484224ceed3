#include "trust/manifest_checks.hpp"

#include "fs.hpp"
#include "records/file_entry.hpp"
#include "trust/hex.hpp"

#include <fmt/format.h>

#include <string>

namespace launcher_core {

namespace {

CoreError invalid_manifest(std::string detail) { return CoreError::InvalidManifest{std::move(detail)}; }

}  // namespace

Result<void> validate_file_entry(const FileEntry& entry) {
    if (auto path = validate_manifest_path(entry.path); !path) return fail(std::move(path.error()));
    if (auto ok = require_lower_hex(entry.sha256, 64, "file.sha256"); !ok) return ok;
    if (auto ok = require_lower_hex(entry.blake3, 64, "file.blake3"); !ok) return ok;

    std::uint64_t offset = 0;
    for (const ChunkRef& chunk : entry.chunks) {
        if (auto ok = require_lower_hex(chunk.blake3, 64, "chunk.blake3"); !ok) return ok;
        if (chunk.raw_size == 0 || chunk.raw_size > kMaxChunkBytes) {
            return fail(invalid_manifest(fmt::format("invalid chunk raw_size {} in '{}'", chunk.raw_size, entry.path)));
        }
        if (chunk.compressed_size == 0 || chunk.compressed_size > kMaxChunkBytes) {
            return fail(invalid_manifest(
                fmt::format("invalid chunk compressed_size {} in '{}'", chunk.compressed_size, entry.path)));
        }
        if (chunk.offset != offset) {
            return fail(invalid_manifest(
                fmt::format("non-contiguous chunk offset {} (expected {}) in '{}'", chunk.offset, offset, entry.path)));
        }
        if (__builtin_add_overflow(offset, std::uint64_t{chunk.raw_size}, &offset)) {
            return fail(invalid_manifest("chunk size overflow"));
        }
    }
    if (offset != entry.size) {
        return fail(invalid_manifest(fmt::format("chunk sum {} != file size {} in '{}'", offset, entry.size, entry.path)));
    }
    return {};
}

}  // namespace launcher_core
