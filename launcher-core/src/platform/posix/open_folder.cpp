#include "platform/open_folder.hpp"

#include "platform/posix/regular_file.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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
        return {ELOOP, std::generic_category()};
    }
    return {saved, std::generic_category()};
}

}  // namespace

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    const int fd = open_folder_at(AT_FDCWD, path.c_str());
    if (fd < 0) return std::unexpected(folder_open_error(AT_FDCWD, path.c_str()));
    return OpenFolder(fd, path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const int fd = open_folder_at(static_cast<int>(handle_), text.c_str());
    if (fd < 0) return std::unexpected(folder_open_error(static_cast<int>(handle_), text.c_str()));
    return OpenFolder(fd, path_ / text);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_error());
    }
    return FolderEntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISLNK(st.st_mode), S_ISDIR(st.st_mode),
                           static_cast<std::uint64_t>(st.st_nlink)};
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto fd = posix::open_regular_fd(static_cast<int>(handle_), text.c_str(), O_NOFOLLOW, true);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(*fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoFileHandle)), path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoFileHandle) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, kNoFileHandle);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (handle_ != kNoFileHandle) ::close(static_cast<int>(handle_));
}

}  // namespace launcher_core::platform
