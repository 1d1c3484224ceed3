// Pack folders: pointer, index and shard reasons, verification before any deletion, strays, and
// the client's verified-pack list.
#include "cache_repair/packs.hpp"
#include "platform/file_info.hpp"

#include "support/cache_fixtures.hpp"
#include "support/ends_within.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>

namespace launcher_core {
namespace {

using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;
using namespace launcher_test::cache_fixtures;

std::string message_of(const Result<void>& result) { return result ? std::string("ok") : core_error_to_string(result.error()); }

std::string invalid(const std::string& detail) { return "invalid manifest or format: " + detail; }

// Two shards "a.pak" and "b.pak" of pack type 6.
PackFolder two_shards(std::int32_t version = 1, std::uint32_t flags = 0) {
    return PackFolder::make({{"a.pak", 6, "first shard body"}, {"b.pak", 2, "second"}}, version, flags);
}

Result<void> verify(const std::filesystem::path& folder, PackRepairPart& part, const RewrittenPackNames& rewritten = {}) {
    return verify_and_prune_packs(folder, rewritten, part);
}

TEST(PackFolder, AValidFolderVerifiesAndCounts) {
    for (auto [version, flags] : {std::pair{1, 0u}, {2, 0u}, {2, 2u}, {2, 3u}}) {
        TempDir dir;
        two_shards(version, flags).write(dir.path());
        PackRepairPart part;
        ASSERT_EQ(message_of(verify(dir.path(), part)), "ok") << version << "/" << flags;
        EXPECT_EQ(part.pack_indexes_verified, 1u);
        EXPECT_EQ(part.pack_shards_verified, 2u);
        EXPECT_TRUE(part.packs_removed.empty());
    }
}

TEST(PackFolder, NoPointerMeansNothingToVerify) {
    TempDir dir;
    write_file(dir / "Packs" / "stray.pak", "kept: nothing says it is stray");
    PackRepairPart part;
    EXPECT_EQ(message_of(verify(dir.path(), part)), "ok");
    EXPECT_EQ(part.pack_indexes_verified, 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "Packs" / "stray.pak"));
}

TEST(PackPointer, Reasons) {
    const PackFolder folder = two_shards();
    const std::string index = folder.index.encode();
    const std::string sha = sha256_hex(index);
    const std::string size = std::to_string(index.size());
    std::string upper_sha = sha;
    for (auto& c : upper_sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        std::string name;
        std::string pointer;
        std::string reason;  // after "ZPAK pointer '{path}' " unless it starts with "!"
    };
    const std::vector<Row> rows = {
        {"byte order marks, CRLF, upper-case hash, more lines",
         "\xEF\xBB\xBF\xEF\xBB\xBF" "build-1\t" + upper_sha + "\t" + size + "\r\nignored\tline\n", "ok"},
        {"empty", "", "is empty"},
        {"only byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF", "is empty"},
        {"empty first line", "\nbuild-1\t" + sha + "\t" + size, "has 1 columns (expected 3)"},
        {"2 columns", "build-1\t" + sha + "\n", "has 2 columns (expected 3)"},
        {"4 columns", "build-1\t" + sha + "\t" + size + "\tx\n", "has 4 columns (expected 3)"},
        {"trailing space after the size", "build-1\t" + sha + "\t" + size + " \n", "has invalid index size '" + size + " '"},
        {"sign", "build-1\t" + sha + "\t+" + size, "has invalid index size '+" + size + "'"},
        {"empty size", "build-1\t" + sha + "\t", "has invalid index size ''"},
        {"size over 64 bits", "build-1\t" + sha + "\t18446744073709551616", "has invalid index size '18446744073709551616'"},
        {"size before build id", "../x\t" + sha + "\tx", "has invalid index size 'x'"},
        {"unsafe build id", "../x\t" + sha + "\t" + size, "has invalid build_id or SHA-256"},
        {"space in build id", " build-1\t" + sha + "\t" + size, "has invalid build_id or SHA-256"},
        {"63 hex digits", "build-1\t" + sha.substr(1) + "\t" + size, "has invalid build_id or SHA-256"},
        {"non-hex digit", "build-1\tg" + sha.substr(1) + "\t" + size, "has invalid build_id or SHA-256"},
        {"size over the limit", "build-1\t" + sha + "\t268435457", "!ZPAK index size 268435457 exceeds limit"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        PackFolder copy = folder;
        copy.pointer = row.pointer;
        copy.write(dir.path());
        PackRepairPart part;
        const auto pointer = dir / "Index" / "current.txt";
        const std::string expected =
            row.reason == "ok" ? "ok"
            : row.reason.starts_with("!") ? invalid(row.reason.substr(1))
                                          : invalid("ZPAK pointer '" + pointer.string() + "' " + row.reason);
        EXPECT_EQ(message_of(verify(dir.path(), part)), expected) << row.name;
    }
}

TEST(PackPointer, UnreadableOrNotText) {
    TempDir dir;
    two_shards().write(dir.path());
    write_file(dir / "Index" / "current.txt", "build-1\t\xff\n");
    PackRepairPart part;
    auto result = verify(dir.path(), part);
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<CoreError::IoPath>());
    EXPECT_EQ(result.error().get_if<CoreError::IoPath>()->path, dir / "Index" / "current.txt");
}

// A co-user of the install may put a FIFO or a link where the client keeps its pointer: the
// repair is never held up by the one nor reads where the other leads, and names the pointer.
TEST(PackPointer, AFifoOrALinkAtThePointerIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a link");
        if (const auto why = launcher_test::missing(fifo ? launcher_test::Need::Fifos : launcher_test::Need::SymbolicLinks)) {
            std::cout << "[ SKIPPED  ] " << (fifo ? "FIFO row: " : "link row: ") << *why << '\n';
            continue;
        }
        TempDir dir;
        two_shards().write(dir.path());
        const auto pointer = dir / "Index" / "current.txt";
        const auto elsewhere = dir / "elsewhere.txt";
        std::filesystem::rename(pointer, elsewhere);
        const std::string elsewhere_bytes = read_file(elsewhere);
        if (fifo) {
            launcher_test::plant_fifo(pointer);
        } else {
            std::filesystem::create_symlink(elsewhere, pointer);
        }
        PackRepairPart part;
        Result<void> result;
        ASSERT_TRUE(launcher_test::ends_within(
            std::chrono::seconds(30), [&] { result = verify(dir.path(), part); },
            [&] { launcher_test::release_fifo_readers(pointer); }))
            << "the repair waited on the pointer";
        ASSERT_FALSE(result) << "the pointer was read where the link leads";
        ASSERT_TRUE(result.error().is<CoreError::IoPath>()) << message_of(result);
        EXPECT_EQ(result.error().get_if<CoreError::IoPath>()->path, pointer);
        EXPECT_EQ(part.pack_indexes_verified, 0u);
        EXPECT_EQ(read_file(elsewhere), elsewhere_bytes);
    }
}

TEST(PackIndexFile, SizeDigestAndFormatReasonsNameTheIndex) {
    const PackFolder folder = two_shards();
    const std::string index = folder.index.encode();
    IndexSpec bad_magic = folder.index;
    bad_magic.magic = "ZIDY";
    struct Row {
        std::string name;
        std::string pointer;
        std::string index_bytes;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"size differs", pointer_for("build-1", index), index + "x",
         fmt::format("size {} != expected {}", index.size() + 1, index.size())},
        {"digest differs", pointer_for("build-1", index), "Y" + index.substr(1),
         fmt::format("SHA-256 {} != expected {}", sha256_hex("Y" + index.substr(1)), sha256_hex(index))},
        {"format", pointer_for("build-1", bad_magic.encode()), bad_magic.encode(), ": invalid ZIDX magic 0x5944495a"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        PackFolder copy = folder;
        copy.pointer = row.pointer;
        copy.write(dir.path());
        write_file(dir / "Index" / "build-1.idx", row.index_bytes);
        const auto path = dir / "Index" / "build-1.idx";
        const std::string sep = row.reason.starts_with(":") ? "" : " ";
        PackRepairPart part;
        EXPECT_EQ(message_of(verify(dir.path(), part)), invalid("ZPAK index '" + path.string() + "'" + sep + row.reason))
            << row.name;
    }
    TempDir dir;
    folder.write(dir.path());
    std::filesystem::remove(dir / "Index" / "build-1.idx");
    PackRepairPart part;
    auto missing = verify(dir.path(), part);
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().is<CoreError::IoPath>());
    EXPECT_EQ(missing.error().get_if<CoreError::IoPath>()->path, dir / "Index" / "build-1.idx");
}

TEST(PackShardFile, ReasonsInCheckOrder) {
    struct Row {
        std::string name;
        std::int32_t version;
        std::uint32_t flags;
        // Changes the second shard's file; `refresh` makes the index agree with its size and digest.
        std::function<void(ShardFile&)> change;
        bool refresh;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"one byte over byte_length", 1, 0, [](ShardFile& f) { f.body += "x"; f.magic = "XXXX"; }, false,
         "size mismatch (71 != expected 70)"},
        {"magic", 1, 0, [](ShardFile& f) { f.magic = "ABCD"; f.version = 2; }, true, "invalid shard magic 0x44434241"},
        {"version", 1, 0, [](ShardFile& f) { f.version = 2; f.number = 0; }, true, "unsupported shard version 2 (expected 1)"},
        {"shard number", 1, 0, [](ShardFile& f) { f.number = 0; f.header_length = 0; }, true, "header shard_number 0 != index 1"},
        {"header length", 1, 0, [](ShardFile& f) { f.header_length = 65; f.tag = "\xff"; }, true, "header length 65 != 64"},
        {"tag not UTF-8", 1, 0, [](ShardFile& f) { f.tag = "build-\xff"; }, true, "non-UTF-8 shard header tag"},
        {"tag differs", 1, 0, [](ShardFile& f) { f.tag = "build-2"; }, true, "shard tag 'build-2' != expected 'build-1'"},
        {"tag filling all 48 bytes", 1, 0, [](ShardFile& f) { f.tag = std::string(48, 't'); }, true,
         "shard tag '" + std::string(48, 't') + "' != expected 'build-1'"},
        {"build id where a typed tag is expected", 2, 2, [](ShardFile& f) { f.tag = "build-1"; }, true,
         "shard tag 'build-1' != expected 'zpak_v2_config'"},
        {"typed tag where the build id is expected", 2, 0, [](ShardFile& f) { f.tag = "zpak_v2_config"; }, true,
         "shard tag 'zpak_v2_config' != expected 'build-1'"},
        {"content differs from the digest", 1, 0, [](ShardFile& f) { f.body = "SECOND"; }, false, "SHA-256 mismatch"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        PackFolder folder = two_shards(row.version, row.flags);
        const auto expected_digest = to_hex(folder.index.shards[1].sha256);
        row.change(folder.shard_files[1]);
        if (row.refresh) folder.refresh_records();
        folder.write(dir.path());
        PackRepairPart part;
        std::string reason = row.reason;
        if (reason == "SHA-256 mismatch") {
            reason = fmt::format("SHA-256 mismatch ({} != {})", sha256_hex(folder.shard_files[1].encode()), expected_digest);
        }
        EXPECT_EQ(message_of(verify(dir.path(), part)),
                  invalid("ZPAK shard '" + (dir / "Packs" / "b.pak").string() + "': " + reason))
            << row.name;
    }
    TempDir dir;
    two_shards().write(dir.path());
    std::filesystem::remove(dir / "Packs" / "a.pak");
    PackRepairPart part;
    // The system's own text for a missing file ("No such file or directory" on Linux).
    const auto missing = platform::file_info(dir / "Packs" / "a.pak");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), 2);
    EXPECT_EQ(message_of(verify(dir.path(), part)),
              invalid("ZPAK shard '" + (dir / "Packs" / "a.pak").string() +
                      "': missing/unreadable: " + io_error_text(missing.error())));
}

TEST(PackShardFile, TheFirstFailingShardInIndexOrderIsReported) {
    std::vector<PackFolder::Shard> shards;
    for (int n = 0; n < 12; ++n) shards.push_back({fmt::format("s{:02}.pak", n), 1, std::string(1000 + n, 'b')});
    PackFolder folder = PackFolder::make(shards);
    TempDir dir;
    folder.write(dir.path());
    for (int n : {11, 7, 5}) write_file(dir / "Packs" / fmt::format("s{:02}.pak", n), "short");
    PackRepairPart part;
    EXPECT_EQ(message_of(verify(dir.path(), part)),
              invalid("ZPAK shard '" + (dir / "Packs" / "s05.pak").string() + "': size mismatch (5 != expected 1069)"));
}

TEST(PackShardFile, NameDifferingOnlyInCaseIsKept) {
    GTEST_SKIP() << "file names are exact on this platform; the index's name and the file's must match byte for byte";
}

TEST(PackStrays, UnnamedPacksAndIndexesAreDeletedOnlyAfterEverythingVerified) {
    TempDir dir;
    PackFolder folder = two_shards();
    folder.write(dir.path());
    write_file(dir / "Packs" / "old.pak", "stray");
    write_file(dir / "Packs" / "OLDER.PAK", "stray");
    write_file(dir / "Packs" / "y.pak" / "inside.pak", "a folder is left alone");
    write_file(dir / "Packs" / "notes.txt", "other files stay");
    write_file(dir / "Index" / "build-0.idx", "old index");
    write_file(dir / "Index" / "readme.txt", "kept");
    write_file(dir / "Index" / "pack-verified.tsv", "gone.pak\n");

    // A bad shard: nothing in the folder changes.
    write_file(dir / "Packs" / "b.pak", std::string(70, 'x'));
    PackRepairPart part;
    EXPECT_NE(message_of(verify(dir.path(), part)), "ok");
    for (const auto* name : {"Packs/old.pak", "Packs/OLDER.PAK", "Index/build-0.idx"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_EQ(read_file(dir / "Index" / "pack-verified.tsv"), "gone.pak\n");

    folder.write(dir.path());
    part = {};
    ASSERT_EQ(message_of(verify(dir.path(), part)), "ok");
    EXPECT_EQ(part.packs_removed,
              (std::vector{dir / "Packs" / "OLDER.PAK", dir / "Packs" / "old.pak", dir / "Index" / "build-0.idx"}));
    for (const auto* name : {"Packs/a.pak", "Packs/b.pak", "Packs/y.pak/inside.pak", "Packs/notes.txt",
                             "Index/build-1.idx", "Index/readme.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "Packs" / "old.pak"));
}

// Packs and lists an install copied from a disc left read-only are deleted and rewritten as any.
TEST(PackStrays, AReadOnlyStrayIsDeletedAndAReadOnlyListRewritten) {
    TempDir dir;
    two_shards().write(dir.path());
    write_file(dir / "Packs" / "old.pak", "stray");
    write_file(dir / "Index" / "pack-verified.tsv", "a.pak\ngone.pak\n");
    launcher_test::make_read_only(dir / "Packs" / "old.pak");
    launcher_test::make_read_only(dir / "Index" / "pack-verified.tsv");
    PackRepairPart part;
    ASSERT_EQ(message_of(verify(dir.path(), part)), "ok");
    EXPECT_EQ(part.packs_removed, std::vector{dir / "Packs" / "old.pak"});
    EXPECT_FALSE(std::filesystem::exists(dir / "Packs" / "old.pak"));
    EXPECT_EQ(read_file(dir / "Index" / "pack-verified.tsv"), "a.pak\n");
}

TEST(PackStrays, ALinkedPackFileIsLeftInPlace) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    two_shards().write(dir.path());
    write_file(dir / "elsewhere.pak", "linked");
    std::filesystem::create_symlink(dir / "elsewhere.pak", dir / "Packs" / "link.pak");
    PackRepairPart part;
    ASSERT_EQ(message_of(verify(dir.path(), part)), "ok");
    EXPECT_TRUE(part.packs_removed.empty());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "Packs" / "link.pak"));
    EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.pak"));
}

TEST(PackStrays, ALinkedPacksFolderIsNotListed) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    PackFolder folder = two_shards();
    folder.write(dir / "real");
    write_file(dir / "real" / "Packs" / "stray.pak", "stray");
    std::filesystem::create_directories(dir / "pack");
    std::filesystem::copy(dir / "real" / "Index", dir / "pack" / "Index");
    launcher_test::create_folder_link(dir / "real" / "Packs", dir / "pack" / "Packs");
    PackRepairPart part;
    ASSERT_EQ(message_of(verify(dir / "pack", part)), "ok");
    EXPECT_TRUE(part.packs_removed.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "real" / "Packs" / "stray.pak"));
}

TEST(PackStrays, NothingIsDeletedOrRewrittenThroughALinkedFolder) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    PackFolder skin = PackFolder::make({{"s.pak", 6, "skin"}});
    skin.write(dir / "shared");
    write_file(dir / "shared" / "Packs" / "other.pak", "not ours");
    write_file(dir / "shared" / "Index" / "pack-verified.tsv", "other.pak\n");
    std::filesystem::create_directories(dir / "data");
    launcher_test::create_folder_link(dir / "shared", dir / "data" / "Skin3D");
    auto part = repair_packs_in_dir(dir / "data", {});
    ASSERT_TRUE(part) << core_error_to_string(part.error());
    EXPECT_EQ(part->pack_shards_verified, 1u);
    EXPECT_TRUE(part->packs_removed.empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "shared" / "Packs" / "other.pak"));
    EXPECT_EQ(read_file(dir / "shared" / "Index" / "pack-verified.tsv"), "other.pak\n");

    // The same for a linked Index folder: its list is not rewritten.
    TempDir second;
    two_shards().write(second / "real");
    write_file(second / "real" / "Index" / "pack-verified.tsv", "gone.pak\n");
    std::filesystem::create_directories(second / "pack");
    std::filesystem::copy(second / "real" / "Packs", second / "pack" / "Packs");
    launcher_test::create_folder_link(second / "real" / "Index", second / "pack" / "Index");
    PackRepairPart linked;
    ASSERT_EQ(message_of(verify(second / "pack", linked)), "ok");
    EXPECT_EQ(read_file(second / "real" / "Index" / "pack-verified.tsv"), "gone.pak\n");
}

TEST(VerifiedPackList, DropAndKeepRules) {
    struct Row {
        std::string name;
        std::string list;
        RewrittenPackNames rewritten;
        std::string after;
        std::uint64_t dropped;
    };
    const std::string untouched = "# verified by the client\r\n\r\na.pak\t123\r\nB.PAK\tx\n\n";
    const std::vector<Row> rows = {
        {"nothing dropped: byte-identical", untouched, {}, untouched, 0},
        {"unverified and rewritten packs dropped, comments go too",
         "# header\na.pak\t1\r\n\ngone.pak\t2\nB.PAK\t3\n#x\nb.pak", {"b.pak"}, "a.pak\t1\n", 3},
        {"every line dropped", "gone.pak\n# c\n", {}, "", 1},
        {"only the first column counts", "a.pak.old\ta.pak\n", {}, "", 1},
    };
    for (const auto& row : rows) {
        TempDir dir;
        two_shards().write(dir.path());
        write_file(dir / "Index" / "pack-verified.tsv", row.list);
        PackRepairPart part;
        ASSERT_EQ(message_of(verify(dir.path(), part, row.rewritten)), "ok") << row.name;
        EXPECT_EQ(read_file(dir / "Index" / "pack-verified.tsv"), row.after) << row.name;
        EXPECT_EQ(part.pack_list_lines_dropped, row.dropped) << row.name;
    }
    TempDir dir;
    two_shards().write(dir.path());
    write_file(dir / "Index" / "pack-verified.tsv", "gone.pak\xff\n");
    PackRepairPart part;
    ASSERT_EQ(message_of(verify(dir.path(), part)), "ok");
    EXPECT_EQ(read_file(dir / "Index" / "pack-verified.tsv"), "gone.pak\xff\n");
}

TEST(PackRepairInDir, Skin3DIsCheckedWhenItHasAPointer) {
    TempDir dir;
    two_shards().write(dir.path());
    PackFolder skin = PackFolder::make({{"skin.pak", 4, "skin"}}, 2, 2, "skin-7");
    skin.write(dir / "Skin3D");
    write_file(dir / "Skin3D" / "Packs" / "stray.pak", "x");
    auto part = repair_packs_in_dir(dir.path(), {});
    ASSERT_TRUE(part) << core_error_to_string(part.error());
    EXPECT_EQ(part->pack_indexes_verified, 2u);
    EXPECT_EQ(part->pack_shards_verified, 3u);
    EXPECT_EQ(part->packs_removed, std::vector{dir / "Skin3D" / "Packs" / "stray.pak"});

    // The folder itself may have no pointer; Skin3D is still checked.
    std::filesystem::remove(dir / "Index" / "current.txt");
    write_file(dir / "Skin3D" / "Packs" / "skin.pak", "corrupt");
    part = repair_packs_in_dir(dir.path(), {});
    ASSERT_FALSE(part);
    EXPECT_NE(core_error_to_string(part.error()).find("ZPAK shard"), std::string::npos);
}

}  // namespace
}  // namespace launcher_core
