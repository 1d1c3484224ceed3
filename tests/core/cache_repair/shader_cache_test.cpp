// The shader pack and warm-up list checks at each boundary, and the ShaderCache folder pass.
#include "cache_repair/shader_cache.hpp"

#include "cache_repair/cache_files.hpp"
#include "log.hpp"
#include "platform/test_hooks.hpp"
#include "support/cache_fixtures.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace launcher_core {
namespace {

using launcher_test::TempDir;
using launcher_test::write_file;
using namespace launcher_test::cache_fixtures;

// Folds a check result into one string, "ok" on success or the failure text, so each table row
// compares a single value.
std::string reason_of(CacheFileCheck check) { return check ? std::string("ok") : check.error(); }

// Each row changes one field of a default ShaderRecord or of the pack header and expects the exact
// reason. The reasons pin the limits: a 16-byte header, version 3, stage 3 accepted and 4 refused,
// and a payload size of 4 accepted but 3 or 16777217 refused.
TEST(ShaderPack, ReasonsAtEachBoundary) {
    const std::string dxbc = std::string("DXBC") + "body";
    ShaderRecord bad_fnv;
    bad_fnv.checksum = 0x12345678;
    ShaderRecord short_payload;
    short_payload.payload = "DXB";
    ShaderRecord huge;
    // One past 16777216 with no payload bytes behind it: the reason is out-of-range, not
    // truncated, so the range check comes before the length check.
    huge.payload_size = 16777217;
    ShaderRecord past_end;
    // Larger than the bytes that follow a lone record's header, so the reason is the truncated
    // payload rather than the size range.
    past_end.payload_size = 100;
    ShaderRecord no_dxbc;
    // Same length as a good payload, but its first four bytes are not DXBC.
    no_dxbc.payload = "DXBX....";
    ShaderRecord stage4;
    stage4.stage = 4;
    ShaderRecord stage3;
    stage3.stage = 3;
    ShaderRecord bad_magic;
    bad_magic.magic = "ABCD";
    ShaderRecord four_bytes;
    four_bytes.payload = "DXBC";
    // An empty record list gives the 16-byte header alone, which the first row accepts and the
    // second cuts to 15 bytes.
    const std::string header_only = shader_pack({});
    struct Row {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    // The magic is reported as its four bytes read as a little-endian number, so ABCD gives
    // 0x44434241. The offsets show that the header plus one default record end at byte 50, where
    // the second record or the trailing bytes begin. The FNV row prints the computed hash first
    // and the stored one second.
    const std::vector<Row> rows = {
        {"header only, 16 bytes", header_only, "ok"},
        {"15 bytes", header_only.substr(0, 15), "file truncated (15 bytes < 16)"},
        {"bad magic", shader_pack({}, 3, {}, "ABCD"), "invalid magic 0x44434241 (expected ZSCP)"},
        {"version 2", shader_pack({}, 2), "unsupported version 2 (expected 3)"},
        {"records of every stage, 4-byte payload", shader_pack({ShaderRecord{}, stage3, four_bytes}), "ok"},
        {"record magic", shader_pack({ShaderRecord{}, bad_magic}),
         "record 1 at offset 50 has invalid magic 0x44434241"},
        {"stage 4", shader_pack({stage4}), "record 0 has invalid stage 4"},
        {"payload size 3 with bytes following", shader_pack({short_payload}, 3, std::string(40, 'x')),
         "record 0 has out-of-range payload size 3"},
        {"payload size 16777217", shader_pack({huge}), "record 0 has out-of-range payload size 16777217"},
        {"payload past the end", shader_pack({past_end}), "record 0 payload truncated (100 > 10 remaining)"},
        {"DXBC missing", shader_pack({no_dxbc}), "record 0 missing DXBC magic"},
        {"FNV mismatch", shader_pack({bad_fnv}),
         fmt::format("record 0 FNV-1a mismatch (0x{:08x} != 0x12345678)", fnv1a32(ShaderRecord{}.payload))},
        {"20 trailing bytes", shader_pack({ShaderRecord{}}, 3, std::string(20, '\0')),
         "truncated record header at offset 50 (20 trailing bytes)"},
    };
    TempDir dir;
    for (const auto& row : rows) {
        const auto path = dir / "v3_cache.pack";
        write_file(path, row.bytes);
        // One file name is rewritten for each row. EXPECT_EQ rather than an assertion lets every
        // failing row report, labelled by its name.
        EXPECT_EQ(reason_of(validate_shader_pack(path)), row.reason) << row.name;
    }
}

TEST(ShaderPack, SizeCapIsCheckedBeforeReading) {
    TempDir dir;
    const auto path = dir / "v3_cache.pack";
    // A sparse file one byte over the cap: nothing of it is read.
    const auto error = launcher_test::make_sparse_file(path, kShaderPackMaxBytes + 1);
    ASSERT_FALSE(error) << error.message();
    // 536870913 is kShaderPackMaxBytes plus one, the size the file system reports for the sparse
    // file.
    EXPECT_EQ(reason_of(validate_shader_pack(path)), "file exceeds max size (536870913 > 536870912)");
    // A path that does not exist fails at the size query. Only the 13-character "stat failed: "
    // prefix is compared, because the rest is the platform's error text.
    EXPECT_EQ(reason_of(validate_shader_pack(dir / "missing")).substr(0, 13), "stat failed: ");
}

TEST(WarmupList, ReasonsAtEachBoundary) {
    struct Row {
        std::string name;
        std::string text;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"empty", "", "ok"},
        {"valid lines, comment with 4 columns, CRLF", "a\tb\tc\td\t1\textra\r\n# a\tb\tc\td\n\nx\ty\tz\tw\t0", "ok"},
        {"flag 2 after blank and comment lines", "\n# comment\na\tb\tc\td\t2\n",
         "warmup.list line 3 has invalid column-major flag"},
        {"4 columns", "a\tb\tc\td\t0\na\tb\tc\td\n", "warmup.list line 2 has 4 tab columns (expected >= 5)"},
        {"flag with a space", "a\tb\tc\td\t1 \n", "warmup.list line 1 has invalid column-major flag"},
        {"empty flag", "a\tb\tc\td\t\tz\n", "warmup.list line 1 has invalid column-major flag"},
        {"NUL byte", std::string("# ok\0\n", 6), "warmup.list contains NUL bytes"},
    };
    TempDir dir;
    for (const auto& row : rows) {
        const auto path = dir / "warmup.list";
        write_file(path, row.text);
        EXPECT_EQ(reason_of(validate_warmup_list(path)), row.reason) << row.name;
    }
    // Exactly kWarmupListMaxBytes zero bytes pass the size check and then fail on their NUL bytes.
    // One byte more fails on size first, so the cap is inclusive and is checked before the
    // content.
    const auto path = dir / "warmup.list";
    write_file(path, "");
    std::filesystem::resize_file(path, kWarmupListMaxBytes);
    EXPECT_EQ(reason_of(validate_warmup_list(path)), "warmup.list contains NUL bytes");
    std::filesystem::resize_file(path, kWarmupListMaxBytes + 1);
    EXPECT_EQ(reason_of(validate_warmup_list(path)), "warmup.list exceeds max size (16777217)");
}

// Only v3_cache.pack and warmup.list are checked, so checked is 2 and other.bin stays. The invalid
// ones are removed pack first, each with one Warn record that carries a path and a reason field.
TEST(ShaderCacheFolder, InvalidFilesAreRemovedWithAWarningValidOnesKept) {
    TempDir dir;
    const auto cache = dir / "client" / "ShaderCache";
    write_file(cache / "v3_cache.pack", shader_pack({}, 2));
    // Two columns, fewer than the five a line needs.
    write_file(cache / "warmup.list", "a\tb\n");
    write_file(cache / "other.bin", "anything");
    ScopedLogCapture capture;
    auto repaired = repair_shader_cache(dir / "client");
    ASSERT_TRUE(repaired) << core_error_to_string(repaired.error());
    EXPECT_EQ(repaired->checked, 2u);
    EXPECT_EQ(repaired->removed, (std::vector{cache / "v3_cache.pack", cache / "warmup.list"}));
    EXPECT_TRUE(std::filesystem::exists(cache / "other.bin"));
    const auto logged = capture.records_of("launcher_core::cache_repair");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (LogRecord{LogLevel::Warn, "launcher_core::cache_repair",
                                    "Repair removing corrupt player ShaderCache pack",
                                    {{"path", (cache / "v3_cache.pack").string()},
                                     {"reason", "unsupported version 2 (expected 3)"}}}));
    EXPECT_EQ(logged[1].message, "Repair removing corrupt player ShaderCache warmup.list");
    EXPECT_EQ(logged[1].field("reason"), "warmup.list line 1 has 2 tab columns (expected >= 5)");

    // With valid replacements both files are checked again and neither is removed, so a good file
    // survives a repair pass.
    write_file(cache / "v3_cache.pack", shader_pack({ShaderRecord{}}));
    write_file(cache / "warmup.list", "a\tb\tc\td\t0\n");
    repaired = repair_shader_cache(dir / "client");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->checked, 2u);
    EXPECT_TRUE(repaired->removed.empty());
}

TEST(ShaderCacheFolder, ALinkedFolderIsNotEntered) {
    // The folder link is not entered: nothing is checked, and the corrupt pack behind it stays
    // where it is.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    write_file(dir / "elsewhere" / "v3_cache.pack", "corrupt");
    std::filesystem::create_directories(dir / "client");
    launcher_test::create_folder_link(dir / "elsewhere", dir / "client" / "ShaderCache");
    auto repaired = repair_shader_cache(dir / "client");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->checked, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / "v3_cache.pack"));
}

TEST(ShaderCacheFolder, ALinkedPackIsNotJudged) {
    // A pack that is a symbolic link is neither counted nor removed, even though its target is
    // corrupt.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    write_file(dir / "elsewhere" / "v3_cache.pack", "corrupt");
    std::filesystem::create_directories(dir / "client" / "ShaderCache");
    std::filesystem::create_symlink(dir / "elsewhere" / "v3_cache.pack", dir / "client" / "ShaderCache" / "v3_cache.pack");
    auto repaired = repair_shader_cache(dir / "client");
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired->checked, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere" / "v3_cache.pack"));
}

TEST(ShaderCacheFolder, AnInvalidFileThatCannotBeDeletedEndsTheRepair) {
    TempDir dir;
    const auto cache = dir / "client" / "ShaderCache";
    write_file(cache / "v3_cache.pack", "corrupt");
    write_file(cache / "warmup.list", "corrupt");
    // Every removal reports permission_denied. The repair stops with an IoPath error naming the
    // pack, and warmup.list, also corrupt, is left in place, so the pack is handled first and a
    // failed removal ends the pass.
    cache_files::ScopedRemoveHook refuse([](const std::filesystem::path&) {
        return std::make_error_code(std::errc::permission_denied);
    });
    auto repaired = repair_shader_cache(dir / "client");
    ASSERT_FALSE(repaired);
    ASSERT_TRUE(repaired.error().is<CoreError::IoPath>());
    EXPECT_EQ(repaired.error().get_if<CoreError::IoPath>()->path, cache / "v3_cache.pack");
    EXPECT_TRUE(std::filesystem::exists(cache / "warmup.list"));
}

}  // namespace
}  // namespace launcher_core
