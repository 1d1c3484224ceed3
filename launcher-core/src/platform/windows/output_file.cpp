#include "platform/output_file.hpp"

#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <utility>

namespace launcher_core::platform {

std::expected<OutputFile, std::error_code> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    // Appending: every write lands at the end, as with O_APPEND.
    const DWORD access = mode == Mode::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    auto place = win32::entry_place(path);
    if (!place) return std::unexpected(place.error());
    auto file = win32::open_for_writing(*place, access, mode == Mode::Truncate);
    if (!file) return std::unexpected(file.error());
    return OutputFile(std::move(*file));
}

std::error_code OutputFile::write_all(std::string_view bytes) {
    return win32::write_all(win32::to_handle(handle_.get()), bytes.data(), bytes.size());
}

std::error_code OutputFile::close() { return handle_.close(); }

}  // namespace launcher_core::platform
