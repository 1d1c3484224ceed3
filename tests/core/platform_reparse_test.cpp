// What the Windows back end makes of an entry that carries a reparse point: only a name
// surrogate is a link; any other tag marks a file or folder of its own, whose data is reached by
// opening the very file again by its id, through the filter that serves it.
#include "platform/windows/reparse_tag.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#ifdef _WIN32
#include "platform/windows/win32.hpp"
#include "support/temp_dir.hpp"

#include <string>
#include <vector>
#endif

namespace launcher_core::platform {
namespace {

// Plain values: the rule is checked on every system, with the tags the system really uses.
TEST(PlatformReparse, OnlyANameSurrogateTagIsALink) {
    constexpr std::uint32_t kDirectory = 0x10;
    constexpr std::uint32_t kArchive = 0x20;
    struct Case {
        const char* what;
        std::uint32_t tag;
        bool link;
    };
    const Case cases[] = {
        {"symbolic link", 0xA000000C, true},
        {"junction (mount point)", 0xA0000003, true},
        {"symbolic link of the Linux subsystem", 0xA000001D, true},
        {"file compressed by the overlay filter", 0x80000017, false},
        {"deduplicated file", 0x80000013, false},
        {"cloud placeholder", 0x9000001A, false},
        {"cloud placeholder of another variant", 0x9000101A, false},
        // Leads to a program only when started; as an entry it is a file whose data the system
        // does not serve, so its reads fail.
        {"app execution alias", 0x8000001B, false},
        {"unknown tag", 0x00001234, false},
        {"unknown tag with the name surrogate bit", 0x20001234, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::is_link_tag(c.tag), c.link) << c.what;
        EXPECT_EQ(win32::is_link(win32::kReparsePointAttribute | kArchive, c.tag), c.link) << c.what;
        EXPECT_EQ(win32::is_link(win32::kReparsePointAttribute | kDirectory, c.tag), c.link) << c.what;
        // Without the reparse point attribute a listing's tag field holds the size of the
        // entry's extended attributes: whatever it reads, the entry is no link.
        EXPECT_FALSE(win32::is_link(kArchive, c.tag)) << c.what;
        EXPECT_FALSE(win32::is_link(kDirectory, c.tag)) << c.what;
    }
}

#ifdef _WIN32

using launcher_test::TempDir;
using launcher_test::write_file;

win32::Handle open_folder(const std::filesystem::path& path) {
    return win32::Handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, win32::kShareAll,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::string read_all(const win32::Handle& file) {
    std::string out;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
}

TEST(PlatformReparse, AReopenByIdReachesTheVeryFileCheckedNeverItsName) {
    TempDir dir;
    write_file(dir / "game.pak", "checked");
    const auto folder = open_folder(dir.path());
    ASSERT_TRUE(folder.valid());
    // Opened itself for its attributes only, as the back end opens an entry to learn its tag.
    auto entry = win32::open_native({folder.get(), L"game.pak", {}}, FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_OPEN, 0);
    ASSERT_TRUE(entry) << entry.error().message();
    const auto checked = win32::information_of(entry->get());
    ASSERT_TRUE(checked);

    auto reopened =
        win32::reopen_by_id(entry->get(), folder.get(), GENERIC_READ, win32::kShareAll, FILE_NON_DIRECTORY_FILE);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_FALSE(reopened->link);
    EXPECT_EQ(reopened->info.nFileIndexLow, checked->nFileIndexLow);
    EXPECT_EQ(reopened->info.nFileIndexHigh, checked->nFileIndexHigh);
    EXPECT_EQ(read_all(reopened->handle), "checked");

    // Moved aside, and another file put at its name: the reopen still reaches the file checked.
    ASSERT_TRUE(::MoveFileW((dir / "game.pak").c_str(), (dir / "game.pak.old").c_str()));
    write_file(dir / "game.pak", "planted");
    reopened = win32::reopen_by_id(entry->get(), folder.get(), GENERIC_READ, win32::kShareAll, FILE_NON_DIRECTORY_FILE);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(read_all(reopened->handle), "checked");
}

TEST(PlatformReparse, AFolderReopenedByIdListsItsOwnEntries) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    write_file(dir / "data" / "chunk.bin", "x");
    const auto folder = open_folder(dir.path());
    ASSERT_TRUE(folder.valid());
    auto entry = win32::open_native({folder.get(), L"data", {}}, FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_OPEN, 0);
    ASSERT_TRUE(entry) << entry.error().message();

    auto reopened = win32::reopen_by_id(entry->get(), folder.get(), FILE_LIST_DIRECTORY, win32::kShareAll, 0);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_TRUE(reopened->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::vector<std::wstring> names;
    EXPECT_FALSE(win32::for_each_entry(reopened->handle.get(),
                                       [&](std::wstring_view name, const FILE_ID_BOTH_DIR_INFO&) { names.emplace_back(name); }));
    EXPECT_EQ(names, std::vector<std::wstring>{L"chunk.bin"});
}

#endif

}  // namespace
}  // namespace launcher_core::platform
