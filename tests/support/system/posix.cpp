/*
 * POSIX implementations of the test system helpers, using Linux features such as leases and
 * /dev/shm. The RAII types each hold one descriptor or path and undo their effect in the
 * destructor; the with_ functions lower a process-wide limit around `body` and put the saved limit
 * back once it returns. missing reports every need as present except pinned open files. Failures
 * go through gtest assertions, which return only from the helper that raised them.
 */
#include "support/system.hpp"

#include "support/install_tree.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher_test {

// mkdtemp replaces the trailing XXXXXX in the string itself and creates the folder with mode 0700,
// so the filled pattern is the path.
std::filesystem::path create_unique_folder(const std::filesystem::path& base) {
    std::string pattern = (base / "zoka-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("mkdtemp", base, std::error_code(errno, std::generic_category()));
    }
    return pattern;
}

bool running_under_wine() { return false; }

std::error_code os_error(int posix_errno) { return {posix_errno, std::system_category()}; }

std::optional<std::string> missing(Need need) {
    if (need == Need::OpenFilesPinned) return "Linux lets an open file be replaced, renamed and deleted";
    return std::nullopt;
}

// 0xFF never occurs in UTF-8, so ("a", "b") gives the bytes a, 0xFF, b: a valid file name that is
// not valid UTF-8.
std::filesystem::path path_without_text_form(const std::string& before, const std::string& after) {
    return std::filesystem::path(before + "\xFF" + after);
}

UnreadableFile::UnreadableFile(const std::filesystem::path& path) : path_(path) {
    std::filesystem::permissions(path_, std::filesystem::perms::none);
}

UnreadableFile::~UnreadableFile() {
    std::error_code ignored;
    // Puts back owner read and write rather than the earlier mode; errors are dropped since the
    // file may be gone and a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms(0600), ignored);
}

std::error_code UnreadableFile::error() { return os_error(EACCES); }

// Linux grants a write lease only to the file's owner or a holder of CAP_LEASE, and only while no
// other descriptor has the file open, so this descriptor has to be the file's sole open one.
FileNoOneCanRead::FileNoOneCanRead(const std::filesystem::path& path)
    : leased_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(leased_, 0) << "cannot open " << path;
    const int fd = static_cast<int>(leased_);
    // A write lease holds off every other open of the file; with no owner set, the system tells
    // nobody when an open would break it (the default owner would be sent SIGIO, which ends it).
    EXPECT_EQ(::fcntl(fd, F_SETLEASE, F_WRLCK), 0) << "cannot lease " << path << ": " << std::strerror(errno);
    EXPECT_EQ(::fcntl(fd, F_SETOWN, 0), 0) << std::strerror(errno);
}

FileNoOneCanRead::~FileNoOneCanRead() {
    if (leased_ >= 0) ::close(static_cast<int>(leased_));
}

void plant_fifo(const std::filesystem::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << "cannot make a FIFO at " << path << ": " << std::strerror(errno);
}

void release_fifo_readers(const std::filesystem::path& path) {
    // A non-blocking write open of a FIFO fails with ENXIO when no reader has it open, so nothing
    // happens then; with a waiting reader it succeeds, and the close leaves that reader at end of
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

HeldOpenFile::HeldOpenFile(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(handle_, 0) << "cannot open " << path;
}

HeldOpenFile::~HeldOpenFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

ScannerHandle::ScannerHandle(const std::filesystem::path& path) : handle_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(handle_, 0) << "cannot open " << path;
}

ScannerHandle::~ScannerHandle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// pread reads at an explicit offset, leaving the descriptor's position alone: a 5000-byte file
// comes back as 4096 then 904 bytes, then 0 ends the loop; -1 fails the test and returns what was
// read so far.
std::string ScannerHandle::read_all() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buffer, sizeof buffer, at);
        if (n <= 0) {
            EXPECT_EQ(n, 0) << std::strerror(errno);
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

// Signal 0 sends nothing and only checks that the pid exists and may be signalled; a refusal such
// as EPERM reads as not running.
bool process_running(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

void expect_no_broken_pipe_signal() {
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no SIGPIPE left pending";
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    // Writers block the signal only for the moment of a write: not left blocked afterwards.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0) << "SIGPIPE left blocked";
}

// std::signal returns the handler in force before, which the destructor reinstalls.
DefaultBrokenPipeAction::DefaultBrokenPipeAction() : previous_(std::signal(SIGPIPE, SIG_DFL)) {}

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() { std::signal(SIGPIPE, previous_); }

void as_unprivileged_user(const std::filesystem::path& config_folder, const std::function<void()>& check) {
    if (::geteuid() != 0) {
        check();
        return;
    }
    constexpr uid_t kNobody = 65534;
    // The child makes its own sealing key, in a folder it owns.
    std::filesystem::create_directories(config_folder);
    ASSERT_EQ(::chown(config_folder.c_str(), kNobody, kNobody), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child drops supplementary groups, then the group, then the user; the user goes last
    // because once it is no longer root it cannot change its groups.
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(3);
        }
        // The child's gtest failures never reach the parent, so they travel as exit code 1, with 3
        // meaning privileges could not be dropped; _exit skips the exit handlers the child copied
        // from the parent.
        check();
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged check failed: " << status;
}

void with_file_size_limit(std::uint64_t bytes, const std::function<void()>& body) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The write must fail with EFBIG rather than end the process.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit drops, which a process may raise again up to the hard limit, so the
    // restore after body works.
    limited.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
}

void with_descriptor_budget(std::size_t extra, const std::function<void()>& body) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // An open takes the lowest free number below the limit: the limit goes right after the
    // `extra`-th number free now.
    int limit = 0;
    // Example: with 0-3 and 5 open and extra = 2, numbers 4 and 6 count as free and the loop ends
    // with limit = 7, so body's opens get 4 and 6 and the next fails with EMFILE.
    for (std::size_t free = 0; free < extra; ++limit) {
        if (::fcntl(limit, F_GETFD) == -1 && errno == EBADF) ++free;
    }
    ASSERT_LE(static_cast<rlim_t>(limit), saved.rlim_cur) << "the process may not open that many more";
    struct rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    body();
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

std::optional<std::uint64_t> entry_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_ino);
}

std::optional<std::filesystem::path> other_volume_than(const std::filesystem::path& folder) {
    const std::filesystem::path memory = "/dev/shm";
    struct stat here {}, there {};
    // /dev/shm serves when it exists and its device number differs from the folder's; the same
    // device or either stat failing gives none.
    if (::stat(folder.c_str(), &here) != 0 || ::stat(memory.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
        return std::nullopt;
    }
    return memory;
}

void set_mtime(const std::filesystem::path& path, std::int64_t secs, std::uint32_t nanos) {
    // The first entry sets the access time and the second the modification time, both to the same
    // instant; flag 0 follows a symbolic link at path.
    const timespec times[2] = {{secs, static_cast<long>(nanos)}, {secs, static_cast<long>(nanos)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
}

launcher_core::platform::ExitStatus killed_status() {
    return {launcher_core::platform::ExitStatus::Kind::Signal, static_cast<std::uint32_t>(SIGKILL)};
}

// Deliberately without O_CLOEXEC.
InheritableFile::InheritableFile() : handle_(::open("/dev/null", O_RDONLY)) {
    // Descriptors 0-2 are the standard streams, so a fresh open is expected at 3 or above; without
    // O_CLOEXEC it stays open across exec.
    EXPECT_GE(handle_, 3) << "cannot open /dev/null";
}

InheritableFile::~InheritableFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}


std::error_code missing_working_folder_error() { return os_error(ENOENT); }

void create_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directory_symlink(target, link);
}

void set_last_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
    std::error_code error;
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(time), error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

std::error_code make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    // O_TRUNC empties an existing file first, so the whole length comes from ftruncate, which
    // extends it with a hole that takes no blocks and reads as zeros.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code error;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) error = {errno, std::system_category()};
    ::close(fd);
    return error;
}

}  // namespace launcher_test
