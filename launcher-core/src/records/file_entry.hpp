// The files of a release and the chunks they are assembled from, with the chunking sizes of the
// release. These records travel only inside a release manifest: they are read from its parsed
// `signed` value or from the JSON text of a state file that holds the manifest, and written into
// that text, always through the enclosing record's reader and writer.
//
// Texts are held exactly as read; their form (lowercase hex, path rules) is checked when the
// manifest is verified, not here.
#pragma once

#include "json/record.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_core {

// The content-defined chunking sizes of a release, in bytes.
struct ChunkParams {
    std::uint32_t min_size = 0;
    std::uint32_t avg_size = 0;
    std::uint32_t max_size = 0;

    bool operator==(const ChunkParams&) const = default;

    static constexpr auto json_record() {
        return json::record("ChunkParams",
                            json::required("min_size", &ChunkParams::min_size),
                            json::required("avg_size", &ChunkParams::avg_size),
                            json::required("max_size", &ChunkParams::max_size));
    }
};

// How a stored chunk is encoded: one zstd frame of the raw bytes, or the raw bytes themselves.
enum class ChunkCompression : std::uint8_t { zstd, none };

constexpr std::array<std::string_view, 2> json_variant_names(ChunkCompression) { return {"zstd", "none"}; }

// One content chunk of a file, named by the BLAKE3 of its raw bytes.
struct ChunkRef {
    std::string blake3;
    std::uint32_t raw_size = 0;
    std::uint32_t compressed_size = 0;
    ChunkCompression compression = ChunkCompression::zstd;
    std::uint64_t offset = 0;  // of the chunk's first raw byte in the assembled file

    bool operator==(const ChunkRef&) const = default;

    static constexpr auto json_record() {
        return json::record("ChunkRef",
                            json::required("blake3", &ChunkRef::blake3),
                            json::required("raw_size", &ChunkRef::raw_size),
                            json::required("compressed_size", &ChunkRef::compressed_size),
                            json::required("compression", &ChunkRef::compression),
                            json::required("offset", &ChunkRef::offset));
    }
};

// One file of a component, or the launcher executable of a release: its path relative to the
// component's folder ('/'-separated), length, whole-file digests and chunks in file order.
struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string blake3;
    bool executable = false;  // kept and written back; nothing acts on it
    std::vector<ChunkRef> chunks;

    bool operator==(const FileEntry&) const = default;

    static constexpr auto json_record() {
        return json::record("FileEntry",
                            json::required("path", &FileEntry::path),
                            json::required("size", &FileEntry::size),
                            json::required("sha256", &FileEntry::sha256),
                            json::required("blake3", &FileEntry::blake3),
                            json::defaulted("executable", &FileEntry::executable),
                            json::required("chunks", &FileEntry::chunks));
    }
};

}  // namespace launcher_core
