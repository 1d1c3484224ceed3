#include "platform/open_folder.hpp"

#include "platform/posix/beneath_root.hpp"
#include "platform/posix/regular_file.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {

namespace {

using posix::descriptor;
using posix::errno_code;
using posix::Fd;

bool single_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int open_folder_at(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// ELOOP for a link where a folder was asked for: O_NOFOLLOW with O_DIRECTORY gives ENOTDIR.
std::error_code folder_open_error(int at, const char* name) {
    const int saved = errno;
    struct stat st {};
    if (saved == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return errno_code(ELOOP);
    }
    return errno_code(saved);
}

}  // namespace

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    auto guarded = guarded_path(path);
    if (!guarded) return std::unexpected(guarded.error());
    if (*guarded) {
        auto fd = posix::open_beneath(*(*guarded)->native, (*guarded)->rel, O_RDONLY | O_DIRECTORY);
        if (!fd) return std::unexpected(fd.error());
        return OpenFolder(std::move(*fd), path);
    }
    Fd fd(open_folder_at(AT_FDCWD, path.c_str()));
    if (!fd.valid()) return std::unexpected(folder_open_error(AT_FDCWD, path.c_str()));
    return OpenFolder(std::move(fd), path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    Fd fd(open_folder_at(descriptor(handle_), text.c_str()));
    if (!fd.valid()) return std::unexpected(folder_open_error(descriptor(handle_), text.c_str()));
    return OpenFolder(std::move(fd), path_ / text);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    struct stat st {};
    if (::fstatat(descriptor(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(posix::last_error());
    }
    return FolderEntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISLNK(st.st_mode), S_ISDIR(st.st_mode),
                           static_cast<std::uint64_t>(st.st_nlink)};
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(errno_code(EINVAL));
    auto fd = posix::open_regular_fd(descriptor(handle_), text.c_str(), O_NOFOLLOW, true);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(std::move(*fd));
}

}  // namespace launcher_core::platform
