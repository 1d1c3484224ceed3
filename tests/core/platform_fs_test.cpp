// The Linux back end of the file-system services: links stand in for reparse points, rename
// for the replacing move, errno values for the Windows error codes.
#include "platform/fs.hpp"

#include "error.hpp"
#include "fs/whole_file.hpp"
#include "platform/file_contents.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "platform/folder_guard.hpp"
#include "platform/open_folder.hpp"
#include "platform/output_file.hpp"
#include "platform/test_hooks.hpp"

#include "support/ends_within.hpp"
#include "support/folder_swap.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::tree_snapshot;
using launcher_test::write_file;

TEST(PlatformFs, EntryKindDoesNotFollowLinks) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    fs::create_directory(dir / "folder");
    write_file(dir / "file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "junction");
    fs::create_symlink(dir / "file", dir / "file-link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    EXPECT_EQ(entry_kind(dir / "folder").value(), EntryKind::Directory);
    EXPECT_EQ(entry_kind(dir / "file").value(), EntryKind::File);
    EXPECT_EQ(entry_kind(dir / "junction").value(), EntryKind::ReparsePoint);
    EXPECT_EQ(entry_kind(dir / "file-link").value(), EntryKind::ReparsePoint);
    EXPECT_EQ(entry_kind(dir / "dangling").value(), EntryKind::ReparsePoint);
    // Below a link the link is followed: only the last component is examined as it stands.
    EXPECT_EQ(entry_kind(dir / "junction" / ".").value(), EntryKind::Directory);
    EXPECT_EQ(entry_kind(dir / "absent").error(), std::errc::no_such_file_or_directory);
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(entry_kind(dir / "fifo").value(), EntryKind::Other);
#endif
}

TEST(PlatformFs, EntryInfoDescribesTheLinkItselfAndFileInfoItsTarget) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    write_file(dir / "file", "abc");
    fs::create_symlink(dir / "file", dir / "file-link");
    const auto target = file_info(dir / "file-link").value();
    EXPECT_EQ(target.size, 3u);
    EXPECT_FALSE(target.is_reparse_point);
    const auto link = entry_info(dir / "file-link").value();
    EXPECT_TRUE(link.is_reparse_point);
    EXPECT_EQ(link.size, (dir / "file").native().size());  // a link's size is its stored target's
    EXPECT_EQ(entry_info(dir / "file").value().last_write_time, target.last_write_time);
    EXPECT_EQ(entry_info(dir / "absent").error(), std::errc::no_such_file_or_directory);
}

TEST(PlatformFs, FileContentsIsACopyThatOutlivesChangesToTheFile) {
    TempDir dir;
    const std::string bytes(70000, 'm');
    write_file(dir / "big", bytes);
    write_file(dir / "empty", "");
    auto contents = FileContents::read(dir / "big", launcher_test::kTestFileMaxBytes);
    ASSERT_TRUE(contents);
    // Shortened by someone else after the read: the bytes already read stay readable.
    fs::resize_file(dir / "big", 0);
    FileContents moved = std::move(*contents);
    EXPECT_EQ(moved.bytes(), bytes);
    EXPECT_TRUE(contents->bytes().empty());
    EXPECT_TRUE(FileContents::read(dir / "empty", 0).value().bytes().empty());
    EXPECT_EQ(FileContents::read(dir.path(), launcher_test::kTestFileMaxBytes).error(), std::errc::is_a_directory);
    EXPECT_EQ(FileContents::read(dir / "absent", launcher_test::kTestFileMaxBytes).error(),
              std::errc::no_such_file_or_directory);
}

// Every read below the install root opens a file by its own name only: a link there is refused,
// never followed, and so is anything else but a regular file, at once: a FIFO that nobody writes
// to never holds a read up. A reader that is to write the file by its name afterwards refuses a
// file with another name too, which may be the file of a folder elsewhere.
TEST(PlatformFs, ReadsOpenOnlyARegularFileAtTheirOwnName) {
    TempDir dir;
    write_file(dir / "plain", "plain bytes");
    write_file(dir / "elsewhere", "bytes of a file elsewhere");
    using Read = std::function<std::expected<std::string, std::error_code>(const fs::path&)>;
    struct Reader {
        const char* name;
        Read read;
    };
    const auto through = [](auto reader) -> std::expected<std::string, std::error_code> {
        if (!reader) return std::unexpected(reader.error());
        std::string bytes(64, '\0');
        const auto n = reader->read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
        if (!n) return std::unexpected(n.error());
        bytes.resize(*n);
        return bytes;
    };
    const std::vector<Reader> readers = {
        {"FileContents::read",
         [](const fs::path& path) -> std::expected<std::string, std::error_code> {
             auto contents = FileContents::read(path, launcher_test::kTestFileMaxBytes);
             if (!contents) return std::unexpected(contents.error());
             return std::string(contents->bytes());
         }},
        {"FileReader::open_no_follow", [&](const fs::path& path) { return through(FileReader::open_no_follow(path)); }},
        {"FileReader::open_no_follow, other names refused",
         [&](const fs::path& path) {
             return through(FileReader::open_no_follow(path, FileReader::OtherNames::Refused));
         }},
        {"read_plain_file",
         [](const fs::path& path) -> std::expected<std::string, std::error_code> {
             auto bytes = read_plain_file(path, launcher_test::kTestFileMaxBytes);
             if (bytes) return *bytes;
             const auto* io = bytes.error().get_if<CoreError::IoPath>();
             EXPECT_NE(io, nullptr) << core_error_to_string(bytes.error());
             return std::unexpected(io != nullptr ? io->error : std::error_code());
         }},
    };
    struct Entry {
        const char* name;
        std::optional<launcher_test::Need> need;
        std::function<void(const fs::path&)> plant;
        // The error of a reader that takes a file with other names, and of one that refuses it.
        std::optional<std::errc> error;
        std::optional<std::errc> error_if_other_names_refused;
    };
    const std::vector<Entry> entries = {
        {"a regular file", std::nullopt, [&](const fs::path& at) { write_file(at, "plain bytes"); }, std::nullopt,
         std::nullopt},
        {"a hard link to a file elsewhere", std::nullopt,
         [&](const fs::path& at) { fs::create_hard_link(dir / "elsewhere", at); }, std::nullopt,
         std::errc::too_many_links},
        {"a symbolic link to a file elsewhere", launcher_test::Need::SymbolicLinks,
         [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere", at); },
         std::errc::too_many_symbolic_link_levels, std::errc::too_many_symbolic_link_levels},
        {"a FIFO nobody writes to", launcher_test::Need::Fifos, [](const fs::path& at) { launcher_test::plant_fifo(at); },
         std::errc::invalid_argument, std::errc::invalid_argument},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.need) {
            if (const auto why = launcher_test::missing(*entry.need)) {
                std::cout << "row \"" << entry.name << "\" not run here: " << *why << "\n";
                continue;
            }
        }
        const fs::path at = dir / "entry";
        entry.plant(at);
        for (const auto& reader : readers) {
            SCOPED_TRACE(reader.name);
            const bool refuses_other_names = std::string_view(reader.name).ends_with("other names refused");
            const auto expected = refuses_other_names ? entry.error_if_other_names_refused : entry.error;
            std::expected<std::string, std::error_code> got;
            ASSERT_TRUE(launcher_test::ends_within(
                std::chrono::seconds(20), [&] { got = reader.read(at); },
                [&] { launcher_test::release_fifo_readers(at); }))
                << "the read waited";
            const std::string seen = got ? *got : "error: " + got.error().message();
            if (expected) {
                EXPECT_TRUE(!got && got.error() == *expected)
                    << seen << ", expected: " << std::make_error_code(*expected).message();
            } else {
                EXPECT_EQ(seen, std::string_view(entry.name).starts_with("a hard link") ? "bytes of a file elsewhere"
                                                                                        : "plain bytes");
            }
        }
        fs::remove(at);
    }
    EXPECT_EQ(read_file(dir / "elsewhere"), "bytes of a file elsewhere");
}

// Each whole-file read takes the most bytes its file may hold: a longer file is refused with
// "file too large" and never read into memory. A sparse file of a terabyte, which takes no room on
// the disk, is refused by the length its handle shows, before anything is allocated (a buffer
// that size would end the test under the address sanitizer); a file whose length the handle does
// not show, as one that grew since, is read no further than one byte past the bound.
TEST(PlatformFs, WholeFileReadsStopAtTheirBound) {
    TempDir dir;
    using Read = std::function<std::expected<std::string, std::error_code>(const fs::path&, std::uint64_t)>;
    const auto io_error = [](const Result<std::string>& read) -> std::expected<std::string, std::error_code> {
        if (read) return *read;
        const auto* io = read.error().get_if<CoreError::IoPath>();
        EXPECT_NE(io, nullptr) << core_error_to_string(read.error());
        return std::unexpected(io != nullptr ? io->error : std::error_code());
    };
    const std::vector<std::pair<const char*, Read>> readers = {
        {"read_plain_file",
         [&](const fs::path& path, std::uint64_t bound) { return io_error(read_plain_file(path, bound)); }},
        {"read_whole_file",
         [&](const fs::path& path, std::uint64_t bound) { return io_error(read_whole_file(path, bound)); }},
        {"FileContents::read",
         [](const fs::path& path, std::uint64_t bound) -> std::expected<std::string, std::error_code> {
             auto contents = FileContents::read(path, bound);
             if (!contents) return std::unexpected(contents.error());
             return std::string(contents->bytes());
         }},
    };
    write_file(dir / "plain", "plain bytes");
    write_file(dir / "empty", "");
    ASSERT_FALSE(launcher_test::make_sparse_file(dir / "sparse", std::uint64_t{1} << 40));
    struct Case {
        const char* name;
        fs::path path;
        std::uint64_t bound;
        std::optional<std::string> bytes;  // none: refused as too large
    };
    std::vector<Case> cases = {
        {"a file of exactly the bound", dir / "plain", 11, "plain bytes"},
        {"a file one byte longer than the bound", dir / "plain", 10, std::nullopt},
        {"an empty file with a bound of 0", dir / "empty", 0, ""},
        {"a sparse file of a terabyte", dir / "sparse", 1048576, std::nullopt},
    };
#ifdef __linux__
    // The kernel's files show a length of 0 and hold more.
    cases.push_back({"a file longer than its handle shows", "/proc/self/status", 64, std::nullopt});
#endif
    for (const auto& [reader, read] : readers) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(reader) + ", " + c.name);
            const auto got = read(c.path, c.bound);
            if (c.bytes) {
                EXPECT_EQ(got.value_or("error: " + (got ? std::string() : got.error().message())), *c.bytes);
            } else {
                EXPECT_TRUE(!got && got.error() == std::errc::file_too_large)
                    << (got ? std::to_string(got->size()) + " bytes read" : got.error().message());
            }
        }
    }
}

TEST(PlatformFs, NewFileRefusesAnyExistingName) {
    TempDir dir;
    write_file(dir / "taken", "old");
    EXPECT_EQ(NewFile::create(dir / "taken").error(), std::errc::file_exists);
    EXPECT_EQ(read_file(dir / "taken"), "old");

    auto file = NewFile::create(dir / "fresh");
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->write_all("abc"));
    EXPECT_FALSE(file->sync());
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(file->close());  // closing twice is harmless
    EXPECT_EQ(read_file(dir / "fresh"), "abc");
}

TEST(PlatformFs, NewFileRefusesADanglingLinkWithoutCreatingItsTarget) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    fs::create_symlink(dir / "would-be-created", dir / "dangling");
    EXPECT_EQ(NewFile::create(dir / "dangling").error(), std::errc::file_exists);
    EXPECT_FALSE(fs::exists(dir / "would-be-created"));
}

// --- a link planted at a name the launcher is about to create --------------------------------

// The name the next temporary file of an atomic write of `name` gets in this process: the
// temporary names are numbered in turn, so anyone who knows the process id can plant a link there.
std::string next_temporary_name(std::string_view name) {
    const std::string now = temporary_file_name(name);
    const auto dot = now.rfind('.');
    return now.substr(0, dot + 1) + std::to_string(std::stoull(now.substr(dot + 1)) + 1);
}

template <typename T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
    return result ? std::error_code() : result.error();
}

// Where the planted link leads.
enum class Leads { Nowhere, ToAFile, ToAFolder };

// What the call does with the link, besides leaving alone what it leads to. A refusal is the
// error that says what stands there, never any error: an access denied is no refusal of a link.
enum class Outcome {
    NameTaken,        // fails as at any name that is taken (it exists), and the link stays
    LinkRefused,      // fails refusing the link: below a held root with `folder_link_error`,
                      // elsewhere with the link refusal (`is_link_refusal`); the link stays
    OpenRefusesLink,  // an open folder's own open: fails with the link refusal wherever it is
    ReplacesTheLink,  // replaces whatever has the name, a link itself
    Either,           // may take a link to a folder for a folder (outside a held root)
};

// How an open folder's sub-folder open refuses a link: on Windows as the guard does below a held
// root, on POSIX systems in the open folder alone, wherever it is.
#ifdef _WIN32
constexpr Outcome kOpenFolderLinkRefusal = Outcome::LinkRefused;
#else
constexpr Outcome kOpenFolderLinkRefusal = Outcome::OpenRefusesLink;
#endif

struct NewNameCase {
    const char* name;
    // Plants nothing; returns the name in `folder` that the call about to run creates.
    std::function<std::string(const fs::path& folder)> name_to_plant;
    std::function<std::error_code(const fs::path& folder)> run;
    Outcome outcome = Outcome::NameTaken;
    bool below_held_root_only = false;  // elsewhere the call follows a link on the way by design
};

class ALinkAtANewName : public ::testing::TestWithParam<NewNameCase> {};

// A link or junction at the name a file call is about to create, dangling or leading to a file or
// a folder elsewhere, as any user who may write in the folder can plant one: nothing is created,
// written or changed where it leads, inside a held install root and outside one.
TEST_P(ALinkAtANewName, NothingIsCreatedOrWrittenWhereItLeads) {
    if (launcher_test::running_under_wine()) {
        GTEST_SKIP() << "Wine makes no reparse point to plant: FSCTL_SET_REPARSE_POINT fails with error 50 and "
                        "CreateSymbolicLinkW creates nothing; and a Unix link, which Wine follows, shows no "
                        "reparse point through a handle and is refused by Wine's own creation of a new name";
    }
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const NewNameCase& row = GetParam();
    for (const bool held : {false, true}) {
        if (row.below_held_root_only && !held) continue;
        for (const Leads leads : {Leads::Nowhere, Leads::ToAFile, Leads::ToAFolder}) {
            SCOPED_TRACE(std::string(held ? "below a held root, " : "no root held, ") +
                         (leads == Leads::Nowhere ? "dangling" : leads == Leads::ToAFile ? "to a file" : "to a folder"));
            TempDir tmp;
            const fs::path folder = tmp / "root";
            const fs::path outside = tmp / "outside";
            fs::create_directories(folder / "state");
            write_file(folder / "state" / "file", "ours");
            write_file(outside / "precious", "keep me");
            fs::create_directories(outside / "folder");
            const fs::path target = leads == Leads::Nowhere  ? outside / "created-here"
                                    : leads == Leads::ToAFile ? outside / "precious"
                                                              : outside / "folder";
            const auto before = tree_snapshot(outside);
            std::optional<FolderGuard> guard;
            if (held) {
                auto taken = FolderGuard::hold(folder);
                ASSERT_TRUE(taken) << taken.error().message();
                guard.emplace(std::move(*taken));
            }
            const fs::path planted = folder / "state" / row.name_to_plant(folder / "state");
            // A junction on Windows: any user may make one, and it leads to a file as well as to a
            // folder.
            launcher_test::create_folder_link(target, planted);

            const std::error_code result = row.run(folder / "state");

            EXPECT_EQ(tree_snapshot(outside), before);
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "created-here")));
            if (row.outcome == Outcome::ReplacesTheLink) {
                // A junction, being a folder, cannot be replaced by a file.
                if (!result) {
                    EXPECT_EQ(read_file(planted), "ours");
                }
            } else if (row.outcome != Outcome::Either) {
                EXPECT_TRUE(result) << "the call went through the link";
                if (row.outcome == Outcome::NameTaken) {
                    EXPECT_EQ(result, std::errc::file_exists) << result.message();
                } else if (row.outcome == Outcome::LinkRefused && held) {
                    EXPECT_TRUE(is_folder_link_error(result)) << result.message();
                } else {
                    EXPECT_TRUE(is_link_refusal(result)) << result.message();
                }
                EXPECT_EQ(entry_kind(planted).value(), EntryKind::ReparsePoint);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ALinkAtANewName,
    ::testing::Values(
        NewNameCase{"new_file", [](const fs::path&) { return "new.bin"; },
                    [](const fs::path& f) { return error_of(NewFile::create(f / "new.bin")); }},
        NewNameCase{"temporary_file_of_an_atomic_write",
                    [](const fs::path&) { return next_temporary_name("trust_state.json"); },
                    [](const fs::path& f) {
                        auto written = launcher_core::write_file_atomic(f / "trust_state.json", "{}");
                        if (written) return std::error_code();
                        if (fs::exists(f / "trust_state.json")) ADD_FAILURE() << "the target was written";
                        if (const auto* io = written.error().get_if<CoreError::IoPath>()) return io->error;
                        ADD_FAILURE() << core_error_to_string(written.error());
                        return std::make_error_code(std::errc::io_error);
                    }},
        NewNameCase{"temporary_file_of_an_open_folders_atomic_write",
                    [](const fs::path&) { return next_temporary_name("marker"); },
                    [](const fs::path& f) {
                        auto opened = OpenFolder::open_no_follow(f);
                        if (!opened) return opened.error();
                        auto error = opened->write_file_atomic("marker", "written");
                        if (fs::exists(f / "marker")) ADD_FAILURE() << "the target was written";
                        return error;
                    }},
        NewNameCase{"second_name_of_a_file", [](const fs::path&) { return "second.bin"; },
                    [](const fs::path& f) { return platform::create_hard_link(f / "file", f / "second.bin"); }},
        NewNameCase{"folder", [](const fs::path&) { return "sub"; },
                    [](const fs::path& f) {
                        const auto quick = create_folders(f / "sub");
                        const auto durable = create_folders_durably(f / "sub");
                        return quick ? quick : durable;
                    },
                    Outcome::Either},
        NewNameCase{"folder_then_a_file_in_it", [](const fs::path&) { return "sub"; },
                    [](const fs::path& f) {
                        if (auto error = create_folders_durably(f / "sub")) return error;
                        return error_of(NewFile::create(f / "sub" / "new.bin"));
                    },
                    Outcome::LinkRefused, true},
        NewNameCase{"folder_made_in_an_open_folder", [](const fs::path&) { return "sub"; },
                    [](const fs::path& f) {
                        auto opened = OpenFolder::open_no_follow(f);
                        if (!opened) return opened.error();
                        return error_of(opened->create_folder("sub"));
                    },
                    kOpenFolderLinkRefusal},
        NewNameCase{"junction", [](const fs::path&) { return "junction"; },
                    [](const fs::path& f) { return create_junction(f / "junction", f); }},
        NewNameCase{"lock_file", [](const fs::path&) { return "launcher.lock"; },
                    [](const fs::path& f) {
                        auto opened = OpenFolder::open_no_follow(f);
                        if (!opened) return opened.error();
                        return error_of(opened->open_lock_file("launcher.lock"));
                    },
                    Outcome::OpenRefusesLink},
        NewNameCase{"file_written_from_its_start", [](const fs::path&) { return "journal.jsonl"; },
                    [](const fs::path& f) {
                        auto file = NewFile::create_or_truncate(f / "journal.jsonl");
                        if (!file) return file.error();
                        return file->write_all("written");
                    },
                    Outcome::LinkRefused},
        NewNameCase{"file_appended_to", [](const fs::path&) { return "chunk.part"; },
                    [](const fs::path& f) {
                        auto file = OutputFile::open(f / "chunk.part", OutputFile::Mode::Append);
                        if (!file) return file.error();
                        return file->write_all("written");
                    },
                    Outcome::LinkRefused},
        NewNameCase{"target_of_a_replacing_move", [](const fs::path&) { return "active.json"; },
                    [](const fs::path& f) { return replace_file(f / "file", f / "active.json"); },
                    Outcome::ReplacesTheLink}),
    [](const auto& info) { return std::string(info.param.name); });

// Large files are handed to the disk in windows while they are written; that must never change
// what ends up in them, for pieces that end inside, on or past a window's edge, and for a file
// emptied by a second writer.
TEST(PlatformFs, NewFileKeepsEveryByteOfLargeWrittenFiles) {
    TempDir dir;
    write_file(dir / "big", std::string(5 << 20, 'x'));
    auto file = NewFile::create_or_truncate(dir / "big");
    ASSERT_TRUE(file.has_value());
    std::string expected;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{(1 << 20) - 1000}, std::size_t{1},
                                   std::size_t{3 << 20}, std::size_t{12345}}) {
        std::string piece(size, '\0');
        for (std::size_t i = 0; i < size; ++i) piece[i] = static_cast<char>('a' + (expected.size() + i) % 23);
        EXPECT_FALSE(file->write_all(piece));
        expected += piece;
    }
    EXPECT_FALSE(file->sync());
    EXPECT_FALSE(file->close());
    EXPECT_TRUE(read_file(dir / "big") == expected);
}

TEST(PlatformFs, ReplaceFileMovesOverAnExistingTarget) {
    for (const auto durability :
         {MoveDurability::WriteThrough, MoveDurability::CacheOnly, MoveDurability::EntriesSyncedByCaller}) {
        SCOPED_TRACE(static_cast<int>(durability));
        TempDir dir;
        write_file(dir / "a" / "new", "new");
        write_file(dir / "b" / "target", "old");
        EXPECT_FALSE(replace_file(dir / "a" / "new", dir / "b" / "target", durability));
        EXPECT_EQ(read_file(dir / "b" / "target"), "new");
        EXPECT_FALSE(fs::exists(dir / "a" / "new"));
        EXPECT_EQ(replace_file(dir / "a" / "new", dir / "b" / "target", durability),
                  std::errc::no_such_file_or_directory);
    }
}

// A file a copy from a disc or Explorer's "Read-only" box marked read-only is still the
// launcher's own: every removal and replacing move of the back end takes it as any other (Windows
// itself refuses both on such a file).
TEST(PlatformFs, ReadOnlyEntriesAreRemovedAndReplacedAsAnyOther) {
    struct Row {
        const char* name;
        std::function<std::error_code(const fs::path& dir)> act;
        const char* gone;           // the entry the call removes, or none for a replacement
    };
    const auto open_folder = [](const fs::path& folder) { return OpenFolder::open_no_follow(folder).value(); };
    const std::vector<Row> rows = {
        {"remove_file", [](const fs::path& dir) { return remove_file(dir / "sub" / "f"); }, "sub/f"},
        {"FileFolder::remove_file",
         [](const fs::path& dir) { return FileFolder::open(dir / "sub").value().remove_file("f"); }, "sub/f"},
        {"OpenFolder::remove_file", [&](const fs::path& dir) { return open_folder(dir / "sub").remove_file("f"); },
         "sub/f"},
        {"OpenFolder::remove_tree", [&](const fs::path& dir) { return open_folder(dir).remove_tree("sub", 8); }, "sub"},
        {"replace_file",
         [](const fs::path& dir) {
             write_file(dir / "next", "new");
             return replace_file(dir / "next", dir / "sub" / "f");
         },
         nullptr},
        {"OpenFolder::write_file_atomic",
         [&](const fs::path& dir) { return open_folder(dir / "sub").write_file_atomic("f", "new"); }, nullptr},
#ifdef _WIN32
        // Windows' read-only attribute, unlike a POSIX file's mode, is no one's decision about
        // this file: a file the launcher writes again in place is written as any other.
        {"OutputFile::open",
         [](const fs::path& dir) {
             auto file = OutputFile::open(dir / "sub" / "f", OutputFile::Mode::Truncate);
             return file ? file->write_all("new") : file.error();
         },
         nullptr},
        {"NewFile::create_or_truncate",
         [](const fs::path& dir) {
             auto file = NewFile::create_or_truncate(dir / "sub" / "f");
             return file ? file->write_all("new") : file.error();
         },
         nullptr},
#endif
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        write_file(dir / "sub" / "f", "old");
        launcher_test::make_read_only(dir / "sub" / "f");
        EXPECT_FALSE(row.act(dir.path()));
        if (row.gone) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / row.gone)));
        } else {
            EXPECT_EQ(read_file(dir / "sub" / "f"), "new");
            EXPECT_EQ(tree_snapshot(dir / "sub").size(), 1u);
        }
    }
}

TEST(PlatformFs, MoveHookFailsOrPassesAndNestsBack) {
    TempDir dir;
    write_file(dir / "src", "x");
    const std::error_code busy(EBUSY, std::system_category());
    {
        ScopedMoveHook outer([&](const fs::path&, const fs::path&) { return busy; });
        EXPECT_EQ(replace_file(dir / "src", dir / "dst"), busy);
        {
            int calls = 0;
            ScopedMoveHook inner([&](const fs::path&, const fs::path&) {
                ++calls;
                return std::error_code();
            });
            EXPECT_FALSE(replace_file(dir / "src", dir / "mid"));
            EXPECT_EQ(calls, 1);
        }
        EXPECT_EQ(replace_file(dir / "mid", dir / "dst"), busy);
        EXPECT_TRUE(fs::exists(dir / "mid"));
    }
    EXPECT_FALSE(replace_file(dir / "mid", dir / "dst"));
    EXPECT_EQ(read_file(dir / "dst"), "x");
}

TEST(PlatformFs, JunctionsAreCreatedReadAndDeleted) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    fs::create_directory(dir / "target");
    write_file(dir / "target" / "inside", "i");
    ASSERT_FALSE(create_junction(dir / "link", dir / "target"));
    EXPECT_EQ(read_junction(dir / "link").value(), dir / "target");
    EXPECT_EQ(read_file(dir / "link" / "inside"), "i");
    EXPECT_EQ(final_path(dir / "link").value(), fs::canonical(dir / "target"));
    EXPECT_EQ(create_junction(dir / "link", dir / "target"), std::errc::file_exists);

    // Only links are deleted this way; a folder or file is refused untouched.
    EXPECT_EQ(delete_reparse_point(dir / "target"), std::errc::invalid_argument);
    EXPECT_EQ(delete_reparse_point(dir / "target" / "inside"), std::errc::invalid_argument);
    EXPECT_FALSE(delete_reparse_point(dir / "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
    EXPECT_EQ(read_file(dir / "target" / "inside"), "i");
    EXPECT_EQ(read_junction(dir / "target").error(), std::errc::invalid_argument);
}

TEST(PlatformFs, FileFolderListsAndDeletesOnlyItsPlainFiles) {
    TempDir dir;
    write_file(dir / "a.chk", "a");
    write_file(dir / "b.part", "b");
    write_file(dir / "sub" / "inner", "i");

    auto folder = FileFolder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    auto names = folder->file_names().value();
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<fs::path>{"a.chk", "b.part"}));

    EXPECT_FALSE(folder->remove_file("a.chk"));
    EXPECT_FALSE(fs::exists(dir / "a.chk"));
    EXPECT_EQ(folder->remove_file("a.chk"), launcher_test::os_error(ENOENT));
    EXPECT_TRUE(folder->remove_file("sub"));  // a folder is no file
    EXPECT_TRUE(fs::exists(dir / "sub" / "inner"));
    EXPECT_EQ(folder->file_names().value(), std::vector<fs::path>{"b.part"});

    // A file is no folder.
    EXPECT_FALSE(FileFolder::open(dir / "b.part"));
    EXPECT_EQ(FileFolder::open(dir / "absent").error(), launcher_test::os_error(ENOENT));
}

TEST(PlatformFs, FileFolderNeitherListsNorFollowsLinks) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    TempDir outside;
    write_file(outside / "keep", "k");
    write_file(dir / "a.chk", "a");
    fs::create_symlink(outside / "keep", dir / "file-link");
    fs::create_directory_symlink(outside.path(), dir / "folder-link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    auto folder = FileFolder::open(dir.path());
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(folder->file_names().value(), std::vector<fs::path>{"a.chk"});

    // A link at the folder itself is not followed.
    EXPECT_FALSE(FileFolder::open(dir / "folder-link"));
    EXPECT_EQ(read_file(outside / "keep"), "k");
}

TEST(PlatformFs, RemoveEmptyFolderRefusesContentAndFiles) {
    TempDir dir;
    write_file(dir / "full" / "f", "x");
    fs::create_directory(dir / "empty");
    EXPECT_EQ(remove_empty_folder(dir / "full"), std::errc::directory_not_empty);
    EXPECT_EQ(remove_empty_folder(dir / "full" / "f"), std::errc::not_a_directory);
    EXPECT_FALSE(remove_empty_folder(dir / "empty"));
    EXPECT_FALSE(fs::exists(dir / "empty"));
    EXPECT_TRUE(fs::exists(dir / "full" / "f"));
}

}  // namespace
}  // namespace launcher_core::platform
