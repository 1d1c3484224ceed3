#include "platform/open_folder.hpp"

#include "platform/back_end.hpp"
#include "platform/fs.hpp"
#include "platform/posix/file_time.hpp"
#include "platform/posix/regular_file.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code error_of(int value) { return {value, std::generic_category()}; }

// Numbers this process's temporary files of `write_file_atomic`.
std::atomic<std::uint64_t> g_temp_sequence{0};

// The guard's test seam sees the writing calls made in an open folder as it sees every other
// one below a held folder (platform/folder_guard.hpp), so a test can swap a folder at that moment.
void show_to_guard_seam(const std::filesystem::path& path) { (void)guarded_path(path); }

bool single_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int open_folder_at(int at, const char* name, int follow) {
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// ELOOP for a link where a folder was asked for: O_NOFOLLOW with O_DIRECTORY gives ENOTDIR.
std::error_code folder_open_error(int at, const char* name) {
    const int saved = errno;
    struct stat st {};
    if (saved == ENOTDIR && ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return error_of(ELOOP);
    }
    return error_of(saved);
}

FolderEntryInfo info_of(const struct stat& st) {
    return FolderEntryInfo{static_cast<std::uint64_t>(st.st_size), S_ISLNK(st.st_mode), S_ISDIR(st.st_mode),
                           static_cast<std::uint64_t>(st.st_nlink), posix::file_time_of(st.st_mtim)};
}

}  // namespace

bool is_link_refusal(const std::error_code& error) {
    return error.value() == ELOOP &&
           (error.category() == std::generic_category() || error.category() == std::system_category());
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_no_follow(const std::filesystem::path& path) {
    const int fd = open_folder_at(AT_FDCWD, path.c_str(), O_NOFOLLOW);
    if (fd < 0) return std::unexpected(folder_open_error(AT_FDCWD, path.c_str()));
    return OpenFolder(fd, path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open(const std::filesystem::path& path) {
    const int fd = open_folder_at(AT_FDCWD, path.c_str(), 0);
    if (fd < 0) return std::unexpected(last_error());
    return OpenFolder(fd, path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::open_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const int fd = open_folder_at(static_cast<int>(handle_), text.c_str(), O_NOFOLLOW);
    if (fd < 0) return std::unexpected(folder_open_error(static_cast<int>(handle_), text.c_str()));
    return OpenFolder(fd, path_ / text);
}

std::expected<OpenFolder, std::error_code> OpenFolder::create_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    show_to_guard_seam(path_ / text);
    // Whatever already has the name (a link included, which mkdirat never follows) is left to
    // the open, which refuses all but a folder.
    if (::mkdirat(static_cast<int>(handle_), text.c_str(), 0777) != 0 && errno != EEXIST) {
        return std::unexpected(last_error());
    }
    return open_folder(name);
}

std::expected<FolderEntryInfo, std::error_code> OpenFolder::entry_info(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct stat st {};
    if (::fstatat(static_cast<int>(handle_), text.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(last_error());
    }
    return info_of(st);
}

std::expected<std::vector<FolderListEntry>, std::error_code> OpenFolder::entries() const {
    // The listing reads through a descriptor of its own: a directory stream keeps a read
    // position, which nothing else done through the folder's descriptor may share.
    const int fd = open_folder_at(static_cast<int>(handle_), ".", 0);
    if (fd < 0) return std::unexpected(last_error());
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        return std::unexpected(error_of(saved));
    }
    std::vector<FolderListEntry> out;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Gone since it was listed: left out.
        if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        out.push_back({name, info_of(st)});
    }
    const int saved = errno;
    ::closedir(stream);
    if (saved != 0) return std::unexpected(error_of(saved));
    return out;
}

std::expected<FileReader, std::error_code> OpenFolder::open_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    auto fd = posix::open_regular_fd(static_cast<int>(handle_), text.c_str(), O_NOFOLLOW, true);
    if (!fd) return std::unexpected(fd.error());
    return FileReader(*fd);
}

std::expected<LockFile, std::error_code> OpenFolder::open_lock_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    int fd;
    do {
        // With O_NOFOLLOW even O_CREAT refuses a link, dangling or not (ELOOP).
        fd = ::openat(static_cast<int>(handle_), text.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last_error());
    return LockFile(fd);
}

std::error_code OpenFolder::write_file_atomic(std::string_view name, std::string_view bytes) const {
    const std::string text(name);
    if (!single_name(text)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / text);
    const int dir = static_cast<int>(handle_);
    const std::string temp = fmt::format(".{}.tmp.{}.{}", text, current_process_id(), g_temp_sequence.fetch_add(1));
    int fd;
    do {
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    NewFile file(fd);
    std::error_code error = file.write_all(bytes);
    if (!error) error = file.sync();
    if (auto closed = file.close(); !error) error = closed;
    // rename(2) replaces whatever entry has the name, a link itself included.
    if (!error && ::renameat(dir, temp.c_str(), dir, text.c_str()) != 0) error = last_error();
    if (error) {
        (void)::unlinkat(dir, temp.c_str(), 0);
        return error;
    }
    return ::fsync(dir) == 0 ? std::error_code() : last_error();
}

std::error_code OpenFolder::remove_file(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / text);
    return ::unlinkat(static_cast<int>(handle_), text.c_str(), 0) == 0 ? std::error_code() : last_error();
}

std::error_code OpenFolder::remove_empty_folder(std::string_view name) const {
    const std::string text(name);
    if (!single_name(text)) return std::make_error_code(std::errc::invalid_argument);
    show_to_guard_seam(path_ / text);
    const int dir = static_cast<int>(handle_);
    if (::unlinkat(dir, text.c_str(), AT_REMOVEDIR) == 0) return {};
    // A link in the folder's place goes as the one entry it is.
    struct stat st {};
    if (errno == ENOTDIR && ::fstatat(dir, text.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return remove_file(name);
    }
    return last_error();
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
