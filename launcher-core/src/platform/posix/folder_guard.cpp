// The folder guard on Linux: the install root stays open for the run, and every guarded call
// resolves its folder from it with the kernel refusing each link on the way (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: one call, however deep the path), then acts on the entry
// through that descriptor. Where the kernel lacks openat2 the same walk is made one component
// at a time with O_NOFOLLOW.
#include "platform/folder_guard.hpp"
#include "platform/posix/guarded_at.hpp"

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

std::expected<std::shared_ptr<NativeGuard>, std::error_code> open_native_guard(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>&) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    auto guard = std::make_shared<NativeGuard>();
    guard->root = posix::Fd(fd);
    return guard;
}

namespace posix {
namespace {

std::error_code errno_code(int value) { return {value, std::system_category()}; }

std::atomic<bool> g_no_openat2{false};

int open_retrying(int dir, const char* name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags, 0);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The walk without openat2: each component opened from the one before, none followed.
std::expected<Fd, std::error_code> open_walking(int root, const std::filesystem::path& rel, int flags) {
    Fd current(open_retrying(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(errno_code(errno));
    std::filesystem::path last;
    std::vector<std::filesystem::path> parts;
    for (const auto& part : rel) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(folder_link_error());
        parts.push_back(part);
    }
    if (parts.empty()) {
        Fd opened(open_retrying(current.get(), ".", flags | O_CLOEXEC));
        if (opened.get() < 0) return std::unexpected(guarded_error(errno));
        return opened;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(open_retrying(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return std::unexpected(guarded_error(errno));
        current = std::move(next);
    }
    Fd opened(open_retrying(current.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (opened.get() < 0) return std::unexpected(guarded_error(errno));
    return opened;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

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
        long fd = -1;
        do {
            fd = ::syscall(SYS_openat2, guard.root.get(), name, &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0) return Fd(static_cast<int>(fd));
        if (errno != ENOSYS) return std::unexpected(guarded_error(errno));
        g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return open_walking(guard.root.get(), rel, flags);
}

std::expected<At, std::error_code> at(const std::filesystem::path& path) {
    auto guarded = guarded_path(path);
    if (!guarded) return At{std::nullopt, path.native()};
    auto folder = open_beneath(*guarded->native, guarded->rel.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!folder) return std::unexpected(folder.error());
    return At{std::move(*folder), guarded->rel.filename().native()};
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
    if (::mkdirat(folder->get(), rel.filename().c_str(), 0777) != 0) {
        if (errno != EEXIST) return errno_code(errno);
        // Made meanwhile by someone else: it must be a real folder all the same.
        auto made = open_beneath(guard, rel, O_RDONLY | O_DIRECTORY);
        return made ? std::error_code() : made.error();
    }
    if (durable && ::fsync(folder->get()) != 0) return errno_code(errno);
    return {};
}

}  // namespace posix
}  // namespace launcher_core::platform
