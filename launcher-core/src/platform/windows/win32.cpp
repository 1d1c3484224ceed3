#include "platform/windows/win32.hpp"

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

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

std::wstring nt_path(const std::filesystem::path& path) {
    std::wstring text = full_path(path);
    if (!text.starts_with(LR"(\\?\)")) return text;  // no absolute form: the open refuses it
    text.replace(0, 4, LR"(\??\)");
    // A folder named with a separator at its end is the folder itself, as the path functions
    // take it; only a drive's own root keeps its separator.
    while (text.size() > 1 && text.back() == L'\\' && text[text.size() - 2] != L':') text.pop_back();
    return text;
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> handle_information(const std::filesystem::path& path) {
    const Handle file(::CreateFileW(native_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return std::unexpected(last_error());
    return information_of(file.get());
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> information_of(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return std::unexpected(last_error());
    return info;
}

namespace {

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);  // STATUS_OBJECT_NAME_COLLISION

std::error_code status_error(NTSTATUS status) { return error(::RtlNtStatusToDosError(status)); }

UNICODE_STRING counted(const std::wstring& text) {
    UNICODE_STRING out{};
    out.Buffer = const_cast<wchar_t*>(text.c_str());
    out.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    out.MaximumLength = out.Length;
    return out;
}

// The layout FileRenameInformation and FileLinkInformation share.
struct NameInformation {
    BOOLEAN replace_if_exists;
    HANDLE root_directory;
    ULONG file_name_length;
    WCHAR file_name[1];
};

}  // namespace

std::expected<Handle, std::error_code> open_native(const NativeName& at, ACCESS_MASK access, ULONG share,
                                                   ULONG disposition, ULONG options) {
    // The length of a counted name is 16 bits of bytes.
    if (at.name.size() * sizeof(wchar_t) > 0xFFF0) return std::unexpected(error(ERROR_FILENAME_EXCED_RANGE));
    UNICODE_STRING name = counted(at.name);
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, at.folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status =
        ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                       disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0) {
        if (status == kNameCollision && !(options & FILE_DIRECTORY_FILE)) {
            return std::unexpected(error(ERROR_FILE_EXISTS));
        }
        return std::unexpected(status_error(status));
    }
    return Handle(handle);
}

std::error_code change_name(HANDLE file, const NativeName& to, NameChange change) {
    const std::size_t bytes = to.name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(offsetof(NameInformation, file_name) + bytes + sizeof(wchar_t));
    auto* info = reinterpret_cast<NameInformation*>(buffer.data());
    info->replace_if_exists = change == NameChange::Rename;
    info->root_directory = to.folder;
    info->file_name_length = static_cast<ULONG>(bytes);
    std::memcpy(info->file_name, to.name.c_str(), bytes);
    IO_STATUS_BLOCK io{};
    const auto kind = change == NameChange::HardLink ? FileLinkInformation : FileRenameInformation;
    const NTSTATUS status = ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), kind);
    return status < 0 ? status_error(status) : std::error_code();
}

std::error_code delete_open_entry(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) return last_error();
    return {};
}

std::error_code delete_and_close(Handle file) {
    if (auto error = delete_open_entry(file.get())) return error;
    return file.close();
}

std::error_code delete_entry(const NativeName& at, ULONG options) {
    auto entry = open_native(at, DELETE, kShareAll, FILE_OPEN, options);
    if (!entry) return entry.error();
    return delete_and_close(std::move(*entry));
}

std::error_code for_each_entry(HANDLE folder,
                               const std::function<void(std::wstring_view, const FILE_ID_BOTH_DIR_INFO&)>& each) {
    // A listing keeps its read position in the handle: one of its own, opened in the folder
    // itself, so that listings of one folder on several threads never share one.
    auto listing = open_native(NativeName{folder, std::wstring(), {}}, FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                               FILE_DIRECTORY_FILE);
    if (!listing) return listing.error();
    alignas(8) std::byte buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(listing->get(), kind, buffer, sizeof buffer)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) return {};
            return last_error();
        }
        kind = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") each(name, *entry);
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

std::expected<std::wstring, std::error_code> get_final_path_name_by_handle(HANDLE file, DWORD flags) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(file, text.data(), static_cast<DWORD>(text.size()), flags);
        if (length == 0) return std::unexpected(last_error());
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length + 1);  // too small: `length` is the size needed, end mark included
    }
}

std::expected<DWORD, std::error_code> get_volume_information_by_handle(HANDLE file) {
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        return std::unexpected(last_error());
    }
    return flags;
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
