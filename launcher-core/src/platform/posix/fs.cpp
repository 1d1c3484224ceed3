#include "platform/fs.hpp"
#include "platform/back_end.hpp"
#include "platform/folder_guard.hpp"
#include "platform/posix/guarded_at.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {

std::error_code errno_code(int value) { return {value, std::system_category()}; }

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Every file written here is flushed before it is used. Handing each finished window of this
// size to the disk while the rest is still being written leaves that flush only the tail to
// wait for, instead of the whole file.
constexpr off_t kWriteBackWindow = off_t{1} << 20;

// Starts the write-back of the windows that the bytes up to `end` completed since `begin`. It
// only starts it: nothing waits here, and a refusal is no error (the flush still writes all).
void start_write_back(int fd, off_t begin, off_t end) {
    const off_t from = begin / kWriteBackWindow * kWriteBackWindow;
    const off_t to = end / kWriteBackWindow * kWriteBackWindow;
#ifdef SYNC_FILE_RANGE_WRITE
    if (to > from) (void)::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)from;
    (void)to;
#endif
}

}  // namespace

std::optional<std::uint32_t> windows_error_code(const std::error_code& error) {
    if (error.category() != std::system_category() && error.category() != std::generic_category()) {
        return std::nullopt;
    }
    return windows_code_of_errno(error.value());
}

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(errno_code(errno));
    if (S_ISLNK(info.st_mode)) return EntryKind::ReparsePoint;
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    return EntryKind::Other;
}

std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability) {
    auto from = posix::at(source);
    if (!from) return from.error();
    auto to = posix::at(target);
    if (!to) return to.error();
    if (durability != MoveDurability::WriteThrough) {
        return ::renameat(from->dir(), from->name.c_str(), to->dir(), to->name.c_str()) == 0 ? std::error_code()
                                                                                            : errno_code(errno);
    }
    // The data goes to the disk before the new name does, so that after a crash the target is
    // never a name for data that was still in the cache. A source that cannot be opened is left
    // to rename(2), which reports what is wrong with it.
    int fd = ::openat(from->dir(), from->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        int rc = ::fsync(fd);
        int saved = errno;
        ::close(fd);
        if (rc != 0) return errno_code(saved);
    }
    if (::renameat(from->dir(), from->name.c_str(), to->dir(), to->name.c_str()) != 0) return errno_code(errno);
    auto sync = [](const posix::At& side, const std::filesystem::path& path) {
        if (side.guarded()) return ::fsync(side.dir()) == 0 ? std::error_code() : errno_code(errno);
        return sync_folder_native(folder_of(path));
    };
    if (auto error = sync(*to, target)) return error;
    if (folder_of(source) != folder_of(target)) return sync(*from, source);
    return {};
}

std::error_code sync_folder_native(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno_code(errno);
    int rc = ::fsync(fd);
    int saved = errno;
    ::close(fd);
    return rc == 0 ? std::error_code() : errno_code(saved);
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
    auto where = posix::at(path);
    if (!where) return std::unexpected(where.error());
    int fd = ::openat(where->dir(), where->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_code(errno));
    return NewFile(fd);
}

std::expected<NewFile, std::error_code> NewFile::create_or_truncate(const std::filesystem::path& path) {
    auto where = posix::at(path);
    if (!where) return std::unexpected(where.error());
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (where->guarded() ? O_NOFOLLOW : 0);
    int fd = ::openat(where->dir(), where->name.c_str(), flags, 0666);
    if (fd < 0) return std::unexpected(where->guarded() ? posix::guarded_error(errno) : errno_code(errno));
    return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), written_(std::exchange(other.written_, 0)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, -1);
        written_ = std::exchange(other.written_, 0);
    }
    return *this;
}

NewFile::~NewFile() { (void)close(); }

std::error_code NewFile::write_all(std::string_view bytes) {
    // The file is only ever written from its start on, one piece after the other: the position
    // is counted here rather than asked of the system before every piece.
    const auto begin = static_cast<off_t>(written_);
    while (!bytes.empty()) {
        ssize_t written = ::write(handle_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        if (written == 0) return errno_code(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
        written_ += static_cast<std::uint64_t>(written);
    }
    start_write_back(handle_, begin, static_cast<off_t>(written_));
    return {};
}

std::error_code NewFile::sync() { return ::fsync(handle_) == 0 ? std::error_code() : errno_code(errno); }

std::error_code NewFile::make_executable() {
    struct stat info {};
    if (::fstat(handle_, &info) != 0) return errno_code(errno);
    // Execute permission follows read permission, as chmod +x does under the usual umask.
    mode_t mode = info.st_mode & 07777;
    mode |= (mode & 0444) >> 2;
    return ::fchmod(handle_, mode) == 0 ? std::error_code() : errno_code(errno);
}

std::error_code NewFile::close() {
    if (handle_ < 0) return {};
    int rc = ::close(std::exchange(handle_, -1));
    return rc == 0 ? std::error_code() : errno_code(errno);
}

std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    return ::symlink(target.c_str(), link.c_str()) == 0 ? std::error_code() : errno_code(errno);
}

std::expected<std::filesystem::path, std::error_code> read_junction(const std::filesystem::path& link) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(link, error);
    if (error) return std::unexpected(error);
    return target;
}

std::error_code delete_reparse_point(const std::filesystem::path& link) {
    auto kind = entry_kind(link);
    if (!kind) return kind.error();
    if (*kind != EntryKind::ReparsePoint) return errno_code(EINVAL);
    return ::unlink(link.c_str()) == 0 ? std::error_code() : errno_code(errno);
}

std::error_code create_folders(const std::filesystem::path& folder) {
    if (auto guarded = guarded_path(folder)) return posix::create_folders_beneath(*guarded->native, guarded->rel, false);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
}

std::error_code remove_file(const std::filesystem::path& path) {
    auto where = posix::at(path);
    if (!where) return where.error();
    return ::unlinkat(where->dir(), where->name.c_str(), 0) == 0 ? std::error_code() : errno_code(errno);
}

std::error_code create_folders_durably(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    if (auto guarded = guarded_path(folder)) return posix::create_folders_beneath(*guarded->native, guarded->rel, true);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode) ? std::error_code() : errno_code(ENOTDIR);
    }
    if (errno != ENOENT) return errno_code(errno);
    auto parent = folder.parent_path();
    if (parent != folder) {
        if (auto error = create_folders_durably(parent)) return error;
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno_code(errno);
    return sync_folder_native(folder_of(folder));
}

std::expected<FileFolder, std::error_code> FileFolder::open(const std::filesystem::path& folder) {
    if (auto guarded = guarded_path(folder)) {
        auto opened = posix::open_beneath(*guarded->native, guarded->rel, O_RDONLY | O_DIRECTORY);
        if (!opened) return std::unexpected(opened.error());
        return FileFolder(folder, opened->release());
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code(errno));
    return FileFolder(folder, fd);
}

FileFolder::FileFolder(FileFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kNoFileHandle)) {}

FileFolder& FileFolder::operator=(FileFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, kNoFileHandle);
    }
    return *this;
}

FileFolder::~FileFolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::vector<std::filesystem::path>, std::error_code> FileFolder::file_names() const {
    // The listing reads through a handle of its own: a directory stream keeps a read position,
    // which the deletions through the folder's handle must not share.
    const int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_code(errno));
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        return std::unexpected(errno_code(saved));
    }
    std::vector<std::filesystem::path> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        bool plain = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems leave the type out of the listing.
            struct stat info {};
            plain = ::fstatat(static_cast<int>(handle_), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(info.st_mode);
        }
        if (plain) names.emplace_back(entry->d_name);
    }
    const int saved = errno;
    ::closedir(stream);
    if (saved != 0) return std::unexpected(errno_code(saved));
    return names;
}

std::error_code FileFolder::remove_file(const std::filesystem::path& name) const {
    return ::unlinkat(static_cast<int>(handle_), name.c_str(), 0) == 0 ? std::error_code() : errno_code(errno);
}

std::error_code remove_empty_folder(const std::filesystem::path& path) {
    auto where = posix::at(path);
    if (!where) return where.error();
    return ::unlinkat(where->dir(), where->name.c_str(), AT_REMOVEDIR) == 0 ? std::error_code() : errno_code(errno);
}

std::expected<std::filesystem::path, std::error_code> final_path(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error);
    return resolved;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool running_program_replaceable() { return true; }

}  // namespace launcher_core::platform
