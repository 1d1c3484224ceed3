// The folder guard on Linux: the install root stays open for the run, and every guarded call
// resolves its folder from it with the kernel refusing each link on the way (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: one call, however deep the path), then acts on the entry
// through that descriptor. Where the kernel lacks openat2, or a sandbox's system-call filter
// refuses it, the same walk is made one component at a time with O_NOFOLLOW.
#include "platform/folder_guard.hpp"
#include "platform/posix/beneath_root.hpp"

#include <atomic>
#include <cerrno>
#include <vector>

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace launcher_core::platform {

struct NativeGuard {
    posix::Fd root;
};

std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(const std::filesystem::path& root) {
    posix::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(posix::last_error());
    auto guard = std::make_shared<NativeGuard>();
    guard->root = std::move(fd);
    return guard;
}

// Directory symbolic links stand in for junctions here.
std::expected<bool, std::error_code> native_guard_holds_junctions(const NativeGuard&) { return true; }

bool same_component_name(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

std::filesystem::path without_verbatim_prefix(const std::filesystem::path& path) { return path; }

namespace posix {
namespace {

// Set once openat2 turns out to be missing or filtered: every later call walks.
std::atomic<bool> g_no_openat2{false};

// openat2 answers EAGAIN when a rename elsewhere raced with its resolution; it is asked again
// this many times before the call walks instead.
constexpr int kRaceRetries = 16;

int open_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The error of an open of `name` in `dir` that was not to follow a link: with O_DIRECTORY a link
// there gives ENOTDIR, which is the link error too when the entry is a link.
std::error_code no_follow_error(int dir, const char* name) {
    const int saved = errno;
    struct stat info {};
    if (saved == ENOTDIR && ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        return folder_link_error();
    }
    return guarded_error(saved);
}

// The walk without openat2: each component opened from the one before, none followed.
std::expected<Fd, std::error_code> open_walking(int root, const std::filesystem::path& rel, int flags) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(folder_link_error());
        parts.push_back(part);
    }
    if (parts.empty()) {
        Fd opened(open_retrying(root, ".", flags | O_CLOEXEC));
        if (!opened.valid()) return std::unexpected(guarded_error(errno));
        return opened;
    }
    Fd current;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int at = current.valid() ? descriptor(current) : root;
        Fd next(open_retrying(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return std::unexpected(no_follow_error(at, parts[i].c_str()));
        current = std::move(next);
    }
    const int at = current.valid() ? descriptor(current) : root;
    Fd opened(open_retrying(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid()) return std::unexpected(no_follow_error(at, parts.back().c_str()));
    return opened;
}

}  // namespace

std::error_code guarded_error(int value) {
    if (value == ELOOP || value == EXDEV) return folder_link_error();
    return errno_code(value);
}

std::expected<Fd, std::error_code> open_beneath(const NativeGuard& guard, const std::filesystem::path& rel, int flags) {
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const char* name = rel.empty() ? "." : rel.c_str();
        for (int attempt = 0; attempt <= kRaceRetries; ++attempt) {
            long fd = -1;
            do {
                fd = ::syscall(SYS_openat2, descriptor(guard.root), name, &how, sizeof how);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0) return Fd(static_cast<FileHandle>(fd));
            if (errno == EAGAIN) continue;
            // A kernel without the call says ENOSYS; a sandbox's system-call filter may say EPERM,
            // which the call itself never gives for a lookup with these flags.
            if (errno == ENOSYS || errno == EPERM) {
                g_no_openat2.store(true, std::memory_order_relaxed);
                break;
            }
            return std::unexpected(guarded_error(errno));
        }
    }
    return open_walking(descriptor(guard.root), rel, flags);
}

std::expected<EntryPlace, std::error_code> entry_place(const std::filesystem::path& path) {
    auto guarded = guarded_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    if (!*guarded) return EntryPlace{std::nullopt, path.native()};
    const auto& rel = (*guarded)->rel;
    auto folder = open_beneath(*(*guarded)->native, rel.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(folder.error());
    return EntryPlace{std::move(*folder), rel.filename().native()};
}

std::error_code create_folders_beneath(const NativeGuard& guard, const std::filesystem::path& rel, bool durable) {
    auto existing = open_beneath(guard, rel, O_RDONLY | O_DIRECTORY);
    if (existing) return {};
    if (existing.error() != std::errc::no_such_file_or_directory || !rel.has_filename()) return existing.error();
    const auto parent = rel.parent_path();
    if (!parent.empty()) {
        if (auto error = create_folders_beneath(guard, parent, durable)) return error;
    }
    auto folder = open_beneath(guard, parent, O_RDONLY | O_DIRECTORY);
    if (!folder) return folder.error();
    if (::mkdirat(descriptor(*folder), rel.filename().c_str(), 0777) != 0) {
        if (errno != EEXIST) return last_error();
        // Made meanwhile by someone else: it must be a real folder all the same.
        auto made = open_beneath(guard, rel, O_RDONLY | O_DIRECTORY);
        return made ? std::error_code() : made.error();
    }
    if (durable && ::fsync(descriptor(*folder)) != 0) return last_error();
    return {};
}

std::expected<Fd, std::error_code> open_for_writing(const EntryPlace& place, int flags, bool truncate) {
    // A link at the name is never followed: with O_NOFOLLOW even O_CREAT refuses one, dangling
    // or not (ELOOP), and creates nothing where it leads. Non-blocking only for the open: a FIFO
    // put in the file's place must not hold it up (with no reader the open fails with ENXIO;
    // with one it opens and is refused below).
    Fd fd(open_retrying(place.dir(), place.name.c_str(),
                        O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
    if (!fd.valid()) {
        if (errno == ENXIO) return std::unexpected(errno_code(EINVAL));
        return std::unexpected(place.below_held_root() ? guarded_error(errno) : last_error());
    }
    struct stat info {};
    if (::fstat(descriptor(fd), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(errno_code(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
    if (info.st_nlink > 1) return std::unexpected(errno_code(EMLINK));
    const int status = ::fcntl(descriptor(fd), F_GETFL);
    if (status < 0 || ::fcntl(descriptor(fd), F_SETFL, status & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    if (truncate && info.st_size != 0 && ::ftruncate(descriptor(fd), 0) != 0) return std::unexpected(last_error());
    return fd;
}

}  // namespace posix
}  // namespace launcher_core::platform
