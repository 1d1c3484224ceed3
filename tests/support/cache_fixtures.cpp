/*
 * Serialises the test cache formats through the little-endian `Bytes` writer. Each encoder appends
 * fields in wire order, and any count, size or checksum a spec leaves unset is derived from the
 * content, so a test overrides only the field it wants wrong. `PackFolder::make` encodes the shard
 * files first and then records each encoded file's length and SHA-256 in the index, so the two
 * agree. `refresh_records` repeats that after a test edits a shard file, and `write` derives the
 * pointer from the encoded index last.
 */
#include "support/cache_fixtures.hpp"

#include "cache_repair/sdf_font_cache.hpp"
#include "support/temp_dir.hpp"

#include <cstring>

namespace launcher_test::cache_fixtures {

Bytes& Bytes::u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
}

// Low byte first: u16(0x1234) appends 0x34 then 0x12, and u32 and u64 split into halves the same
// way, so every multi-byte field is little-endian.
Bytes& Bytes::u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }

Bytes& Bytes::u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
}

Bytes& Bytes::u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }

Bytes& Bytes::raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
}

Bytes& Bytes::str(std::string_view text) {
    // The prefix holds the byte count of `text`, so an empty string writes the single byte 0x00.
    return raw(length_prefix(static_cast<std::uint32_t>(text.size()))).raw(text);
}

// Seven bits per byte, lowest group first, with the high bit set while more groups follow: 300
// gives 0xAC 0x02 (300 & 0x7f = 0x2C, or 0x80, then 300 >> 7 = 2). The do-while still emits one
// byte for length 0, and a 32-bit length takes at most five bytes.
std::string length_prefix(std::uint32_t length) {
    std::string out;
    do {
        std::uint8_t byte = length & 0x7f;
        length >>= 7;
        if (length != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (length != 0);
    return out;
}

// The build id is followed by three fixed strings, then the version 2 extras, shard records,
// counts, generated archive records, entries, and the per-entry tables before the end magic.
std::string IndexSpec::encode() const {
    Bytes b;
    b.raw(magic).i32(version).str(build_id).str("game").str("1.0").str("win64");
    // Only exactly 2 selects the extended layout; any other number a test sets is written into the
    // header with the version 1 layout.
    const bool v2 = version == 2;
    if (v2) {
        b.u32(flags).u16(reserved_count);
        // One 5-byte row of filler per reserved_count, so the default of 1 writes 5 bytes.
        b.raw(std::string(std::size_t{reserved_count} * 5, '\x07'));
    }
    // An overridden count is written as given while every shard record is still written, so the
    // count can disagree with the records.
    b.i32(shard_count.value_or(static_cast<std::int32_t>(shards.size())));
    for (const auto& shard : shards) {
        b.str(shard.name).u8(shard.pack_type).i64(shard.byte_length);
        b.raw({reinterpret_cast<const char*>(shard.sha256.data()), shard.sha256.size()});
        if (v2) b.u8(shard.v2_byte).str(shard.v2_string);
    }
    // The entry count can disagree with the entries in the same way.
    const std::int32_t entries_written = entry_count.value_or(static_cast<std::int32_t>(entries.size()));
    b.i32(archive_count).i32(entries_written);
    for (std::int32_t n = 0; n < archive_count; ++n) b.str("arc").str("b").str("c").str("d").u8(1).u32(2).u32(3).u32(4);
    for (const auto& entry : entries) {
        b.str(entry.name).i32(entry.archive).u8(entry.pack_type).u8(entry.extra);
        if (v2) b.u8(entry.codec);
        b.i32(entry.shard).i64(entry.offset).i32(entry.length);
        if (v2) b.i32(entry.uncomp_len);
        b.i32(entry.last);
    }
    // The tables follow entries.size(), not the written count: one 32-byte row per entry, plus a
    // second table of the same size in version 2.
    const std::size_t rows = entries.size();
    b.raw(std::string(rows * 32, '\x11'));
    if (v2) b.raw(std::string(rows * 32, '\x22'));
    b.raw(end_magic).raw(trailing);
    return b.bytes();
}

std::string ShardFile::encode() const {
    Bytes b;
    std::string padded = tag;
    // The tag is forced to exactly 48 bytes, NUL-padded or cut. With a four-byte magic and three
    // u32 fields before it, the header is 64 bytes, the default header_length.
    padded.resize(48, '\0');
    b.raw(magic).u32(version).u32(number).u32(header_length).raw(padded).raw(body);
    return b.bytes();
}

// Length and digest cover the whole encoded file, header included, so the record matches the bytes
// `write` puts on disk.
ShardRecord record_for(std::string name, std::uint8_t pack_type, std::string_view file) {
    ShardRecord record;
    record.name = std::move(name);
    record.pack_type = pack_type;
    record.byte_length = static_cast<std::int64_t>(file.size());
    record.sha256 = launcher_core::sha256_digest({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    return record;
}

std::string pointer_for(std::string_view build_id, std::string_view index_bytes) {
    return std::string(build_id) + "\t" + launcher_core::sha256_hex(index_bytes) + "\t" + std::to_string(index_bytes.size()) +
           "\n";
}

PackFolder PackFolder::make(std::vector<Shard> shards, std::int32_t version, std::uint32_t flags, std::string build_id) {
    PackFolder folder;
    folder.index.version = version;
    folder.index.flags = flags;
    folder.index.build_id = std::move(build_id);
    // Typed tags need both version 2 and flag bit value 2; otherwise every shard's tag is the
    // build id.
    const bool typed = version == 2 && (flags & 2) != 0;
    static constexpr std::array<std::string_view, 8> kTypes = {"animation", "audio", "config", "material_fx",
                                                               "model",     "scene", "texture", "ui"};
    for (std::size_t n = 0; n < shards.size(); ++n) {
        ShardFile file;
        file.number = static_cast<std::uint32_t>(n);
        // The % 8 keeps any pack_type inside the table, so pack_type 14 maps to "texture".
        file.tag = typed ? "zpak_v2_" + std::string(kTypes[shards[n].pack_type % 8]) : folder.index.build_id;
        file.body = shards[n].body;
        folder.index.shards.push_back(record_for(shards[n].name, shards[n].pack_type, file.encode()));
        EntryRecord entry;
        entry.shard = static_cast<std::int32_t>(n);
        entry.pack_type = shards[n].pack_type;
        // Each entry spans one shard's body; its offset keeps the default of 64, the same as the
        // default header length.
        entry.length = static_cast<std::int32_t>(shards[n].body.size());
        folder.index.entries.push_back(entry);
        folder.shard_files.push_back(std::move(file));
    }
    return folder;
}

// Expects index.shards to hold at least as many records as shard_files. Names and pack types are
// kept, while length and digest are recomputed from the current file bytes.
void PackFolder::refresh_records() {
    for (std::size_t n = 0; n < shard_files.size(); ++n) {
        auto& record = index.shards[n];
        record = record_for(record.name, record.pack_type, shard_files[n].encode());
    }
}

void PackFolder::write(const std::filesystem::path& folder) const {
    for (std::size_t n = 0; n < shard_files.size(); ++n) {
        // Shards are named by their index records. The pointer is written last from the same
        // encoded index bytes, so its hash and size match the .idx file unless a test set
        // `pointer`.
        write_file(folder / "Packs" / index.shards[n].name, shard_files[n].encode());
    }
    const std::string index_bytes = index.encode();
    write_file(folder / "Index" / (index.build_id + ".idx"), index_bytes);
    write_file(folder / "Index" / "current.txt", pointer.value_or(pointer_for(index.build_id, index_bytes)));
}

std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 2166136261u;
    for (char c : bytes) {
        // Bytes are read as unsigned, so values above 0x7f are not sign-extended before the XOR.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::string shader_pack(const std::vector<ShaderRecord>& records, std::uint32_t version, std::string_view trailing,
                        std::string_view magic) {
    Bytes b;
    // The u64(0) supplies the 8 reserved bytes after the version.
    b.raw(magic).u32(version).u64(0);
    for (const auto& record : records) {
        // Record header: magic, 8 zero bytes, stage, 3 zero bytes, then size and checksum, which
        // makes 24 bytes with a four-byte magic.
        b.raw(record.magic).u64(0).u8(record.stage).raw(std::string(3, '\0'));
        b.u32(record.payload_size.value_or(static_cast<std::uint32_t>(record.payload.size())));
        // The checksum defaults to one over the real payload even when payload_size is overridden,
        // so a wrong size can be tested alone.
        b.u32(record.checksum.value_or(fnv1a32(record.payload)));
        b.raw(record.payload);
    }
    b.raw(trailing);
    return b.bytes();
}

std::string GlyphFile::encode() const {
    Bytes payload;
    payload.raw(face_key);
    for (const auto& g : glyphs) {
        // Each glyph record is 24 bytes: index, four u16 geometry fields, 8 zero bytes, two flags
        // and 2 zero bytes.
        payload.u32(g.index).u16(g.x).u16(g.y).u16(g.width).u16(g.height).u64(0).u8(g.flag_a).u8(g.flag_b).u16(0);
    }
    // Default pixels are used_rows × atlas_size × 4 bytes, so 2 × 4 × 4 = 32 bytes with the
    // defaults.
    payload.raw(pixels.value_or(std::string(std::size_t{used_rows} * atlas_size * 4, '\x40')));
    const std::string& body = payload.bytes();
    Bytes b;
    // With a four-byte magic these header fields come to 84 bytes, the default header_size. The
    // CRC covers only the payload after the header: face key, glyph records and pixels.
    b.raw(magic).u32(format_version).u32(0).u32(header_size).raw(std::string(12, '\0'));
    b.u32(atlas_size).raw(std::string(24, '\0'));
    b.u32(face_key_len.value_or(static_cast<std::uint32_t>(face_key.size())));
    b.u32(used_rows).u32(shelf_x).u32(shelf_y).u32(shelf_height);
    b.u32(glyph_count.value_or(static_cast<std::uint32_t>(glyphs.size())));
    b.u32(crc.value_or(launcher_core::crc32({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})));
    b.raw(body);
    return b.bytes();
}

}  // namespace launcher_test::cache_fixtures
