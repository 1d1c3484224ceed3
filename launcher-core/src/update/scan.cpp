/*
 * Opens an installed file without following links and reports each chunk's offset, length and
 * BLAKE3 to the callback. Files of at most min_size bytes are read whole and hashed as one chunk.
 * Longer files go through the chunker, which pulls bytes from the open file and hashes each chunk
 * before the callback.
 */
#include "update/scan.hpp"

#include "chunker.hpp"
#include "crypto.hpp"
#include "platform/file_reader.hpp"

#include <vector>

namespace launcher_core {

Result<void> scan_file_chunks(const std::filesystem::path& path, const ChunkParams& params,
                              const ChunkScanCallback& callback) {
    // An installed file: a link at its name is refused, never followed.
    auto file = platform::FileReader::open_no_follow(path);
    if (!file) return fail(io_path_error(path, file.error()));
    const auto length = file->size();
    if (!length) return fail(io_path_error(path, length.error()));
    // An empty file reports no chunk and never calls the callback.
    if (*length == 0) return {};

    if (*length <= params.min_size) {
        // Too short to cut: the whole file is one chunk, as the publisher's chunker makes it.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*length));
        std::size_t filled = 0;
        // One read may return fewer bytes than asked, so reads repeat; a zero read means the file
        // shrank, and only the bytes read are hashed.
        while (filled < bytes.size()) {
            const auto n = file->read(std::span(bytes).subspan(filled));
            if (!n) return fail(io_path_error(path, n.error()));
            if (*n == 0) break;
            filled += *n;
        }
        bytes.resize(filled);
        if (bytes.empty()) return {};
        return callback(0, bytes.size(), blake3_hex(std::span<const std::uint8_t>(bytes)));
    }

    auto chunker = Chunker::create({params.min_size, params.avg_size, params.max_size});
    if (!chunker) return fail(std::move(chunker.error()));
    // Both lambdas capture by reference; split_stream returns before file and callback go out of
    // scope.
    const ChunkSource source = [&file](std::span<std::uint8_t> buffer) { return file->read(buffer); };
    const ChunkSink sink = [&callback](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        return callback(offset, bytes.size(), blake3_hex(bytes));
    };
    return chunker->split_stream(source, sink);
}

}  // namespace launcher_core
