// The local chunk scan: cuts an installed file with the release's content-defined chunking
// parameters and names each chunk by its BLAKE3, so that chunks a release needs can be copied
// out of files already on disk instead of being downloaded.
#pragma once

#include "error.hpp"
#include "records/file_entry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace launcher_core {

// Receives each chunk of the file in order: offset, length and the BLAKE3 of its bytes as 64
// lowercase hex characters. An error ends the scan with that error.
using ChunkScanCallback =
    std::function<Result<void>(std::uint64_t offset, std::uint64_t length, std::string_view hash)>;

// Cuts the file at `path` as the publisher cut the release (FastCDC 2020, normalisation level 1,
// the standard gear table): an empty file has no chunks; a file of at most `min_size` bytes is
// one chunk; a longer one is read as a stream, one buffer at a time.
// Failures: CoreError::IoPath when the file cannot be opened (a link at `path`, never followed,
// and anything else but a regular file included) or read; CoreError::InvalidManifest
// for a read failure inside the chunker or chunking sizes the chunker cannot use; the callback's
// error. The file is closed in every case.
Result<void> scan_file_chunks(const std::filesystem::path& path, const ChunkParams& params,
                              const ChunkScanCallback& callback);

}  // namespace launcher_core
