// What the tests need from the system they run on, and why a test cannot run here. The two
// systems' implementations live in support/system/ (one is built); everything else in the tests
// is the same source for both.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace launcher_test {

// Creates a new, empty folder with a unique name under `base` (only this process's user may
// enter it where the system has such permissions). Throws std::filesystem::filesystem_error.
std::filesystem::path create_unique_folder(const std::filesystem::path& base);

// True when the program runs on Wine rather than on Windows itself.
bool running_under_wine();

// The system's own error code for a failure named by its POSIX number, as the core's platform
// back end reports it, so its text is the one the core shows (EBUSY is a sharing violation on
// Windows, ENOSPC a full disk, ...).
std::error_code os_error(int posix_errno);

// Sets (or, with none, removes) a variable of this process's environment. The value is UTF-8;
// where the environment is UTF-16 the three-byte form of a surrogate (not valid UTF-8) stands
// for that lone surrogate, so the same bytes are "not Unicode" on both systems.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// Sets or clears one environment variable (`set_environment`) for the value's lifetime, then puts
// back what it was.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::optional<std::string>& value) { set_environment(name_, value); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Whether a process with this id is still running (not ended, not merely waiting to be reaped).
bool process_running(std::uint32_t pid);

// Fails the current test when this process has a broken-pipe signal pending, or no longer handles
// it the default way (blocked in this thread, or another action) (nothing to check where there
// are no signals).
void expect_no_broken_pipe_signal();

// Puts the default action of the broken-pipe signal in force while it lives (other tests' servers
// ignore the signal) and restores the previous one after; nothing to do where there are no signals.
class DefaultBrokenPipeAction {
public:
    DefaultBrokenPipeAction();
    ~DefaultBrokenPipeAction();
    DefaultBrokenPipeAction(const DefaultBrokenPipeAction&) = delete;
    DefaultBrokenPipeAction& operator=(const DefaultBrokenPipeAction&) = delete;

private:
    void (*previous_)(int) = nullptr;
};

// Runs `check` as a user without the power to write anywhere it likes: in this process when it
// already is one, else (root on Linux) in a child process that gives up its privileges first,
// whose failures fail the current test. `config_folder` is handed to that user.
void as_unprivileged_user(const std::filesystem::path& config_folder, const std::function<void()>& check);

// Runs `body` while the files this process writes may not grow beyond `bytes` (a write past it
// fails with "file too large"). Only where `missing(Need::FileSizeLimit)` is none.
void with_file_size_limit(std::uint64_t bytes, const std::function<void()>& body);

// Runs `body` while this process may have at most `extra` more files, folders and sockets open
// than it has now: the open after those fails with "too many open files" (a limit the system
// puts on every process, here lowered). Only where `missing(Need::DescriptorLimit)` is none.
void with_descriptor_budget(std::size_t extra, const std::function<void()>& body);

// The identity of the entry at `path` itself (a link or junction, not what it leads to): equal
// values name the same entry, so a link left in place keeps its value. None when it cannot be read.
std::optional<std::uint64_t> entry_identity(const std::filesystem::path& path);

// A folder for scratch files on another volume than `folder`, if the system has a usual one.
std::optional<std::filesystem::path> other_volume_than(const std::filesystem::path& folder);

// Makes `link` a folder that leads to the folder `target` (an absolute path), in the system's
// usual form: a directory junction on Windows, a symbolic link elsewhere. Only where
// `missing(Need::JunctionCreation)` is none. Throws std::filesystem::filesystem_error.
void create_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

// An open file that others may read but neither replace, rename nor delete while it stays open
// (what an antivirus scanner or a running game does to a file on Windows).
class HeldOpenFile {
public:
    // Fails the current test when the file cannot be opened.
    explicit HeldOpenFile(const std::filesystem::path& path);
    ~HeldOpenFile();
    HeldOpenFile(const HeldOpenFile&) = delete;
    HeldOpenFile& operator=(const HeldOpenFile&) = delete;

private:
    std::intptr_t handle_ = -1;
};

// A file or folder held open as a scanner, an indexer or Explorer holds one for a moment: for
// reading, sharing everything, so that others may still write, rename and delete it meanwhile.
class ScannerHandle {
public:
    // Fails the current test when the entry cannot be opened.
    explicit ScannerHandle(const std::filesystem::path& path);
    ~ScannerHandle();
    ScannerHandle(const ScannerHandle&) = delete;
    ScannerHandle& operator=(const ScannerHandle&) = delete;

    // What the file held open holds now, read from its start through this handle.
    std::string read_all() const;

private:
    std::intptr_t handle_ = -1;
};

// How a process killed from outside ends: by SIGKILL where processes die by signals, else with
// the exit code 1 that ChildProcess::kill (TerminateProcess) gives it.
launcher_core::platform::ExitStatus killed_status();

// The error of a start whose working folder does not exist: the system's "no such file" where
// the child enters the folder itself; Windows refuses the folder as "the directory name is
// invalid".
std::error_code missing_working_folder_error();

// A file open in this process that a started program would inherit unless the start keeps it
// back (a descriptor without close-on-exec; an inheritable handle on Windows).
class InheritableFile {
public:
    // Fails the current test when the file cannot be opened.
    InheritableFile();
    ~InheritableFile();
    InheritableFile(const InheritableFile&) = delete;
    InheritableFile& operator=(const InheritableFile&) = delete;

private:
    std::intptr_t handle_ = -1;
};


// Sets the last-write time of the file or folder at `path` to `time`, to the system's full
// precision. Fails the current test when it cannot.
void set_last_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point time);

// Makes `path` a file of `size` bytes that holds none of them on the disk (a sparse file: every
// byte reads as zero), replacing a file there. The system's error when the file system cannot.
std::error_code make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// What a test needs that not every system it runs on has.
enum class Need {
    LinuxTools,         // the Linux command-line tools used as independent oracles (b3sum, openssl)
    PosixPermissions,   // file mode bits (owner-only folders, read-only folders refusing entries)
    JunctionCreation,   // creating a folder junction (a reparse point), the form of `create_folder_link`
    SignalDeaths,       // a process ended by a signal rather than with an exit code
    FileSizeLimit,      // a per-process limit on the size of written files
    Nginx,              // the nginx server, installed on the Linux test machine
    SymbolicLinks,      // symbolic links that any user may create
    LinuxDesktop,       // the freedesktop programs (xdg-open, dbus-send) behind the file manager calls
    OpenFilesPinned,    // an open file that cannot be replaced while it is open (HeldOpenFile)
    XdgDataFolders,     // the XDG_DATA_HOME and HOME fallbacks for the per-user data folder
    RemovableCurrentFolder,  // deleting the folder a process is working in
    SealKeyFile,        // a sealing key file of our own that a test can move, loosen or swap
    NotAFolderError,    // an error of its own for a path that goes through a file
    OverlongNameError,  // an error (not "not found") for a name longer than the file system allows
    DescriptorListing,  // a started program listing the descriptors it inherited
    ReplaceableRunningProgram,  // a move over the file of a running program (its launcher's self-update)
    Fifos,              // a FIFO (named pipe) as an entry of a folder, which `plant_fifo` makes
    DescriptorLimit,    // a per-process limit on open descriptors that a test can lower
    DeepFolderWalks,    // a walk a thousand nested folders deep, by handle, in seconds
};

// Why this system lacks `need`, or none when it has it.
std::optional<std::string> missing(Need need);

// A path whose name has no text form: a byte that is not UTF-8 where names are bytes, a lone
// UTF-16 surrogate where they are UTF-16. Shown as `before`, U+FFFD, `after`.
std::filesystem::path path_without_text_form(const std::string& before, const std::string& after);

// Keeps the file from being read while it lives: no permission for anyone where files have mode
// bits (a privileged user still reads it, see as_unprivileged_user), an open handle that shares
// nothing where they do not. `error()` is what a reader gets meanwhile.
class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    static std::error_code error();

private:
    std::filesystem::path path_;
    std::intptr_t handle_ = -1;
};

// Makes a FIFO at `path` that nobody writes to: an open of it for reading that waits for a writer
// waits for good, unless `release_fifo_readers` lets it go. Only where `missing(Need::Fifos)` is
// none; fails the current test when it cannot.
void plant_fifo(const std::filesystem::path& path);

// Opens the writing end of the FIFO at `path` without waiting and closes it again: a reader
// waiting in its open then goes on, and reads the end at once. Nothing happens when no reader
// waits (or nothing is there).
void release_fifo_readers(const std::filesystem::path& path);

// Keeps the regular file at `path` from being read by anyone, a privileged user included, while
// it lives, the file staying where it is: where files can be leased (Linux) this process holds a
// write lease on it, so that every open that may not wait fails at once (EWOULDBLOCK), as the
// launcher's reads below the install root open; elsewhere an open handle that shares nothing
// (`UnreadableFile`).
class FileNoOneCanRead {
public:
    explicit FileNoOneCanRead(const std::filesystem::path& path);
    ~FileNoOneCanRead();
    FileNoOneCanRead(const FileNoOneCanRead&) = delete;
    FileNoOneCanRead& operator=(const FileNoOneCanRead&) = delete;

private:
    std::unique_ptr<UnreadableFile> held_;
    std::intptr_t leased_ = -1;  // the descriptor that holds the lease
};

}  // namespace launcher_test

// Skips the current test, with the stated reason, when the system lacks `need`.
#define ZOKA_SKIP_WITHOUT(need)                                                  \
    do {                                                                         \
        if (auto zoka_missing_ = ::launcher_test::missing(need)) {               \
            GTEST_SKIP() << *zoka_missing_;                                      \
        }                                                                        \
    } while (false)
