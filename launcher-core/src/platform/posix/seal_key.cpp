/*
 * Locates, reads and creates this user's seal key file. `seal_key_path` picks the location: a path
 * set in the hook slot, else XDG_CONFIG_HOME, else HOME/.config. `read_seal_key` accepts only a
 * regular file owned by the effective user, with no group or other permission bits, and of exactly
 * `kSealKeySize` bytes. `create_seal_key` makes the private folder and writes random bytes to a
 * temporary file. It then links that file under the key's name and syncs the folder, so processes
 * that race to create the key all end with the same key.
 */
#include "platform/seal_key.hpp"
#include "platform/posix/descriptor.hpp"

#include "platform/random.hpp"
#include "platform/test_hooks.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher_core::platform {
namespace {

constexpr const char* kFolderName = "zoka-launcher";
constexpr const char* kFileName = "seal.key";
// Any group or other bit at all, even read-only, makes a key or folder count as not private.
constexpr mode_t kGroupOtherBits = S_IRWXG | S_IRWXO;

using posix::descriptor;
using posix::errno_code;
using posix::Fd;

// Flushes the folder itself so that the new name made by link(2) survives a crash. The close error
// is also returned.
std::error_code sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno_code(errno);
    if (::fsync(descriptor(fd)) != 0) return errno_code(errno);
    return fd.close();
}

// The key's folder, made when missing; an existing one must be a folder of this user, and is
// closed to everybody else.
std::error_code ensure_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // Parent folders are made with default permissions; only the key's own folder is made private
    // below.
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return error;
    if (::mkdir(folder.c_str(), S_IRWXU) == 0) return {};
    if (errno != EEXIST) return errno_code(errno);
    struct stat info {};
    // lstat does not follow a link, so a symlink in the folder's place fails with ENOTDIR.
    if (::lstat(folder.c_str(), &info) != 0) return errno_code(errno);
    if (!S_ISDIR(info.st_mode)) return errno_code(ENOTDIR);
    if (info.st_uid != ::geteuid()) return errno_code(EPERM);
    // The owner check comes first, so only a folder of this user gets its mode tightened, for
    // example from 0755 to 0700.
    if ((info.st_mode & kGroupOtherBits) != 0 && ::chmod(folder.c_str(), S_IRWXU) != 0) return errno_code(errno);
    return {};
}

// Loops over short writes and writes interrupted by a signal until every byte is written.
std::error_code write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno_code(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// A new file of mode 0600 holding `key`, flushed to the disk, under a name of its own.
std::expected<std::filesystem::path, std::error_code> write_temporary_key(const std::filesystem::path& key_file,
                                                                          const SecretBytes& key) {
    std::uint64_t tag = 0;
    if (auto error = random_bytes({reinterpret_cast<std::uint8_t*>(&tag), sizeof tag})) return std::unexpected(error);
    // The name stays in the key's folder, so the later link(2) does not cross file systems, and
    // the pid plus the random tag keep concurrent creators apart.
    const auto temporary = key_file.parent_path() /
                           ("." + key_file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                            std::to_string(tag));
    // O_EXCL with O_NOFOLLOW fails on any existing name, link or not, instead of writing through
    // it.
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid()) return std::unexpected(errno_code(errno));
    std::error_code error = write_all(descriptor(fd), key.data(), key.size());
    if (!error && ::fsync(descriptor(fd)) != 0) error = errno_code(errno);
    // The descriptor is closed in every case, but a close error is kept only when nothing failed
    // before it.
    if (const auto closed = fd.close(); !error) error = closed;
    // Any failure removes the partial temporary file, so no half-written key is left behind.
    if (error) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return temporary;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> seal_key_path() {
    // A location set through the hook slot wins over the environment.
    if (auto location = seal_key_location_slot().get()) return std::move(*location);
    // The XDG base-directory rules ignore a relative XDG_CONFIG_HOME.
    std::filesystem::path config;
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
        config = value;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        config = std::filesystem::path(home) / ".config";
    } else {
        return std::unexpected(errno_code(ENOENT));
    }
    return config / kFolderName / kFileName;
}

std::expected<SecretBytes, std::error_code> read_seal_key(const std::filesystem::path& key_file) {
    // With O_NOFOLLOW, a symlink at the key path fails with ELOOP instead of being read.
    Fd fd(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(errno_code(errno));
    struct stat info {};
    // The checks run with fstat on the open descriptor, so they apply to the very file that is
    // read next.
    if (::fstat(descriptor(fd), &info) != 0) return std::unexpected(errno_code(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(errno_code(EINVAL));
    if (info.st_uid != ::geteuid() || (info.st_mode & kGroupOtherBits) != 0) {
        return std::unexpected(errno_code(EPERM));
    }
    // A file of any other length, for example one cut to 31 bytes, is refused with EINVAL before
    // reading.
    if (info.st_size != static_cast<off_t>(kSealKeySize)) return std::unexpected(errno_code(EINVAL));
    SecretBytes key(kSealKeySize);
    std::size_t filled = 0;
    while (filled < key.size()) {
        const ssize_t got = ::read(descriptor(fd), key.data() + filled, key.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code(errno));
        }
        if (got == 0) return std::unexpected(errno_code(EINVAL));  // shrank since the size was read
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

std::expected<SecretBytes, std::error_code> create_seal_key(const std::filesystem::path& key_file) {
    const auto folder = key_file.parent_path();
    if (auto error = ensure_private_folder(folder)) return std::unexpected(error);
    SecretBytes key(kSealKeySize);
    if (auto error = random_bytes(key.span())) return std::unexpected(error);
    const auto temporary = write_temporary_key(key_file, key);
    if (!temporary) return std::unexpected(temporary.error());
    // link(2) never replaces a name: of two processes making a key at once, exactly one wins
    // and the other reads the winner's complete file.
    const int linked = ::link(temporary->c_str(), key_file.c_str());
    // errno is saved before the unlink below can overwrite it.
    const int link_error = errno;
    ::unlink(temporary->c_str());
    if (linked != 0) {
        // The losing process returns the winner's key, not the one it generated, so both processes
        // seal with the same key.
        if (link_error == EEXIST) return read_seal_key(key_file);
        return std::unexpected(errno_code(link_error));
    }
    // If the sync fails, the error is returned even though the key file is already in place.
    if (auto error = sync_folder(folder)) return std::unexpected(error);
    return key;
}

HookSlot<std::optional<std::filesystem::path>>& seal_key_location_slot() {
    // Made on first use; every caller shares this one slot.
    static HookSlot<std::optional<std::filesystem::path>> slot;
    return slot;
}

}  // namespace launcher_core::platform
