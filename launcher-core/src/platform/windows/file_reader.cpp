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
    // The reparse point itself is opened, never what it leads to: a link is refused, and a file
    // that carries a reparse point of another kind is read through the filter that serves its
    // data (`win32::check_entry`).
    return open_regular_file(path, FILE_FLAG_OPEN_REPARSE_POINT, other_names);
}

std::expected<FileReader, std::error_code> FileReader::open_regular(const std::filesystem::path& path) {
    return open_regular_file(path, 0, OtherNames::Allowed);
}

std::expected<FileReader, std::error_code> FileReader::open_regular_file(const std::filesystem::path& path,
                                                                         int extra_flags, OtherNames other_names) {
    // Folders open too, so that the handle can say what it is.
    const DWORD flags = static_cast<DWORD>(extra_flags) | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
    win32::Handle file(::CreateFileW(win32::native_path(path).c_str(), GENERIC_READ, win32::kShareAll, nullptr,
                                     OPEN_EXISTING, flags, nullptr));
    if (!file.valid()) return std::unexpected(win32::last_error());
    const bool no_follow = (static_cast<DWORD>(extra_flags) & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    std::expected<win32::CheckedEntry, std::error_code> checked = std::unexpected(std::error_code());
    if (no_follow) {
        checked = win32::check_entry(std::move(file), win32::NativeName{nullptr, win32::nt_path(path), {}}, GENERIC_READ,
                                     win32::kShareAll, FILE_SEQUENTIAL_ONLY);
    } else if (auto followed = win32::information_of(file.get())) {
        checked = win32::CheckedEntry{std::move(file), *followed, false};
    } else {
        checked = std::unexpected(followed.error());
    }
    if (!checked) return std::unexpected(checked.error());
    if (checked->link) return std::unexpected(win32::error(ERROR_CANT_RESOLVE_FILENAME));
    const auto& info = checked->info;
    // What the system answers when a folder is opened as a file, as the plain open did.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::unexpected(win32::error(ERROR_ACCESS_DENIED));
    if (win32::file_type(checked->handle.get()) != FILE_TYPE_DISK) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    if (other_names == OtherNames::Refused && info.nNumberOfLinks > 1) {
        return std::unexpected(std::make_error_code(std::errc::too_many_links));
    }
    return FileReader(std::move(checked->handle));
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
