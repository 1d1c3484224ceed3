#include "platform/windows/win32.hpp"

#include <cerrno>
#include <limits>

namespace launcher_core::platform::win32 {
namespace {

class WindowsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        if (length != 0 && buffer != nullptr) {
            text = narrow(std::wstring_view(buffer, length));
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        }
        if (buffer != nullptr) ::LocalFree(buffer);
        return text.empty() ? "Windows error " + std::to_string(code) : text;
    }

    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_PATHNAME: return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT: return std::errc::permission_denied;
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_BUSY: return std::errc::device_or_resource_busy;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS: return std::errc::file_exists;
            case ERROR_DIRECTORY: return std::errc::not_a_directory;
            case ERROR_DIR_NOT_EMPTY: return std::errc::directory_not_empty;
            case ERROR_NOT_SAME_DEVICE: return std::errc::cross_device_link;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL: return std::errc::no_space_on_device;
            case ERROR_NOT_ENOUGH_MEMORY:
            case ERROR_OUTOFMEMORY: return std::errc::not_enough_memory;
            case ERROR_BROKEN_PIPE:
            case ERROR_NO_DATA: return std::errc::broken_pipe;
            case ERROR_FILENAME_EXCED_RANGE: return std::errc::filename_too_long;
            case ERROR_NOT_SUPPORTED:
            case ERROR_INVALID_FUNCTION: return std::errc::not_supported;
            case ERROR_INVALID_PARAMETER:
            case ERROR_INVALID_NAME:
            case ERROR_NOT_A_REPARSE_POINT: return std::errc::invalid_argument;
            case ERROR_TOO_MANY_OPEN_FILES: return std::errc::too_many_files_open;
            case ERROR_TIMEOUT: return std::errc::timed_out;
            // A file CreateProcessW cannot run: not a program, or one for another system.
            case ERROR_BAD_EXE_FORMAT:
            case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            case ERROR_BAD_FORMAT: return std::errc::executable_format_error;
            default: return {code, *this};
        }
    }
};

}  // namespace

const std::error_category& error_category() {
    static const WindowsCategory category;
    return category;
}

std::error_code error(DWORD code) { return {static_cast<int>(code), error_category()}; }

std::error_code last_error() { return error(::GetLastError()); }

std::wstring native_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // Below the classic limit (less room for an 8.3 name inside a folder) the path goes as it is.
    if (text.size() < 240 || text.starts_with(LR"(\\?\)")) return text;
    return full_path(path);
}

std::wstring full_path(const std::filesystem::path& path) {
    if (path.native().starts_with(LR"(\\?\)")) return path.native();
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(path, ignored);
    if (ignored) return path.native();
    std::wstring text = full.lexically_normal().make_preferred().native();
    if (text.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + text.substr(2);
    return LR"(\\?\)" + text;
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> handle_information(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(file, &info);
    const std::error_code error = ok ? std::error_code() : last_error();
    ::CloseHandle(file);
    if (!ok) return std::unexpected(error);
    return info;
}

std::error_code write_all(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max() / 2));
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return last_error();
        if (written == 0) return std::error_code(EIO, std::generic_category());
        data += written;
        size -= written;
    }
    return {};
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
    return out;
}

std::optional<std::wstring> environment_value(const std::wstring& name) {
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // too small: `length` is the size needed, end mark included
    }
}

}  // namespace launcher_core::platform::win32
