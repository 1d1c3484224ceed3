/*
 * Checks and cleans the client's glyph cache files. validate_sdf_font_file first bounds the file
 * size, then reads the whole file. It checks the fixed 84-byte header and derives the exact file
 * length from the header's counts and atlas geometry. Only once that length matches does it
 * compare the CRC-32 of everything after the header and then walk the glyph records.
 * repair_sdf_font_cache lists the SdfFontCache folder, deletes ".tmp" leftovers and runs the
 * validator on each ".sdfc" file, deleting every one that fails.
 */
#include "cache_repair/sdf_font_cache.hpp"

#include "cache_repair/cache_files.hpp"
#include "fs/whole_file.hpp"
#include "log.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace launcher_core {
namespace {

using cache_files::le16;
using cache_files::le32;

constexpr LogTarget kLog("launcher_core::cache_repair");

// Every header field read below lies at a fixed offset inside these 84 bytes (the last, the stored
// CRC, at 80..83), so a file at least this long can be read at those offsets.
constexpr std::uint64_t kHeaderBytes = 84;
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint32_t kMaxAtlasSize = 16384;
constexpr std::uint32_t kMaxFaceKeyLen = 4096;
constexpr std::uint32_t kMaxGlyphCount = 4096;
constexpr std::uint64_t kGlyphRecordBytes = 24;

}  // namespace

// Built once by the usual bitwise loop: each entry is its index shifted right eight times, XORed
// with the polynomial whenever a 1 bit drops off.
const std::array<std::uint32_t, 256>& crc32_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> out{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            out[n] = c;
        }
        return out;
    }();
    return table;
}

// Processes one byte per table lookup; with no bytes the two 0xFFFFFFFF values cancel and the
// result is 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    const auto& table = crc32_table();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (auto b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

CacheFileCheck validate_sdf_font_file(const std::filesystem::path& path) {
    auto size = cache_files::file_size(path);
    if (!size) return std::unexpected("stat failed: " + io_error_text(size.error()));
    // This lower bound is what lets the header reads at offsets up to 83 stay inside the bytes
    // read.
    if (*size < kHeaderBytes) return std::unexpected(fmt::format("file truncated ({} bytes < {})", *size, kHeaderBytes));
    if (*size > kSdfFontFileMaxBytes) {
        return std::unexpected(fmt::format("file exceeds max size ({} > {})", *size, kSdfFontFileMaxBytes));
    }
    auto bytes = read_plain_file(path, kSdfFontFileMaxBytes);
    if (!bytes) return std::unexpected("read failed: " + io_error_text(bytes.error().get_if<CoreError::IoPath>()->error));
    const std::string_view file(*bytes);
    // The length that was read is compared with the earlier stat, so a file that changed between
    // the two is rejected and every offset computed below refers to the bytes actually held.
    if (file.size() != *size) return std::unexpected(std::string("file size changed during read"));

    if (file.substr(0, 4) != "ZGSF") {
        return std::unexpected(fmt::format("invalid magic 0x{} (expected ZGSF)", cache_files::magic_hex(file.substr(0, 4))));
    }
    if (const auto version = le32(file, 4); version != kFormatVersion) {
        return std::unexpected(fmt::format("unsupported formatVersion {} (expected {})", version, kFormatVersion));
    }
    if (const auto header_size = le32(file, 12); header_size != kHeaderBytes) {
        return std::unexpected(fmt::format("unexpected headerSize {} (expected {})", header_size, kHeaderBytes));
    }
    const std::uint32_t atlas_size = le32(file, 28);
    // atlas_size is the row width, bounded here so that the size arithmetic below stays small:
    // used_rows * atlas_size * 4 is at most 16384 * 16384 * 4.
    if (atlas_size < 1 || atlas_size > kMaxAtlasSize) return std::unexpected(fmt::format("invalid atlasSize {}", atlas_size));
    const std::uint32_t face_key_len = le32(file, 56);
    const std::uint64_t used_rows = le32(file, 60);
    const std::uint64_t shelf_x = le32(file, 64);
    const std::uint64_t shelf_y = le32(file, 68);
    const std::uint64_t shelf_height = le32(file, 72);
    const std::uint32_t glyph_count = le32(file, 76);
    // The shelf values are widened to 64 bits before the sums, so shelf_y + shelf_height cannot
    // wrap. used_rows bounded by atlas_size keeps the pixel area inside the atlas.
    if (used_rows > atlas_size || shelf_x > atlas_size || shelf_y > used_rows || shelf_y + shelf_height > used_rows) {
        return std::unexpected(std::string("invalid shelf geometry"));
    }
    if (face_key_len > kMaxFaceKeyLen || glyph_count > kMaxGlyphCount) {
        return std::unexpected(fmt::format("faceKeyLen ({}) or glyphCount ({}) out of bounds", face_key_len, glyph_count));
    }
    const std::uint64_t glyphs_at = kHeaderBytes + face_key_len;
    // Header, face key, 24-byte glyph records, then used_rows rows of atlas_size four-byte pixels.
    // Example: face_key_len 10, glyph_count 2, used_rows 3, atlas_size 4 gives 84 + 10 + 48 + 48 =
    // 190 bytes.
    const std::uint64_t expected = glyphs_at + kGlyphRecordBytes * glyph_count + used_rows * atlas_size * 4;
    if (file.size() != expected) return std::unexpected(fmt::format("size mismatch ({} != expected {})", file.size(), expected));

    // The CRC covers the face key, the records and the pixels but not the header, so the stored
    // CRC at offset 80 is not part of its own input.
    const auto payload = file.substr(kHeaderBytes);
    const std::uint32_t computed = crc32({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    if (const auto stored = le32(file, 80); computed != stored) {
        return std::unexpected(fmt::format("payload CRC32 mismatch (0x{:08x} != 0x{:08x})", computed, stored));
    }

    std::unordered_set<std::uint32_t> seen;
    // The exact size check above guarantees that each 24-byte record, including the flag bytes at
    // 20 and 21, lies inside the file.
    for (std::uint32_t n = 0; n < glyph_count; ++n) {
        const std::size_t at = glyphs_at + kGlyphRecordBytes * n;
        const auto index = le32(file, at);
        const std::uint64_t x = le16(file, at + 4);
        const std::uint64_t y = le16(file, at + 6);
        const std::uint64_t width = le16(file, at + 8);
        const std::uint64_t height = le16(file, at + 10);
        const auto flag_a = static_cast<unsigned char>(file[at + 20]);
        const auto flag_b = static_cast<unsigned char>(file[at + 21]);
        if (flag_a > 1 || flag_b > 1) return std::unexpected(fmt::format("glyph record {} has invalid flags", n));
        // A 0 by 0 rectangle marks a glyph with no pixels and is accepted anywhere. Otherwise both
        // sides must be non-zero and the rectangle must fit within the atlas width and the used
        // rows.
        if ((width != 0 || height != 0) &&
            (width == 0 || height == 0 || x + width > atlas_size || y + height > used_rows)) {
            return std::unexpected(fmt::format("glyph {} rect out of bounds", index));
        }
        if (!seen.insert(index).second) return std::unexpected(fmt::format("duplicate glyph index {}", index));
    }
    return {};
}

Result<CacheFilesRepaired> repair_sdf_font_cache(const std::filesystem::path& client_folder) {
    CacheFilesRepaired out;
    const auto folder = client_folder / "SdfFontCache";
    // A missing folder, or a link in its place, yields an empty result with nothing checked.
    if (!cache_files::is_real_folder(folder)) return out;
    auto files = cache_files::regular_files_in(folder);
    if (!files) return fail(std::move(files.error()));
    for (const auto& path : *files) {
        const auto name = cache_files::lower_file_name(path);
        // Names are lower-cased first, so ".TMP" and ".SDFC" match too.
        if (name.ends_with(".tmp")) {
            // A leftover that cannot be deleted now is harmless; the next repair tries again.
            if (!cache_files::remove_file(path)) out.removed.push_back(path);
        } else if (name.ends_with(".sdfc")) {
            ++out.checked;
            auto check = validate_sdf_font_file(path);
            if (check) continue;
            kLog.warn("Repair removing corrupt SdfFontCache file", {log_field("path", path), log_field("reason", check.error())});
            // Unlike a stuck ".tmp" file, a corrupt atlas that cannot be deleted ends the whole
            // pass with an error, and later files are not checked.
            if (auto error = cache_files::remove_file(path)) return fail(io_path_error(path, error));
            out.removed.push_back(path);
        }
    }
    return out;
}

}  // namespace launcher_core
