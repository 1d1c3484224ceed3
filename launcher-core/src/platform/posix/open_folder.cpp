/*
 * Holds a folder open by descriptor, so each later call acts on one entry relative to that
 * descriptor instead of resolving a path again. open and open_no_follow get the first descriptor
 * from a path, and open_no_follow sends a guarded path through posix::open_beneath. open_folder
 * and create_folder step down one name and carry the joined path along in path_. Each method that
 * takes a name checks it with single_name first and never follows a link at that name: opens use
 * O_NOFOLLOW, stats use AT_SYMLINK_NOFOLLOW, and unlink and rename act on a link itself.
 * create_folder, write_file_atomic and both removals first pass the target path to
 * show_to_guard_seam.
 */
#include "platform/open_folder.hpp"

#include "platform/back_end.hpp"
#include "platform/fs.hpp"
#include "platform/posix/beneath_root.hpp"
#include "platform/posix/file_time.hpp"
#include "platform/posix/regular_file.hpp"

#include <cerrno>
#include <string>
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
using posix::last_error;

// Accepts exactly one path component. Empty, "." and ".." are refused, as is any text with a
// slash: "a/b" gives false, while "a.b" passes. Callers turn false into EINVAL.
bool single_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The folder `name` in `at`; `follow` 0 or O_NOFOLLOW.
Fd open_folder_at(int at, const char* name, int follow) {
    int fd;
    // The open is retried while a signal interrupts it. On failure the returned Fd holds -1 and
    // errno is left as openat set it, which the caller's folder_open_error or last_error reads
    // straight after.
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    } while (fd < 0 && errno == EINTR);
    return Fd(fd);
}

// ELOOP for a link where a folder was asked for: O_NOFOLLOW with O_DIRECTORY gives ENOTDIR.
std::error_code folder_open_error(int at, const char* name) {
    // errno is saved before fstatat can overwrite it. A plain file in the folder's place also
    // gives ENOTDIR, but fstatat finds it is not a link, so it keeps ENOTDIR.
    const int saved = errno;
    struct stat st {};
    if (saved == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return errno_code(ELOOP);
    }
    return errno_code(saved);
}

// Callers stat with AT_SYMLINK_NOFOLLOW, so a link reports its own size, its link flag is true,
// and its folder flag is false even when it points at a folder.
FolderEntryInfo info_of(const struct stat& st) {
    return FolderEntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISLNK(st.st_mode), S_ISDIR(st.st_mode),
                           static_cast<std::uint64_t>(st.st_nlink), posix::file_time_of(st.st_mtim)};
}

}  // namespace

// Checking the category as well keeps an equal value from some other error category from counting
// as a link refusal.
bool is_link_refusal(const std::error_code& error) {
    return error.value() == ELOOP &&
           (error.category() == std::generic_category() || error.category() == std::system_category());
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    // guarded_path either fails, gives an empty optional for a path outside every guard, or gives
    // the guard's native root together with the path relative to it.
    auto guarded = guarded_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    if (*guarded) {
        // Below a guard, the folder is reached from the held root with no link followed at any
        // component.
        auto fd = posix::open_beneath(*(*guarded)->native, (*guarded)->rel, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::unexpected(fd.error());
        return OpenFolder(std::move(*fd), path);
    }
    // Outside a guard, only the last component is kept from being a link; earlier components
    // resolve as the system normally resolves them.
    Fd fd = open_folder_at(AT_FDCWD, path.c_str(), O_NOFOLLOW);
    if (!fd.valid()) return std::unexpected(folder_open_error(AT_FDCWD, path.c_str()));
    return OpenFolder(std::move(fd), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
    // Follows links anywhere in the path, the last one included, and reports errno as is, with no
    // ELOOP mapping.
    Fd fd = open_folder_at(AT_FDCWD, path.c_str(), 0);
    if (!fd.valid()) return std::unexpected(last_error());
    return OpenFolder(std::move(fd), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    // The folder is reached through this folder's descriptor, so a rename of a folder above does
    // not change what is opened.
    Fd fd = open_folder_at(descriptor(handle_), text.c_str(), O_NOFOLLOW);
    if (!fd.valid()) return std::unexpected(folder_open_error(descriptor(handle_), text.c_str()));
    return OpenFolder(std::move(fd), path_ / text);
}

std::expected<OpenFolder, std::error_code> OpenFolder::create_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    show_to_guard_seam(path_ / text);
    // Whatever already has the name (a link included, which mkdirat never follows) is left to
    // the open, which refuses all but a folder.
    if (::mkdirat(descriptor(handle_), text.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
    }
    // A folder that was just made or was already there is then opened without following a link. A
    // file or link with that name fails here with ENOTDIR or ELOOP.
    return open_folder(name);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    struct stat st {};
    if (::fstatat(descriptor(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_error());
    }
    return info_of(st);
}

std::expected<std::vector<FolderListEntry>, std::error_code> OpenFolder::entries() const {
    // The listing reads through a descriptor of its own: a directory stream keeps a read
    // position, which nothing else done through the folder's descriptor may share.
    Fd own = open_folder_at(descriptor(handle_), ".", 0);
    // Opening "." through the held descriptor gives a second descriptor for the same folder, with
    // a read position of its own.
    if (!own.valid()) return std::unexpected(last_error());
    DIR* stream = ::fdopendir(descriptor(own));
    // If fdopendir fails, own still holds the descriptor and closes it on return. Only after
    // fdopendir succeeds is the descriptor handed to the stream, which closedir then closes.
    if (stream == nullptr) return std::unexpected(last_error());
    (void)own.release();  // the stream owns it now
    std::vector<FolderListEntry> out;
    for (;;) {
        // A null readdir means either the end of the listing or a read error. Clearing errno first
        // lets the value saved after the loop tell the two apart; an fstatat failure is wiped
        // again on the next pass.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Gone since it was listed: left out.
        if (::fstatat(descriptor(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Entries keep readdir's order; nothing sorts them.
        out.push_back({name, info_of(st)});
    }
    const int saved = errno;
    ::closedir(stream);
    // The stream is closed before the error return, so it is freed on both paths. A read error
    // discards the entries gathered so far.
    if (saved != 0) return std::unexpected(errno_code(saved));
    return out;
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    auto fd = posix::open_regular_fd(descriptor(handle_), text.c_str(), O_NOFOLLOW, true);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(std::move(*fd));
}

std::expected<LockFile, std::error_code> OpenFolder::open_lock_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    // O_CREAT without O_EXCL or O_TRUNC reuses an existing lock file with its content untouched. A
    // missing one is made with mode 0644 less the umask.
    int fd;
    do {
        // With O_NOFOLLOW even O_CREAT refuses a link, dangling or not (ELOOP).
        fd = ::openat(descriptor(handle_), text.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    // No lock is taken here; the caller asks the returned LockFile for it.
    return LockFile(OwnedHandle(fd));
}

std::error_code OpenFolder::write_file_atomic(std::string_view name, std::string_view bytes) const {
    const std::string text(name);
    if (!single_name(text)) return errno_code(EINVAL);
    show_to_guard_seam(path_ / text);
    const int dir = descriptor(handle_);
    // The bytes go to a temporary name first, so a reader of the name sees either the whole old
    // file or the whole new one.
    const std::string temp = temporary_file_name(text);
    int fd;
    do {
        // O_EXCL fails with EEXIST if the temporary name already exists, whether as a file or a
        // link, rather than writing into it. A leftover like that is not removed here.
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    NewFile file{OwnedHandle(fd)};
    std::error_code error = file.write_all(bytes);
    // The data is synced before the rename, so it is on disk before the name can point at it.
    if (!error) error = file.sync();
    // close runs even after a failed write or sync, and its error counts only when nothing failed
    // before.
    if (auto closed = file.close(); !error) error = closed;
    // rename(2) replaces whatever entry has the name, a link itself included.
    if (!error && ::renameat(dir, temp.c_str(), dir, text.c_str()) != 0) error = last_error();
    if (error) {
        (void)::unlinkat(dir, temp.c_str(), 0);
        return error;
    }
    // Syncing the folder makes the rename itself durable. If that sync fails, the new content is
    // already in place even though an error is returned.
    return ::fsync(dir) == 0 ? std::error_code() : last_error();
}

std::error_code OpenFolder::remove_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return errno_code(EINVAL);
    show_to_guard_seam(path_ / text);
    // With no flags, unlinkat removes a file or a link itself and never the folder a link points
    // at; a folder here fails.
    return ::unlinkat(descriptor(handle_), text.c_str(), 0) == 0 ? std::error_code() : last_error();
}

std::error_code OpenFolder::remove_empty_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return errno_code(EINVAL);
    show_to_guard_seam(path_ / text);
    const int dir = descriptor(handle_);
    // AT_REMOVEDIR removes only an empty folder. A non-empty one fails with ENOTEMPTY, which is
    // returned as it is.
    if (::unlinkat(dir, text.c_str(), AT_REMOVEDIR) == 0) return {};
    // A link in the folder's place goes as the one entry it is.
    struct stat st {};
    if (errno == ENOTDIR && ::fstatat(dir, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // remove_file checks the name and shows it to the guard seam again before unlinking the
        // link.
        return remove_file(name);
    }
    return last_error();
}

}  // namespace launcher_core::platform
