// The POSIX side of the folder guard, for the back end's file calls: the folder of a guarded
// path opened from the held root without following any link, and the entry's name in it.
#pragma once

#include "platform/back_end.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>

namespace launcher_core::platform::posix {

// An owned descriptor, closed on drop.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Where a file call acts: a folder descriptor and a name in it, or (for a path outside every
// guard) the current directory's AT_FDCWD and the whole path.
struct At {
    std::optional<Fd> folder;  // present when the path is guarded
    std::string name;
    int dir() const { return folder ? folder->get() : AT_FDCWD; }
    bool guarded() const { return folder.has_value(); }
};

// `path` resolved for a call on its last component: for a guarded path its folder is opened
// from the held root with no link followed anywhere (a link fails with `folder_link_error`).
std::expected<At, std::error_code> at(const std::filesystem::path& path);

// Opens `rel` (relative to the guard's root; empty for the root) with `flags`, following no
// link at any component, the last one included.
std::expected<Fd, std::error_code> open_beneath(const NativeGuard& guard, const std::filesystem::path& rel, int flags);

// Creates the guarded folder `rel` and its missing parents below the root, each folder created
// through its parent's descriptor; `durable` syncs each parent after a creation in it.
std::error_code create_folders_beneath(const NativeGuard& guard, const std::filesystem::path& rel, bool durable);

// The error code of `value`, with the link conditions of a guarded call (ELOOP, EXDEV from a
// resolution that would leave the root) turned into `folder_link_error`.
std::error_code guarded_error(int value);

}  // namespace launcher_core::platform::posix
