// The glyph atlas check at each boundary and in its order, the CRC-32, and the SdfFontCache pass.
#include "cache_repair/sdf_font_cache.hpp"

#include "cache_repair/cache_files.hpp"
#include "log.hpp"
#include "platform/test_hooks.hpp"
#include "support/cache_fixtures.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace launcher_core {
namespace {

using launcher_test::TempDir;
using launcher_test::write_file;
using namespace launcher_test::cache_fixtures;

std::string reason_of(CacheFileCheck check) { return check ? std::string("ok") : check.error(); }

TEST(Crc32, CheckValueAndEmptyInput) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(&crc32_table(), &crc32_table());
    EXPECT_EQ(crc32_table()[1], 0x77073096u);
}

TEST(GlyphFile, ReasonsAtEachBoundaryInHeaderOrder) {
    struct Row {
        std::string name;
        std::function<void(GlyphFile&)> change;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"valid", [](GlyphFile&) {}, "ok"},
        {"empty payload with stored CRC 0",
         [](GlyphFile& f) {
             f.face_key.clear();
             f.glyphs.clear();
             f.used_rows = f.shelf_x = f.shelf_y = f.shelf_height = 0;
             f.crc = 0;
         },
         "ok"},
        // Each header fault comes with every later field broken too: the first one is reported.
        {"magic before all", [](GlyphFile& f) { f.magic = "ABCD"; f.format_version = 2; }, "invalid magic 0x44434241 (expected ZGSF)"},
        {"formatVersion", [](GlyphFile& f) { f.format_version = 2; f.header_size = 80; }, "unsupported formatVersion 2 (expected 1)"},
        {"headerSize", [](GlyphFile& f) { f.header_size = 80; f.atlas_size = 0; }, "unexpected headerSize 80 (expected 84)"},
        {"atlasSize 0", [](GlyphFile& f) { f.atlas_size = 0; f.used_rows = 0; f.shelf_x = 0; f.shelf_height = 0; f.glyphs.clear(); }, "invalid atlasSize 0"},
        {"atlasSize 16385", [](GlyphFile& f) { f.atlas_size = 16385; f.pixels = ""; f.glyph_count = 5000; }, "invalid atlasSize 16385"},
        {"used rows over atlas", [](GlyphFile& f) { f.used_rows = 5; f.glyph_count = 4097; }, "invalid shelf geometry"},
        {"shelf x over atlas", [](GlyphFile& f) { f.shelf_x = 5; }, "invalid shelf geometry"},
        {"shelf y over used rows", [](GlyphFile& f) { f.shelf_y = 3; f.shelf_height = 0; }, "invalid shelf geometry"},
        {"shelf y + height over used rows", [](GlyphFile& f) { f.shelf_y = 1; f.shelf_height = 2; }, "invalid shelf geometry"},
        {"shelf sum wrapping 32 bits", [](GlyphFile& f) { f.shelf_y = 1; f.shelf_height = 0xFFFFFFFF; }, "invalid shelf geometry"},
        {"glyphCount 4097", [](GlyphFile& f) { f.glyph_count = 4097; f.crc = 1; }, "faceKeyLen (4) or glyphCount (4097) out of bounds"},
        {"faceKeyLen 4097", [](GlyphFile& f) { f.face_key_len = 4097; }, "faceKeyLen (4097) or glyphCount (1) out of bounds"},
        {"size formula", [](GlyphFile& f) { f.pixels = std::string(31, 'p'); f.crc = 1; }, "size mismatch (143 != expected 144)"},
        {"CRC", [](GlyphFile& f) { f.crc = 0xdeadbeef; }, fmt::format("payload CRC32 mismatch (0x{:08x} != 0xdeadbeef)", [] {
             GlyphFile g;
             const std::string bytes = g.encode().substr(84);
             return crc32({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
         }())},
        {"flags before rectangle and duplicate", [](GlyphFile& f) { f.glyphs = {Glyph{7}, Glyph{7, 0, 0, 9, 1, 2, 0}}; },
         "glyph record 1 has invalid flags"},
        {"rectangle before duplicate", [](GlyphFile& f) { f.glyphs = {Glyph{7}, Glyph{7, 0, 0, 9, 1}}; }, "glyph 7 rect out of bounds"},
        {"duplicate", [](GlyphFile& f) { f.glyphs = {Glyph{7}, Glyph{7}}; }, "duplicate glyph index 7"},
        {"second flag", [](GlyphFile& f) { f.glyphs = {Glyph{1, 0, 0, 1, 1, 0, 2}}; }, "glyph record 0 has invalid flags"},
        {"width 0, height 1", [](GlyphFile& f) { f.glyphs = {Glyph{3, 0, 0, 0, 1}}; }, "glyph 3 rect out of bounds"},
        {"both 0 at any position", [](GlyphFile& f) { f.glyphs = {Glyph{3, 60000, 60000, 0, 0}}; }, "ok"},
        {"rectangle touching the edges", [](GlyphFile& f) { f.glyphs = {Glyph{3, 1, 1, 3, 1}}; }, "ok"},
        {"x + width over atlas", [](GlyphFile& f) { f.glyphs = {Glyph{3, 1, 0, 4, 1}}; }, "glyph 3 rect out of bounds"},
        {"y + height over used rows", [](GlyphFile& f) { f.glyphs = {Glyph{3, 0, 1, 1, 2}}; }, "glyph 3 rect out of bounds"},
    };
    TempDir dir;
    for (const auto& row : rows) {
        GlyphFile file;
        row.change(file);
        const auto path = dir / "a.sdfc";
        write_file(path, file.encode());
        EXPECT_EQ(reason_of(validate_sdf_font_file(path)), row.reason) << row.name;
    }
}

TEST(GlyphFile, SizeLimits) {
    TempDir dir;
    const auto path = dir / "a.sdfc";
    write_file(path, GlyphFile{}.encode().substr(0, 83));
    EXPECT_EQ(reason_of(validate_sdf_font_file(path)), "file truncated (83 bytes < 84)");
    std::filesystem::resize_file(path, kSdfFontFileMaxBytes + 1);
    EXPECT_EQ(reason_of(validate_sdf_font_file(path)), "file exceeds max size (16777217 > 16777216)");
}

TEST(SdfFontCacheFolder, OnePassRemovesTmpAndInvalidFilesKeepsTheRest) {
    TempDir dir;
    const auto cache = dir / "client" / "SdfFontCache";
    GlyphFile broken;
    broken.format_version = 9;
    write_file(cache / "good.sdfc", GlyphFile{}.encode());
    write_file(cache / "Bad.SDFC", broken.encode());
    write_file(cache / "atlas.sdfc.TMP", "partial");
    write_file(cache / "notes.txt", "kept");
    write_file(cache / "nested.sdfc" / "inner.sdfc", "not looked at");
    ScopedLogCapture capture;
    auto repaired = repair_sdf_font_cache(dir / "client");
    ASSERT_TRUE(repaired) << core_error_to_string(repaired.error());
    EXPECT_EQ(repaired->checked, 2u);
    EXPECT_EQ(repaired->removed, (std::vector{cache / "Bad.SDFC", cache / "atlas.sdfc.TMP"}));
    EXPECT_TRUE(std::filesystem::exists(cache / "good.sdfc"));
    EXPECT_TRUE(std::filesystem::exists(cache / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(cache / "nested.sdfc" / "inner.sdfc"));
    const auto logged = capture.records_of("launcher_core::cache_repair");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], (LogRecord{LogLevel::Warn, "launcher_core::cache_repair", "Repair removing corrupt SdfFontCache file",
                                    {{"path", (cache / "Bad.SDFC").string()},
                                     {"reason", "unsupported formatVersion 9 (expected 1)"}}}));
}

TEST(SdfFontCacheFolder, DeletionFailures) {
    TempDir dir;
    const auto cache = dir / "client" / "SdfFontCache";
    write_file(cache / "left.tmp", "partial");
    cache_files::ScopedRemoveHook refuse([](const std::filesystem::path&) {
        return std::make_error_code(std::errc::permission_denied);
    });
    // A leftover that cannot be deleted is neither an error nor listed.
    auto repaired = repair_sdf_font_cache(dir / "client");
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(repaired->removed.empty());
    // An invalid atlas that cannot be deleted ends the repair.
    write_file(cache / "bad.sdfc", "short");
    repaired = repair_sdf_font_cache(dir / "client");
    ASSERT_FALSE(repaired);
    ASSERT_TRUE(repaired.error().is<CoreError::IoPath>());
    EXPECT_EQ(repaired.error().get_if<CoreError::IoPath>()->path, cache / "bad.sdfc");
}

TEST(SdfFontCacheFolder, ALinkedFileIsNeitherJudgedNorRemoved) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    const auto cache = dir / "client" / "SdfFontCache";
    write_file(cache / "good.sdfc", GlyphFile{}.encode());
    write_file(dir / "outside.sdfc", "linked, not judged");
    std::filesystem::create_symlink(dir / "outside.sdfc", cache / "link.sdfc");
    auto repaired = repair_sdf_font_cache(dir / "client");
    ASSERT_TRUE(repaired) << core_error_to_string(repaired.error());
    EXPECT_EQ(repaired->checked, 1u);
    EXPECT_TRUE(repaired->removed.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(cache / "link.sdfc"));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside.sdfc"));
}

TEST(SdfFontCacheFolder, ALinkedFolderIsNotInspected) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    write_file(dir / "elsewhere" / "bad.sdfc", "short");
    std::filesystem::create_directories(dir / "client");
    launcher_test::create_folder_link(dir / "elsewhere", dir / "client" / "SdfFontCache");
    auto repaired = repair_sdf_font_cache(dir / "client");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->checked, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / "bad.sdfc"));
}

}  // namespace
}  // namespace launcher_core
