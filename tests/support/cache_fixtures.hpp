// Builders of the game client's cache files for tests, written from the formats' field tables:
// pack pointer, ZIDX index (version 1 or 2, every field overridable), ZPAK shards, shader packs,
// glyph atlases, and whole pack folders on disk.
#pragma once

#include "crypto.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_test::cache_fixtures {

// Little-endian byte writer.
class Bytes {
public:
    Bytes& u8(std::uint8_t v);
    Bytes& u16(std::uint16_t v);
    Bytes& u32(std::uint32_t v);
    Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Bytes& u64(std::uint64_t v);
    Bytes& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    Bytes& raw(std::string_view bytes);
    // 7-bit length prefix (least significant group first), then the bytes.
    Bytes& str(std::string_view text);
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// The 7-bit length prefix of a string of `length` bytes.
std::string length_prefix(std::uint32_t length);

// One shard record of an index.
struct ShardRecord {
    std::string name;
    std::uint8_t pack_type = 6;
    std::int64_t byte_length = 64;
    launcher_core::Digest32 sha256{};
    std::uint8_t v2_byte = 0;
    std::string v2_string = "s";
};

// One entry record of an index.
struct EntryRecord {
    std::string name = "asset";
    std::int32_t archive = 0;
    std::uint8_t pack_type = 6;
    std::uint8_t extra = 0;
    std::uint8_t codec = 0;  // version 2 only
    std::int32_t shard = 0;
    std::int64_t offset = 64;
    std::int32_t length = 0;
    std::int32_t uncomp_len = 0;  // version 2 only
    std::int32_t last = 0;
};

struct IndexSpec {
    std::string magic = "ZIDX";
    std::int32_t version = 1;
    std::string build_id = "build-1";
    std::uint32_t flags = 0;             // version 2 only
    std::uint16_t reserved_count = 1;    // version 2 only: n rows of 5 bytes
    std::vector<ShardRecord> shards;
    std::optional<std::int32_t> shard_count;  // default: shards.size()
    std::int32_t archive_count = 1;           // archive records are generated
    std::vector<EntryRecord> entries;
    std::optional<std::int32_t> entry_count;  // default: entries.size(); the tables always follow entries
    std::string end_magic = "ZEND";
    std::string trailing;

    std::string encode() const;
};

// A shard file: the 64-byte header, then `body`.
struct ShardFile {
    std::string magic = "ZPAK";
    std::uint32_t version = 1;
    std::uint32_t number = 0;
    std::uint32_t header_length = 64;
    std::string tag;  // padded with NUL bytes to 48
    std::string body;

    std::string encode() const;
};

// The index record that describes `file` exactly.
ShardRecord record_for(std::string name, std::uint8_t pack_type, std::string_view file);

// "build\tsha256\tsize\n" naming `index_bytes`.
std::string pointer_for(std::string_view build_id, std::string_view index_bytes);

// A valid pack folder: shards with correct headers, an index naming them (one entry per shard
// covering its body), and the pointer. Tests change what they need before `write`.
struct PackFolder {
    struct Shard {
        std::string name;
        std::uint8_t pack_type = 6;
        std::string body = "shard body";
    };

    IndexSpec index;
    std::vector<ShardFile> shard_files;  // parallel to index.shards
    std::optional<std::string> pointer;  // default: pointer_for(index)

    // Builds the valid folder for `shards`; version 2 with `flags` bit 1 uses typed tags.
    static PackFolder make(std::vector<Shard> shards, std::int32_t version = 1, std::uint32_t flags = 0,
                           std::string build_id = "build-1");

    // Re-derives the index's shard records from the shard files (after a test changed a file
    // and wants the index to agree with it).
    void refresh_records();

    // Writes Packs/<name>, Index/<build id>.idx and Index/current.txt under `folder`.
    void write(const std::filesystem::path& folder) const;
};

// A shader record: 24-byte header then the payload.
struct ShaderRecord {
    std::string magic = "ZSCR";
    std::uint8_t stage = 0;
    std::string payload = std::string("DXBC") + "shader";
    std::optional<std::uint32_t> payload_size;  // default: payload.size()
    std::optional<std::uint32_t> checksum;      // default: FNV-1a of payload
};

std::uint32_t fnv1a32(std::string_view bytes);

// "ZSCP", version, 8 reserved bytes, then the records and `trailing`.
std::string shader_pack(const std::vector<ShaderRecord>& records, std::uint32_t version = 3,
                        std::string_view trailing = {}, std::string_view magic = "ZSCP");

struct Glyph {
    std::uint32_t index = 0;
    std::uint16_t x = 0, y = 0, width = 1, height = 1;
    std::uint8_t flag_a = 0, flag_b = 1;
};

// A glyph atlas file. Unset counts and the CRC follow from the content.
struct GlyphFile {
    std::string magic = "ZGSF";
    std::uint32_t format_version = 1;
    std::uint32_t header_size = 84;
    std::uint32_t atlas_size = 4;
    std::string face_key = "face";
    std::uint32_t used_rows = 2;
    std::uint32_t shelf_x = 1, shelf_y = 0, shelf_height = 2;
    std::vector<Glyph> glyphs = {Glyph{}};
    std::optional<std::uint32_t> face_key_len;
    std::optional<std::uint32_t> glyph_count;
    std::optional<std::uint32_t> crc;
    std::optional<std::string> pixels;  // default: used_rows x atlas_size x 4 bytes

    std::string encode() const;
};

}  // namespace launcher_test::cache_fixtures
