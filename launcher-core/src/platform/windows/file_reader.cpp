#include "platform/file_reader.hpp"

#include "platform/windows/win32.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace launcher_core::platform {

std::expected<FileReader, std::error_code> FileReader::open(const std::filesystem::path& path) {
    // Every sharing mode, delete included: a reader never stands in the way of a replacing move.
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    return FileReader(OwnedHandle(win32::from_handle(file)));
}

std::expected<FileReader, std::error_code> FileReader::open_no_follow(const std::filesystem::path& path,
                                                                      OtherNames other_names) {
    // The reparse point itself is opened, never what it leads to.
    return open_regular_file(path, FILE_FLAG_OPEN_REPARSE_POINT, other_names);
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    return open_regular_file(path, 0, OtherNames::Allowed);
}

std::expected<FileReader, std::error_code> FileReader::open_regular_file(const std::filesystem::path& path,
                                                                         int extra_flags, OtherNames other_names) {
    // Folders open too, so that the handle can say what it is.
    HANDLE file = ::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                static_cast<DWORD>(extra_flags) | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(win32::last_error());
    FileReader reader(OwnedHandle(win32::from_handle(file)));
    auto info = win32::information_of(file);
    if (!info) return std::unexpected(info.error());
    const bool no_follow = (static_cast<DWORD>(extra_flags) & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    if (no_follow && (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return std::unexpected(win32::error(ERROR_CANT_RESOLVE_FILENAME));
    }
    // What the system answers when a folder is opened as a file, as the plain open did.
    if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(win32::error(ERROR_ACCESS_DENIED));
    if (win32::file_type(file) != FILE_TYPE_DISK) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (other_names == OtherNames::Refused && info->nNumberOfLinks > 1) {
        return std::unexpected(std::make_error_code(std::errc::too_many_links));
    }
    return reader;
}

std::expected<std::size_t, std::error_code> FileReader::read(std::span<std::uint8_t> buffer) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    auto got = win32::read_some(win32::to_handle(handle_.get()), buffer.data(), wanted);
    if (!got) return std::unexpected(got.error());
    return static_cast<std::size_t>(*got);
}

std::expected<void, std::error_code> FileReader::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (auto error = win32::set_position(win32::to_handle(handle_.get()), static_cast<LONGLONG>(offset))) {
        return std::unexpected(error);
    }
    return {};
}

std::expected<std::uint64_t, std::error_code> FileReader::size() const {
    return win32::file_size(win32::to_handle(handle_.get()));
}

}  // namespace launcher_core::platform
