#include "cache_repair/pack_index.hpp"

#include "byte_class.hpp"
#include "cache_repair/byte_cursor.hpp"
#include "cache_repair/cache_files.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

namespace launcher_core {
namespace {

constexpr std::array<std::string_view, 8> kPackTypeNames = {"animation", "audio", "config", "material_fx",
                                                            "model",     "scene", "texture", "ui"};
constexpr std::uint8_t kMaxPackType = 7;
constexpr std::uint8_t kMaxCodec = 2;
constexpr std::size_t kMaxPackNameBytes = 128;
constexpr std::size_t kEntryTableRowBytes = 32;
constexpr std::uint32_t kTypedTagFlag = 2;

// Propagates a cursor failure as the parse failure.
#define ZIDX_TRY(var, expr)                                   \
    auto var##_read = (expr);                                 \
    if (!var##_read) return std::unexpected(std::move(var##_read.error())); \
    const auto var = *var##_read

std::expected<void, std::string> skip_strings(ByteCursor& cursor, int count) {
    for (int i = 0; i < count; ++i) {
        if (auto s = cursor.read_string(); !s) return std::unexpected(std::move(s.error()));
    }
    return {};
}

}  // namespace

std::string_view pack_type_name(std::uint8_t pack_type) {
    return pack_type <= kMaxPackType ? kPackTypeNames[pack_type] : std::string_view();
}

bool is_safe_pack_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxPackNameBytes) return false;
    if (!every_byte(name, is_pack_name_byte)) return false;
    return name != "." && name != ".." && name.find("..") == std::string_view::npos;
}

std::string PackIndex::expected_tag(std::size_t position, std::string_view build_id) const {
    if (version == 2 && (flags & kTypedTagFlag) != 0) {
        return fmt::format("zpak_v2_{}", pack_type_name(shards[position].pack_type));
    }
    return std::string(build_id);
}

std::expected<PackIndex, std::string> parse_pack_index(std::string_view bytes, std::string_view build_id) {
    ByteCursor cursor(bytes);
    PackIndex index;

    ZIDX_TRY(magic, cursor.take(4));
    if (magic != "ZIDX") return std::unexpected(fmt::format("invalid ZIDX magic 0x{}", cache_files::magic_hex(magic)));
    ZIDX_TRY(version, cursor.i32());
    if (version != 1 && version != 2) return std::unexpected(fmt::format("unsupported ZIDX version {}", version));
    index.version = version;
    const bool v2 = version == 2;
    ZIDX_TRY(index_build_id, cursor.read_string());
    if (index_build_id != build_id) {
        return std::unexpected(fmt::format("ZIDX build_id '{}' != current.txt '{}'", index_build_id, build_id));
    }
    if (auto skipped = skip_strings(cursor, 3); !skipped) return std::unexpected(std::move(skipped.error()));
    if (v2) {
        ZIDX_TRY(flags, cursor.u32());
        index.flags = flags;
        ZIDX_TRY(reserved_count, cursor.u16());
        ZIDX_TRY(reserved, cursor.take(std::size_t{reserved_count} * 5));
        (void)reserved;
    }

    ZIDX_TRY(shard_count, cursor.i32());
    if (shard_count < 0 || shard_count > kMaxPackShards) return std::unexpected(fmt::format("invalid shard_count {}", shard_count));
    index.shards.reserve(static_cast<std::size_t>(shard_count));
    for (std::int32_t n = 0; n < shard_count; ++n) {
        PackShard shard;
        ZIDX_TRY(name, cursor.read_string());
        if (!is_safe_pack_name(name)) return std::unexpected(fmt::format("shard {} has unsafe filename '{}'", n, name));
        shard.file_name = std::string(name);
        ZIDX_TRY(pack_type, cursor.u8());
        if (pack_type > kMaxPackType) return std::unexpected(fmt::format("shard {} has invalid pack_type {}", n, pack_type));
        shard.pack_type = pack_type;
        ZIDX_TRY(length, cursor.u64());
        const auto signed_length = static_cast<std::int64_t>(length);
        if (signed_length < kPackShardHeaderBytes) {
            return std::unexpected(fmt::format("shard {} ('{}') has invalid byte_length {}", n, name, signed_length));
        }
        shard.byte_length = length;
        ZIDX_TRY(digest, cursor.take(32));
        std::memcpy(shard.sha256.data(), digest.data(), 32);
        if (v2) {
            ZIDX_TRY(extra_byte, cursor.u8());
            (void)extra_byte;
            if (auto skipped = skip_strings(cursor, 1); !skipped) return std::unexpected(std::move(skipped.error()));
        }
        index.shards.push_back(std::move(shard));
    }

    ZIDX_TRY(archive_count, cursor.i32());
    if (archive_count < 0 || archive_count > kMaxPackArchives) {
        return std::unexpected(fmt::format("invalid archive_count {}", archive_count));
    }
    ZIDX_TRY(entry_count, cursor.i32());
    if (entry_count < 0 || entry_count > kMaxPackEntries) return std::unexpected(fmt::format("invalid entry_count {}", entry_count));

    for (std::int32_t n = 0; n < archive_count; ++n) {
        if (auto skipped = skip_strings(cursor, 4); !skipped) return std::unexpected(std::move(skipped.error()));
        ZIDX_TRY(rest, cursor.take(1 + 3 * 4));
        (void)rest;
    }

    for (std::int32_t n = 0; n < entry_count; ++n) {
        if (auto skipped = skip_strings(cursor, 1); !skipped) return std::unexpected(std::move(skipped.error()));
        ZIDX_TRY(archive, cursor.i32());
        if (archive < 0 || archive >= archive_count) {
            return std::unexpected(fmt::format("entry {} has out-of-range archive {}", n, archive));
        }
        ZIDX_TRY(pack_type, cursor.u8());
        if (pack_type > kMaxPackType) return std::unexpected(fmt::format("entry {} has invalid pack_type {}", n, pack_type));
        ZIDX_TRY(extra_byte, cursor.u8());
        (void)extra_byte;
        if (v2) {
            ZIDX_TRY(codec, cursor.u8());
            if (codec > kMaxCodec) return std::unexpected(fmt::format("entry {} has unknown codec {}", n, codec));
        }
        ZIDX_TRY(shard, cursor.i32());
        if (shard < 0 || shard >= shard_count) return std::unexpected(fmt::format("entry {} has out-of-range shard {}", n, shard));
        ZIDX_TRY(raw_offset, cursor.u64());
        const auto offset = static_cast<std::int64_t>(raw_offset);
        ZIDX_TRY(length, cursor.i32());
        if (offset < kPackShardHeaderBytes || length < 0) {
            return std::unexpected(fmt::format("entry {} has invalid offset/length ({}/{})", n, offset, length));
        }
        if (v2) {
            ZIDX_TRY(uncompressed, cursor.i32());
            if (uncompressed < 0) return std::unexpected(fmt::format("entry {} has negative uncomp_len {}", n, uncompressed));
        }
        ZIDX_TRY(last, cursor.i32());
        if (last < 0) return std::unexpected(fmt::format("entry {} has invalid offset/length ({}/{})", n, offset, length));
        // Both are non-negative and below 2^63 and 2^31, so the sum cannot wrap.
        const auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
        const auto& target = index.shards[static_cast<std::size_t>(shard)];
        if (end > target.byte_length) {
            return std::unexpected(
                fmt::format("entry {} extends past shard {} ({} > {})", n, target.file_name, end, target.byte_length));
        }
    }

    const std::size_t table_bytes = static_cast<std::size_t>(entry_count) * kEntryTableRowBytes;
    ZIDX_TRY(table, cursor.take(table_bytes));
    (void)table;
    if (v2) {
        ZIDX_TRY(second_table, cursor.take(table_bytes));
        (void)second_table;
    }
    ZIDX_TRY(end_magic, cursor.take(4));
    if (end_magic != "ZEND") return std::unexpected(fmt::format("invalid ZEND magic 0x{}", cache_files::magic_hex(end_magic)));
    if (cursor.remaining() != 0) return std::unexpected(fmt::format("{} trailing bytes after ZEND", cursor.remaining()));
    return index;
}

#undef ZIDX_TRY

}  // namespace launcher_core
