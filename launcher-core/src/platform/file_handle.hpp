// An open file of the operating system, held as a plain number so that no header above the
// back ends needs the system's own type: a descriptor on POSIX systems, a HANDLE on Windows.
// Both systems use -1 for "no file" (INVALID_HANDLE_VALUE is the all-ones handle).
#pragma once

#include <cstdint>
#include <system_error>
#include <utility>

namespace launcher_core::platform {

using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFileHandle = -1;

// Closes an open file of the system; the back end's close (close(2), CloseHandle).
std::error_code close_file_handle(FileHandle handle);

// The one owner of an open file or folder of the system: closed on drop (errors ignored), or by
// `close` to see the error. Every type of the platform layer that keeps a file open keeps it here.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(FileHandle handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNoFileHandle)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            (void)close();
            handle_ = std::exchange(other.handle_, kNoFileHandle);
        }
        return *this;
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { (void)close(); }

    FileHandle get() const { return handle_; }
    bool valid() const { return handle_ != kNoFileHandle; }
    FileHandle release() { return std::exchange(handle_, kNoFileHandle); }
    std::error_code close() { return valid() ? close_file_handle(release()) : std::error_code(); }

private:
    FileHandle handle_ = kNoFileHandle;
};

}  // namespace launcher_core::platform
