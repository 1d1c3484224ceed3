#include "platform/output_file.hpp"

#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <utility>

namespace launcher_core::platform {

std::expected<OutputFile, std::error_code> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    // Appending: every write lands at the end, as with O_APPEND.
    const DWORD access = mode == Mode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    const DWORD disposition = mode == Mode::Append ? OPEN_ALWAYS : CREATE_ALWAYS;
    const auto held = win32::hold_folders_of(path, false, false);
    if (held.error) return std::unexpected(held.error);
    if (held.guarded) {
        auto file = win32::open_no_reparse(path, access, mode == Mode::Truncate);
        if (!file) return std::unexpected(file.error());
        return OutputFile(win32::from_handle(*file));
    }
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return OutputFile(win32::from_handle(file));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, kNoFileHandle)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = std::exchange(other.handle_, kNoFileHandle);
    }
    return *this;
}

OutputFile::~OutputFile() { (void)close(); }

std::error_code OutputFile::write_all(std::string_view bytes) {
    return win32::write_all(win32::to_handle(handle_), bytes.data(), bytes.size());
}

std::error_code OutputFile::close() {
    if (handle_ == kNoFileHandle) return {};
    return ::CloseHandle(win32::to_handle(std::exchange(handle_, kNoFileHandle))) ? std::error_code()
                                                                                   : win32::last_error();
}

}  // namespace launcher_core::platform
