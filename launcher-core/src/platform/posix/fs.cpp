#include "platform/fs.hpp"
#include "platform/back_end.hpp"
#include "platform/folder_guard.hpp"
#include "platform/posix/beneath_root.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {

using posix::descriptor;
using posix::errno_code;
using posix::Fd;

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

// The folder a whole path names, opened for reading its entries: below a held root from the root
// with no link followed; elsewhere by the path with `extra_flags` (O_NOFOLLOW where a link at the
// folder itself is refused).
std::expected<Fd, std::error_code> open_folder_by_path(const std::filesystem::path& path, int extra_flags) {
    auto guarded = guarded_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    if (*guarded) return posix::open_beneath(*(*guarded)->native, (*guarded)->rel, O_RDONLY | O_DIRECTORY);
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags));
    if (!fd.valid()) return std::unexpected(posix::last_error());
    return fd;
}

std::error_code result_of(int rc) { return rc == 0 ? std::error_code() : posix::last_error(); }

// After a rename the folders that hold the new name and, where it differs, the old one are
// flushed, so that the move itself survives a power loss.
std::error_code sync_folders_of_move(const posix::EntryPlace& from, const std::filesystem::path& source,
                                     const posix::EntryPlace& to, const std::filesystem::path& target) {
    auto sync = [](const posix::EntryPlace& side, const std::filesystem::path& path) {
        if (side.below_held_root()) return result_of(::fsync(side.dir()));
        return sync_folder_native(folder_of(path));
    };
    if (auto error = sync(to, target)) return error;
    if (folder_of(source) != folder_of(target)) return sync(from, source);
    return {};
}

}  // namespace

std::error_code close_file_handle(FileHandle handle) {
    // After EINTR the descriptor is gone all the same: there is nothing to close again.
    if (::close(static_cast<int>(handle)) != 0 && errno != EINTR) return posix::last_error();
    return {};
}

std::optional<std::uint32_t> windows_error_code(const std::error_code& error) {
    if (error.category() != std::system_category() && error.category() != std::generic_category()) {
        return std::nullopt;
    }
    return windows_code_of_errno(error.value());
}

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
    auto where = posix::entry_place(path);
    if (!where) return std::unexpected(where.error());
    struct stat info {};
    if (::fstatat(where->dir(), where->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(posix::last_error());
    }
    if (S_ISLNK(info.st_mode)) return EntryKind::ReparsePoint;
    if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

std::error_code replace_file_native(const std::filesystem::path& source, const std::filesystem::path& target,
                                    MoveDurability durability) {
    // A rename acts on the entry at each name itself, a link included: only the folders on the
    // way may not be links.
    auto from = posix::entry_place(source);
    if (!from) return from.error();
    auto to = posix::entry_place(target);
    if (!to) return to.error();
    if (durability != MoveDurability::WriteThrough) {
        return result_of(::renameat(from->dir(), from->name.c_str(), to->dir(), to->name.c_str()));
    }
    // The data goes to the disk before the new name does, so that after a crash the target is
    // never a name for data that was still in the cache. A source that cannot be opened is left
    // to rename(2), which reports what is wrong with it.
    Fd file(::openat(from->dir(), from->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.valid() && ::fsync(descriptor(file)) != 0) return posix::last_error();
    (void)file.close();
    if (auto error = result_of(::renameat(from->dir(), from->name.c_str(), to->dir(), to->name.c_str()))) return error;
    return sync_folders_of_move(*from, source, *to, target);
}

std::error_code move_without_replacing_native(const std::filesystem::path& source,
                                              const std::filesystem::path& target) {
    auto from = posix::entry_place(source);
    if (!from) return from.error();
    auto to = posix::entry_place(target);
    if (!to) return to.error();
    // The kernel makes the name and refuses one that is taken in one step: nothing that appears
    // at the target between a look and the move is ever replaced.
    if (::renameat2(from->dir(), from->name.c_str(), to->dir(), to->name.c_str(), RENAME_NOREPLACE) != 0) {
        return posix::last_error();
    }
    return sync_folders_of_move(*from, source, *to, target);
}

std::error_code create_hard_link_native(const std::filesystem::path& existing, const std::filesystem::path& link) {
    auto from = posix::entry_place(existing);
    if (!from) return from.error();
    auto to = posix::entry_place(link);
    if (!to) return to.error();
    return result_of(::linkat(from->dir(), from->name.c_str(), to->dir(), to->name.c_str(), 0));
}

std::error_code sync_folder_native(const std::filesystem::path& folder) {
    auto fd = open_folder_by_path(folder, 0);
    if (!fd) return fd.error();
    if (::fsync(descriptor(*fd)) != 0) return posix::last_error();
    return fd->close();
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path) {
    auto where = posix::entry_place(path);
    if (!where) return std::unexpected(where.error());
    // O_EXCL never opens what stands at the name, a link included.
    Fd fd(::openat(where->dir(), where->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(posix::last_error());
    return NewFile(std::move(fd));
}

std::expected<NewFile, std::error_code> NewFile::create_or_truncate(const std::filesystem::path& path) {
    auto where = posix::entry_place(path);
    if (!where) return std::unexpected(where.error());
    auto fd = posix::open_for_writing(*where, 0, true);
    if (!fd) return std::unexpected(fd.error());
    return NewFile(std::move(*fd));
}

std::error_code NewFile::write_all(std::string_view bytes) {
    // The file is only ever written from its start on, one piece after the other: the position
    // is counted here rather than asked of the system before every piece.
    const int fd = descriptor(handle_);
    const auto begin = static_cast<off_t>(written_);
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return posix::last_error();
        }
        if (written == 0) return errno_code(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(written));
        written_ += static_cast<std::uint64_t>(written);
    }
    start_write_back(fd, begin, static_cast<off_t>(written_));
    return {};
}

std::error_code NewFile::sync() { return result_of(::fsync(descriptor(handle_))); }

std::error_code NewFile::make_executable() { return posix::allow_execution_of(descriptor(handle_)); }

std::error_code NewFile::close() { return handle_.close(); }

std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    auto where = posix::entry_place(link);
    if (!where) return where.error();
    return result_of(::symlinkat(target.c_str(), where->dir(), where->name.c_str()));
}

std::error_code turn_folder_into_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    // A removed folder's name is free at once here: nobody's open handle keeps it.
    if (auto error = remove_empty_folder(link)) return error;
    return create_junction(link, target);
}

std::expected<std::filesystem::path, std::error_code> read_junction(const std::filesystem::path& link) {
    auto where = posix::entry_place(link);
    if (!where) return std::unexpected(where.error());
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(where->dir(), where->name.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(posix::last_error());
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return std::filesystem::path(std::move(target));
        }
        target.resize(target.size() * 2);
    }
}

std::error_code delete_reparse_point(const std::filesystem::path& link) {
    auto where = posix::entry_place(link);
    if (!where) return where.error();
    struct stat info {};
    if (::fstatat(where->dir(), where->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return posix::last_error();
    if (!S_ISLNK(info.st_mode)) return errno_code(EINVAL);
    return result_of(::unlinkat(where->dir(), where->name.c_str(), 0));
}

std::error_code create_folders(const std::filesystem::path& folder) {
    auto guarded = guarded_path(folder);
    if (!guarded) return guarded.error();
    if (*guarded) return posix::create_folders_beneath(*(*guarded)->native, (*guarded)->rel, false);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error;
}

std::error_code remove_file(const std::filesystem::path& path) {
    auto where = posix::entry_place(path);
    if (!where) return where.error();
    return result_of(::unlinkat(where->dir(), where->name.c_str(), 0));
}

std::error_code create_folders_durably(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    auto guarded = guarded_path(folder);
    if (!guarded) return guarded.error();
    if (*guarded) return posix::create_folders_beneath(*(*guarded)->native, (*guarded)->rel, true);
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? std::error_code() : errno_code(ENOTDIR);
    if (errno != ENOENT) return posix::last_error();
    auto parent = folder.parent_path();
    if (parent != folder) {
        if (auto error = create_folders_durably(parent)) return error;
    }
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return posix::last_error();
    return sync_folder_native(folder_of(folder));
}

std::expected<FileFolder, std::error_code> FileFolder::open(const std::filesystem::path& folder) {
    auto fd = open_folder_by_path(folder, O_NOFOLLOW);
    if (!fd) return std::unexpected(fd.error());
    return FileFolder(folder, std::move(*fd));
}

std::expected<std::vector<std::filesystem::path>, std::error_code> FileFolder::file_names() const {
    // The listing reads through a handle of its own: a directory stream keeps a read position,
    // which the deletions through the folder's handle must not share.
    const int fd = ::openat(descriptor(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(posix::last_error());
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
            plain = ::fstatat(descriptor(handle_), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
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
    return result_of(::unlinkat(descriptor(handle_), name.c_str(), 0));
}

std::error_code remove_empty_folder(const std::filesystem::path& path) {
    auto where = posix::entry_place(path);
    if (!where) return where.error();
    return result_of(::unlinkat(where->dir(), where->name.c_str(), AT_REMOVEDIR));
}

std::expected<std::filesystem::path, std::error_code> final_path_native(const std::filesystem::path& path,
                                                                        VolumeName) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::unexpected(error);
    return resolved;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool running_program_replaceable() { return true; }

}  // namespace launcher_core::platform
