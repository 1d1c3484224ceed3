// An install root held for a run: a folder anywhere below it swapped for a link or junction after
// the guard was taken never sends a write, move or deletion out of the root, however the path
// that names it is spelled.
#include "platform/folder_guard.hpp"

#include "platform/file_identity.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "platform/output_file.hpp"
#include "platform/test_hooks.hpp"

#include "support/folder_swap.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "platform/windows/win32.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#endif

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;
using launcher_test::Need;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::tree_snapshot;
using launcher_test::write_file;

template <typename T>
std::error_code error_of(const std::expected<T, std::error_code>& result) {
    return result ? std::error_code() : result.error();
}

class FolderGuardTest : public ::testing::Test {
protected:
    void SetUp() override { make_tree(); }

    // The launcher's folders and a game's, as a run finds them.
    void make_tree() { make_tree_at(root()); }
    static void make_tree_at(const fs::path& at) {
        for (const char* folder : {"staging/chunks", "staging/txn-1/files/sub", "state/backup/txn-1/empty",
                                   "game/client", "data-shared/packs"}) {
            fs::create_directories(at / folder);
        }
        write_file(at / "staging/chunks/old.chk", "old chunk");
        write_file(at / "staging/chunks/x.part", "chunk");
        write_file(at / "staging/journal.jsonl", "{}\n");
        write_file(at / "staging/txn-1/files/game.bin", "staged");
        write_file(at / "state/transaction.json", "{}");
        write_file(at / "state/active.json", "{}");
        write_file(at / "game/client/client.exe", "installed client");
        write_file(at / "data-shared/packs/world.pak", "installed pack");
    }

    fs::path root() const { return temp / "install"; }
    fs::path outside() const { return temp / "outside"; }

    // Moves `folder` aside and puts a link to a copy of it outside the root in its place; false
    // when the system refuses to move the folder (held for the run).
    bool swap_for_link(const std::string& folder) {
        std::error_code error;
        fs::rename(root() / folder, temp / "aside", error);
        if (error) return false;
        fs::copy(temp / "aside", outside(), fs::copy_options::recursive);
        launcher_test::create_folder_link(outside(), root() / folder);
        return true;
    }

    TempDir temp;
};

TEST_F(FolderGuardTest, AFolderSwappedForALinkDuringARunIsNeverFollowed) {
    ZOKA_SKIP_WITHOUT(Need::JunctionCreation);
    struct Row {
        const char* swapped;  // the folder swapped for a link just before the call
        const char* call;
        std::function<std::error_code(const fs::path& root)> run;
    };
    const std::vector<Row> rows = {
        {"staging", "new chunk part",
         [](const fs::path& r) { return error_of(NewFile::create(r / "staging/chunks/y.part")); }},
        {"staging/chunks", "chunk part appended",
         [](const fs::path& r) {
             return error_of(OutputFile::open(r / "staging/chunks/x.part", OutputFile::Mode::Append));
         }},
        {"staging", "journal line",
         [](const fs::path& r) {
             return error_of(OutputFile::open(r / "staging/journal.jsonl", OutputFile::Mode::Truncate));
         }},
        {"staging/chunks", "chunk moved into the store",
         [](const fs::path& r) {
             return replace_file(r / "staging/chunks/x.part", r / "staging/chunks/x.chk", MoveDurability::CacheOnly);
         }},
        {"staging/txn-1", "assembled file",
         [](const fs::path& r) { return error_of(NewFile::create_or_truncate(r / "staging/txn-1/files/game.bin")); }},
        {"staging/txn-1/files", "assembly folder",
         [](const fs::path& r) { return create_folders(r / "staging/txn-1/files/sub/deeper"); }},
        {"state/backup", "backup folder",
         [](const fs::path& r) { return create_folders_durably(r / "state/backup/txn-1/game/bin"); }},
        {"state", "state file moved in",
         [](const fs::path& r) {
             write_file(r / "game.tmp", "new state");
             return replace_file(r / "game.tmp", r / "state/active.json");
         }},
        {"state", "journal removed", [](const fs::path& r) { return remove_file(r / "state/transaction.json"); }},
        {"state/backup", "backup folder removed",
         [](const fs::path& r) { return remove_empty_folder(r / "state/backup/txn-1/empty"); }},
        {"staging/chunks", "chunk store emptied",
         [](const fs::path& r) {
             auto folder = FileFolder::open(r / "staging/chunks");
             if (!folder) return folder.error();
             return folder->remove_file("old.chk");
         }},
        {"data-shared/packs", "installed file moved to the backup",
         [](const fs::path& r) {
             return replace_file(r / "data-shared/packs/world.pak", r / "state/backup/txn-1/world.pak",
                                 MoveDurability::EntriesSyncedByCaller);
         }},
        {"game/client", "staged file moved into place",
         [](const fs::path& r) {
             return replace_file(r / "staging/txn-1/files/game.bin", r / "game/client/client.exe");
         }},
        {"game/client", "game file written",
         [](const fs::path& r) { return error_of(NewFile::create_or_truncate(r / "game/client/client.exe")); }},
        {"game", "game folder made", [](const fs::path& r) { return create_folders_durably(r / "game/client/bin"); }},
        {"game/client", "game file deleted",
         [](const fs::path& r) { return remove_file(r / "game/client/client.exe"); }},
        {"game/client", "junction made",
         [](const fs::path& r) { return create_junction(r / "game/client/Data", r / "data-shared"); }},
        {"game/client", "entry read before a move",
         [](const fs::path& r) { return error_of(entry_kind(r / "game/client/client.exe")); }},
        {"data-shared/packs", "folder synced after its moves",
         [](const fs::path& r) { return sync_folder(r / "data-shared/packs"); }},
        {"data-shared", "folder opened to remove from",
         [](const fs::path& r) { return error_of(OpenFolder::open_no_follow(r / "data-shared/packs")); }},
        {"game/client", "second name made",
         [](const fs::path& r) {
             return platform::create_hard_link(r / "staging/txn-1/files/game.bin", r / "game/client/linked.bin");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.swapped) + ": " + row.call);
        fs::remove_all(root());
        fs::remove_all(temp / "aside");
        fs::remove_all(outside());
        make_tree();
        auto guard = FolderGuard::hold(root());
        ASSERT_TRUE(guard) << guard.error().message();

        bool swapped = false;
        std::map<std::string, std::string> before;
        std::error_code result;
        {
            // The hook runs before the call holds anything: on every system the swap succeeds.
            ScopedGuardedCallHook hook([&](const fs::path&) {
                if (swapped || fs::exists(temp / "aside")) return;
                swapped = swap_for_link(row.swapped);
                if (swapped) before = tree_snapshot(outside());
            });
            result = row.run(root());
        }
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(is_folder_link_error(result)) << result.message();
        EXPECT_EQ(tree_snapshot(outside()), before);
    }
}

TEST_F(FolderGuardTest, ALinkPlantedAsTheFileItselfIsRefused) {
    ZOKA_SKIP_WITHOUT(Need::SymbolicLinks);
    write_file(temp / "victim", "keep");
    for (const char* planted : {"staging/txn-1/files/game.bin", "game/client/client.exe"}) {
        SCOPED_TRACE(planted);
        fs::remove(root() / planted);
        fs::create_symlink(temp / "victim", root() / planted);
    }
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);

    const std::vector<std::pair<const char*, std::function<std::error_code()>>> opens = {
        {"truncated", [&] { return error_of(NewFile::create_or_truncate(root() / "staging/txn-1/files/game.bin")); }},
        {"appended",
         [&] { return error_of(OutputFile::open(root() / "staging/txn-1/files/game.bin", OutputFile::Mode::Append)); }},
        {"written from the start",
         [&] { return error_of(OutputFile::open(root() / "game/client/client.exe", OutputFile::Mode::Truncate)); }},
    };
    for (const auto& [how, open] : opens) {
        SCOPED_TRACE(how);
        const auto error = open();
        EXPECT_TRUE(is_folder_link_error(error)) << error.message();
    }
    EXPECT_EQ(read_file(temp / "victim"), "keep");
}

TEST_F(FolderGuardTest, OutsideTheHeldRootAndAfterTheGuardLinksAreFollowedAsBefore) {
    ZOKA_SKIP_WITHOUT(Need::JunctionCreation);
    fs::create_directories(temp / "elsewhere");
    launcher_test::create_folder_link(temp / "elsewhere", temp / "linked");
    {
        auto guard = FolderGuard::hold(root());
        ASSERT_TRUE(guard);
        // Not below the root: the guard has no say there.
        auto file = NewFile::create(temp / "linked" / "a.bin");
        ASSERT_TRUE(file) << file.error().message();
    }
    EXPECT_TRUE(fs::exists(temp / "elsewhere/a.bin"));

    fs::rename(root() / "game", temp / "aside");
    launcher_test::create_folder_link(temp / "elsewhere", root() / "game");
    auto file = NewFile::create(root() / "game" / "b.bin");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(fs::exists(temp / "elsewhere/b.bin"));
}

TEST_F(FolderGuardTest, TheRunsOwnRemovalOfAHeldFolderSucceeds) {
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);
    for (const char* folder : {"state/backup/txn-2/game", "game/client/old"}) {
        SCOPED_TRACE(folder);
        const auto parent = (root() / folder).parent_path();
        ASSERT_FALSE(create_folders_durably(root() / folder));
        ASSERT_FALSE(error_of(NewFile::create(root() / folder / "a.bin")));
        EXPECT_FALSE(remove_file(root() / folder / "a.bin"));
        EXPECT_FALSE(remove_empty_folder(root() / folder));
        EXPECT_FALSE(fs::exists(root() / folder));
    }
    EXPECT_FALSE(remove_empty_folder(root() / "state/backup/txn-2"));
    EXPECT_FALSE(fs::exists(root() / "state/backup/txn-2"));
}

// The root's own spelling is one of several that lead below it: each of them is held as well.
TEST_F(FolderGuardTest, APathSpelledOtherwiseIsHeldAllTheSame) {
    struct Spelling {
        const char* name;
        const char* file;  // the file each spelling creates in `state`
        std::function<std::optional<fs::path>(const fs::path& root, const fs::path& temp)> form;
    };
    const std::vector<Spelling> spellings = {
        {"relative to the current folder", "relative.json",
         [](const fs::path& r, const fs::path&) -> std::optional<fs::path> {
             auto relative = fs::relative(r, fs::current_path());
             if (relative.empty()) return std::nullopt;  // on another drive
             return relative;
         }},
        {"through a link above the root", "linked.json",
         [](const fs::path&, const fs::path& t) -> std::optional<fs::path> {
             if (launcher_test::missing(Need::JunctionCreation)) return std::nullopt;
             std::error_code ignored;
             fs::remove(t / "alias", ignored);
             launcher_test::create_folder_link(t, t / "alias");
             return t / "alias" / "install";
         }},
#ifdef _WIN32
        {"in other letter case", "case.json",
         [](const fs::path& r, const fs::path&) -> std::optional<fs::path> {
             std::wstring text = r.native();
             for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
             return fs::path(text);
         }},
        {"with the \\\\?\\ prefix", "verbatim.json",
         [](const fs::path& r, const fs::path&) -> std::optional<fs::path> {
             return fs::path(win32::full_path(r));
         }},
#endif
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling.name);
        auto other = spelling.form(root(), temp.path());
        if (!other) continue;
        auto guard = FolderGuard::hold(root());
        ASSERT_TRUE(guard);
        int seen = 0;
        {
            ScopedGuardedCallHook hook([&](const fs::path&) { ++seen; });
            EXPECT_FALSE(error_of(NewFile::create(*other / "state" / spelling.file)));
        }
        EXPECT_EQ(seen, 1) << "the call was not held";
        EXPECT_TRUE(fs::exists(root() / "state" / spelling.file));
        if (launcher_test::missing(Need::JunctionCreation)) continue;
        // And so a link below the root is refused however the path is spelled.
        fs::create_directories(outside());
        fs::rename(root() / "game", temp / "aside");
        launcher_test::create_folder_link(outside(), root() / "game");
        EXPECT_TRUE(is_folder_link_error(error_of(NewFile::create(*other / "game" / "a.bin"))));
        EXPECT_TRUE(fs::is_empty(outside()));
        fs::remove(root() / "game");
        fs::rename(temp / "aside", root() / "game");
    }
}

TEST_F(FolderGuardTest, APathLeadingIntoTheRootThroughALinkElsewhereIsRefused) {
    ZOKA_SKIP_WITHOUT(Need::JunctionCreation);
    launcher_test::create_folder_link(root() / "state", temp / "into-state");
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);
    EXPECT_TRUE(is_folder_link_error(error_of(NewFile::create(temp / "into-state" / "a.json"))));
    EXPECT_TRUE(is_folder_link_error(remove_file(temp / "into-state" / "active.json")));
    EXPECT_FALSE(fs::exists(root() / "state" / "a.json"));
    EXPECT_TRUE(fs::exists(root() / "state" / "active.json"));
}

#ifdef _WIN32
// The file name of `path` on the Unix side of Wine.
std::string unix_name_under_wine(const fs::path& path) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return {};
    char* name = to_unix(path.c_str());
    if (name == nullptr) return {};
    std::string out(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// Runs a Unix program under Wine (which starts Unix programs as it starts its own), then waits
// until `done` holds: Wine gives no reliable end or exit code for a Unix program.
void run_unix_under_wine(const std::string& command, const std::function<bool()>& done) {
    std::wstring line = win32::widen(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << command << ": error " << ::GetLastError();
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ASSERT_TRUE(launcher_test::wait_until(done)) << command << " had no effect";
}
#endif

// Makes `link` a link to the folder `target`, or points the link there at `target` instead: a
// symbolic link on Linux, a junction made anew on Windows. Wine makes no reparse point, so there
// it is a Unix symbolic link made by the system's own `ln`, which Wine follows in a path as
// Windows follows a junction.
void point_folder_link(const fs::path& link, const fs::path& target) {
#ifdef _WIN32
    if (launcher_test::running_under_wine()) {
        const std::string unix_link = unix_name_under_wine(link);
        const std::string unix_target = unix_name_under_wine(target);
        ASSERT_FALSE(unix_link.empty() || unix_target.empty()) << "no Unix names for " << link << " and " << target;
        const auto wanted = file_identity(target);
        ASSERT_TRUE(wanted);
        run_unix_under_wine("/bin/ln -sfn \"" + unix_target + "\" \"" + unix_link + "\"", [&] {
            const auto now = file_identity(link);
            return now && *now == *wanted;
        });
        return;
    }
    if (fs::exists(fs::symlink_status(link))) {
        ASSERT_FALSE(remove_empty_folder(link));
    }
    launcher_test::create_folder_link(target, link);
#else
    std::error_code ignored;
    fs::remove(link, ignored);
    fs::create_directory_symlink(target, link);
#endif
}

// Removes the folder link `link` made by `point_folder_link` when it goes out of scope. (Wine's
// removal of a folder would go into a Unix link and then never get rid of the link itself.)
class FolderLinkRemoved {
public:
    explicit FolderLinkRemoved(fs::path link) : link_(std::move(link)) {}
    ~FolderLinkRemoved() {
#ifdef _WIN32
        if (launcher_test::running_under_wine()) {
            const std::string unix_link = unix_name_under_wine(link_);
            run_unix_under_wine("/bin/rm -f \"" + unix_link + "\"",
                                [&] { return !fs::exists(fs::symlink_status(link_)) && !file_identity(link_); });
            return;
        }
        if (fs::exists(fs::symlink_status(link_))) (void)remove_empty_folder(link_);
#else
        std::error_code ignored;
        fs::remove(link_, ignored);
#endif
    }
    FolderLinkRemoved(const FolderLinkRemoved&) = delete;
    FolderLinkRemoved& operator=(const FolderLinkRemoved&) = delete;

private:
    fs::path link_;
};

// The root held through a link above it, which is then pointed at another folder with folders
// and files of the same names: no call by the root's path goes there; each acts in the held root.
TEST_F(FolderGuardTest, ALinkAboveTheRootPointedElsewhereAfterTheHoldRedirectsNothing) {
    struct Row {
        const char* call;
        std::function<std::error_code(const fs::path& root)> run;
    };
    const std::vector<Row> rows = {
        {"new file", [](const fs::path& r) { return error_of(NewFile::create(r / "state/new.json")); }},
        {"file written from its start",
         [](const fs::path& r) {
             auto file = NewFile::create_or_truncate(r / "state/active.json");
             return file ? file->write_all("written") : file.error();
         }},
        {"file appended to",
         [](const fs::path& r) {
             auto file = OutputFile::open(r / "staging/journal.jsonl", OutputFile::Mode::Append);
             return file ? file->write_all("written") : file.error();
         }},
        {"file moved into place",
         [](const fs::path& r) {
             return replace_file(r / "staging/txn-1/files/game.bin", r / "game/client/client.exe");
         }},
        {"file moved in its folder",
         [](const fs::path& r) {
             return replace_file(r / "staging/chunks/x.part", r / "staging/chunks/x.chk", MoveDurability::CacheOnly);
         }},
        {"second name made",
         [](const fs::path& r) {
             return platform::create_hard_link(r / "staging/txn-1/files/game.bin", r / "game/client/linked.bin");
         }},
        {"folders made", [](const fs::path& r) { return create_folders_durably(r / "game/client/bin/x64"); }},
        {"file removed", [](const fs::path& r) { return remove_file(r / "state/transaction.json"); }},
        {"empty folder removed", [](const fs::path& r) { return remove_empty_folder(r / "state/backup/txn-1/empty"); }},
        {"file removed from a folder open for it",
         [](const fs::path& r) {
             auto folder = FileFolder::open(r / "staging/chunks");
             return folder ? folder->remove_file("old.chk") : folder.error();
         }},
        {"atomic write in an open folder",
         [](const fs::path& r) {
             auto folder = OpenFolder::open_no_follow(r / "state");
             return folder ? folder->write_file_atomic("marker", "written") : folder.error();
         }},
    };
    const fs::path held = temp / "held";
    const fs::path other = temp / "other";
    const fs::path alias = temp / "alias";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        // Both trees stand while the link may lead to either.
        const FolderLinkRemoved removed(alias);
        for (const auto& folder : {held, other}) {
            fs::remove_all(folder);
            make_tree_at(folder / "install");
        }
        point_folder_link(alias, held);
        auto guard = FolderGuard::hold(alias / "install");
        ASSERT_TRUE(guard) << guard.error().message();
        point_folder_link(alias, other);
        ASSERT_TRUE(fs::exists(alias / "install" / "state"));
        const auto held_before = tree_snapshot(held);
        const auto other_before = tree_snapshot(other);

        const auto result = row.run(alias / "install");

        EXPECT_FALSE(result) << result.message();
        EXPECT_EQ(tree_snapshot(other), other_before) << "the call went where the link leads now";
        EXPECT_NE(tree_snapshot(held), held_before) << "the call did nothing in the held root";
    }
}

// A volume that the mount manager gives no drive letter (a RAM disk, a volume mounted only in a
// folder) has no DOS form of its paths. The root is held all the same, and a path spelled
// otherwise is compared with it by the volume's GUID name, on both sides: one that leads into the
// root through a link is refused, one beside the root is not.
TEST_F(FolderGuardTest, ARootOnAVolumeWithoutADriveLetterIsComparedByItsGuidName) {
    const fs::path into_state = temp / "into-state";
    const FolderLinkRemoved removed(into_state);
    point_folder_link(into_state, root() / "state");
    fs::create_directories(outside());
    std::vector<std::pair<fs::path, VolumeName>> asked;
    ScopedFinalPathHook no_drive_letter([&](const fs::path& path, VolumeName volume) {
        asked.emplace_back(path.lexically_normal(), volume);
        return volume == VolumeName::Dos ? std::make_error_code(std::errc::no_such_file_or_directory) : std::error_code();
    });
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard) << guard.error().message();

    EXPECT_TRUE(is_folder_link_error(error_of(NewFile::create(into_state / "a.json"))));
    EXPECT_FALSE(fs::exists(root() / "state" / "a.json"));
    EXPECT_FALSE(error_of(NewFile::create(outside() / "beside.json")));
    EXPECT_TRUE(fs::exists(outside() / "beside.json"));
    EXPECT_FALSE(error_of(NewFile::create(root() / "state" / "b.json")));
    EXPECT_TRUE(fs::exists(root() / "state" / "b.json"));
    for (const auto& side : {root(), into_state, outside()}) {
        EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair(side.lexically_normal(), VolumeName::Guid)),
                  asked.end())
            << side << " was not read by its volume's GUID name";
    }
}

// The held root's volume says whether it can hold junctions, and what it says is what the drive
// does: a junction made there succeeds exactly when the answer is yes. (Wine's drives keep no
// reparse points: there the answer is no.)
TEST_F(FolderGuardTest, TheRootsVolumeSaysWhetherItCanHoldJunctions) {
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard) << guard.error().message();
    const auto holds = guard->volume_holds_junctions();
    ASSERT_TRUE(holds) << holds.error().message();
    const auto made = create_junction(root() / "game" / "linked", root() / "data-shared");
    EXPECT_EQ(*holds, !made) << made.message();
}

// The walk that brings a path spelled otherwise back to a held root fails closed: where it cannot
// read what a folder on the way is, or the final form of the last one it reached, the path may
// lead below the root, and the call is refused rather than made by the plain path.
TEST_F(FolderGuardTest, AWalkThatCannotBeFinishedRefusesThePath) {
    ZOKA_SKIP_WITHOUT(Need::PosixPermissions);
    struct Row {
        const char* name;
        fs::path path;      // the path a call is made on
        bool unprivileged;  // made as a user without the power to search every folder
    };
    std::vector<Row> rows;
    // A folder that its owner may list but nobody may search, with a link into the root in it:
    // what stands below it cannot be read.
    const fs::path locked = temp / "locked";
    fs::create_directories(locked);
    launcher_test::create_folder_link(root(), locked / "into-root");
    fs::permissions(locked, fs::perms(0600));
    rows.push_back({"a folder on the way it may not search", locked / "into-root" / "state" / "new.json", true});
#ifdef __linux__
    // A folder removed while still open, reached through the process's descriptor of it: it has
    // an identity, but no path leads to it any more.
    fs::create_directories(temp / "gone");
    const int kept_open = ::open((temp / "gone").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept_open, 0);
    fs::remove(temp / "gone");
    rows.push_back({"a folder whose final form cannot be read",
                    fs::path("/proc/self/fd") / std::to_string(kept_open) / "new.json", false});
#endif
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto check = [&] {
            auto guard = FolderGuard::hold(root());
            ASSERT_TRUE(guard) << guard.error().message();
            const auto created = error_of(NewFile::create(row.path));
            EXPECT_TRUE(is_folder_link_error(created)) << created.message();
            const auto read = error_of(entry_kind(row.path));
            EXPECT_TRUE(is_folder_link_error(read)) << read.message();
        };
        if (row.unprivileged) {
            fs::permissions(temp.path(), fs::perms(0755));
            launcher_test::as_unprivileged_user(temp / "unprivileged-config", check);
        } else {
            check();
        }
    }
#ifdef __linux__
    ::close(kept_open);
#endif
    fs::permissions(locked, fs::perms(0755));
    EXPECT_FALSE(fs::exists(root() / "state" / "new.json"));
}

#ifdef _WIN32
// Held without delete sharing, a folder of the root cannot be renamed away or removed by anybody
// else while the run holds it, so no junction can take its place.
TEST_F(FolderGuardTest, AHeldFolderCannotBeRenamedOrRemovedByAnotherHandle) {
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);
    ASSERT_FALSE(create_folders_durably(root() / "game/client/empty"));
    const auto aside = win32::native_path(temp / "aside");
    for (const char* folder : {"game", "game/client", "game/client/empty"}) {
        SCOPED_TRACE(folder);
        const auto native = win32::native_path(root() / folder);
        EXPECT_FALSE(::MoveFileExW(native.c_str(), aside.c_str(), 0));
        EXPECT_TRUE(fs::is_directory(root() / folder));
    }
    EXPECT_FALSE(::RemoveDirectoryW(win32::native_path(root() / "game/client/empty").c_str()));
    EXPECT_TRUE(fs::is_directory(root() / "game/client/empty"));
    guard = std::unexpected(std::error_code());
    EXPECT_TRUE(::RemoveDirectoryW(win32::native_path(root() / "game/client/empty").c_str()));
}
#endif

#ifndef _WIN32
// What the write opens meet besides links: a FIFO put where a file is written never holds the run
// up, and a file that has another name (maybe a file of a folder elsewhere) is not written.
TEST_F(FolderGuardTest, WriteOpensRefuseAFifoWithoutWaiting) {
    const fs::path fifo = root() / "staging" / "journal.jsonl";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);
    const std::vector<std::pair<const char*, std::function<std::error_code()>>> opens = {
        {"appended", [&] { return error_of(OutputFile::open(fifo, OutputFile::Mode::Append)); }},
        {"written from the start", [&] { return error_of(OutputFile::open(fifo, OutputFile::Mode::Truncate)); }},
        {"emptied", [&] { return error_of(NewFile::create_or_truncate(fifo)); }},
    };
    for (bool reader : {false, true}) {
        // With a reader at the other end the open itself succeeds; the open file then shows it.
        const int read_end = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        for (const auto& [how, open] : opens) {
            SCOPED_TRACE(std::string(how) + (reader ? ", with a reader" : ", without a reader"));
            auto result = std::async(std::launch::async, open);
            if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                // Lets the stuck open go before failing.
                const int unblock = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
                result.wait();
                ::close(unblock);
                FAIL() << "the open waited on the FIFO";
            }
            EXPECT_EQ(result.get(), std::errc::invalid_argument);
        }
        if (read_end >= 0) ::close(read_end);
    }
}

TEST_F(FolderGuardTest, WriteOpensRefuseAFileWithAnotherName) {
    write_file(outside() / "victim.txt", "keep");
    const fs::path second = root() / "state" / "verified_files.json";
    fs::create_hard_link(outside() / "victim.txt", second);
    auto guard = FolderGuard::hold(root());
    ASSERT_TRUE(guard);
    EXPECT_EQ(error_of(OutputFile::open(second, OutputFile::Mode::Truncate)), std::errc::too_many_links);
    EXPECT_EQ(error_of(OutputFile::open(second, OutputFile::Mode::Append)), std::errc::too_many_links);
    EXPECT_EQ(error_of(NewFile::create_or_truncate(second)), std::errc::too_many_links);
    EXPECT_EQ(read_file(outside() / "victim.txt"), "keep");
}
#endif

#ifdef __linux__
// Installs a filter in this process that answers every openat2 with `answer`, as a sandbox's
// system-call filter (or an older kernel, ENOSYS) does; false where filters cannot be installed.
bool refuse_openat2(int answer) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(answer) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// Where openat2 is missing or refused, the guard walks the path one folder at a time: writes
// still go through, a link at a middle folder is still the folder-link error, and an openat2 that
// keeps answering "try again" is not asked forever.
TEST_F(FolderGuardTest, WithoutOpenat2TheWalkHoldsTheSameLine) {
    constexpr int kNoFilter = 77;
    const auto walk_verdict = [&] {
        auto guard = FolderGuard::hold(root());
        if (!guard) return 1;
        if (!NewFile::create(root() / "state" / "new.json")) return 2;
        if (create_folders_durably(root() / "game" / "client" / "bin")) return 3;
        fs::rename(root() / "staging" / "chunks", temp / "aside");
        fs::create_directory_symlink(outside(), root() / "staging" / "chunks");
        // A link at a folder in the middle of the path, and at the last one.
        if (!is_folder_link_error(error_of(NewFile::create(root() / "staging/chunks/sub/y.part")))) return 4;
        if (!is_folder_link_error(error_of(FileFolder::open(root() / "staging" / "chunks")))) return 5;
        return fs::is_empty(outside()) ? 0 : 6;
    };
    for (int answer : {ENOSYS, EPERM, EAGAIN}) {
        SCOPED_TRACE(answer);
        for (const auto& folder : {root(), outside(), temp / "aside"}) fs::remove_all(folder);
        make_tree();
        fs::create_directories(outside());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child's verdict is its exit code: 0 when all holds. It never returns to the
            // test framework.
            ::alarm(60);
            if (!refuse_openat2(answer)) ::_exit(kNoFilter);
            int verdict = 0;
            try {
                verdict = walk_verdict();
            } catch (...) {
                verdict = 9;
            }
            ::_exit(verdict);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no system-call filter here";
        ASSERT_TRUE(WIFEXITED(status)) << "the child was stopped by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
#endif

}  // namespace
}  // namespace launcher_core::platform
