#include "support/system.hpp"

#include "platform/windows/win32.hpp"
#include "support/install_tree.hpp"

#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <system_error>

#include <winioctl.h>

namespace launcher_test {

std::filesystem::path create_unique_folder(const std::filesystem::path& base) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("zoka-test-" + std::to_string(random() % 1'000'000'000'000ULL));
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) return candidate;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::filesystem::filesystem_error(
        "CreateDirectory", base, std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

bool running_under_wine() {
    // Wine's ntdll exports its version; Windows' own does not.
    static const bool wine = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::error_code os_error(int posix_errno) {
    DWORD code = ERROR_GEN_FAILURE;
    switch (posix_errno) {
    case EBUSY: code = ERROR_SHARING_VIOLATION; break;
    case ETXTBSY: code = ERROR_SHARING_VIOLATION; break;
    case EAGAIN: code = ERROR_LOCK_VIOLATION; break;
    case EACCES: code = ERROR_ACCESS_DENIED; break;
    case EPERM: code = ERROR_ACCESS_DENIED; break;
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOSPC: code = ERROR_DISK_FULL; break;
    case EXDEV: code = ERROR_NOT_SAME_DEVICE; break;
    case EIO: code = ERROR_IO_DEVICE; break;
    case EBADMSG: code = ERROR_INVALID_DATA; break;
    case EISDIR: code = ERROR_ACCESS_DENIED; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case ENOEXEC: code = ERROR_BAD_EXE_FORMAT; break;
    case ELOOP: code = ERROR_CANT_RESOLVE_FILENAME; break;
    default: break;
    }
    // In the core's own category, so that the text is the one the core shows for the code.
    return launcher_core::platform::win32::error(code);
}

std::optional<std::string> missing(Need need) {
    switch (need) {
    case Need::LinuxTools:
        return "needs the Linux command-line tools used as oracles (b3sum, openssl)";
    case Need::PosixPermissions:
        return "Windows files carry no POSIX mode bits";
    case Need::JunctionCreation:
        if (running_under_wine()) return "Wine answers FSCTL_SET_REPARSE_POINT with error 50 (not supported)";
        return std::nullopt;
    case Need::SignalDeaths:
        return "Windows processes end with an exit code, never by a signal";
    case Need::FileSizeLimit:
        return "Windows has no per-process limit on the size of written files";
    case Need::Nginx:
        return "needs nginx, which only the Linux test machine installs";
    case Need::LinuxDesktop:
        return "the Windows shell opens files through ShellExecute, not the freedesktop programs";
    case Need::OpenFilesPinned:
        return std::nullopt;
    case Need::SymbolicLinks:
        return "creating symbolic links on Windows needs a privilege the tests do not assume";
    case Need::XdgDataFolders:
        return "Windows names the per-user data folder by LOCALAPPDATA alone";
    case Need::RemovableCurrentFolder:
        return "Windows keeps a process's current folder open, so it cannot be deleted";
    case Need::NotAFolderError:
        return "Windows reports a path through a file as a path not found";
    case Need::OverlongNameError:
        if (running_under_wine()) return "Wine reports a name longer than the file system allows as not found";
        return std::nullopt;
    case Need::SealKeyFile:
        return "Windows seals with the per-user data protection, which has no key file";
    case Need::DescriptorListing:
        return "a Windows program has no list of the handles it inherited";
    case Need::ReplaceableRunningProgram:
        return "Windows refuses to replace the file of a running program, so the launcher's swap moves it aside first";
    case Need::Fifos:
        return "Windows has no FIFO in a folder: its named pipes live in a namespace of their own (\\\\.\\pipe\\)";
    case Need::DescriptorLimit:
        return "Windows puts no per-process limit on open handles that a program can lower";
    case Need::DeepFolderWalks:
        if (running_under_wine()) {
            return "under Wine a step by handle costs in proportion to the folder's depth: a walk 1024 folders deep "
                   "and back takes minutes";
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void plant_fifo(const std::filesystem::path& path) { ADD_FAILURE() << "no FIFO can stand at " << path.string(); }

void release_fifo_readers(const std::filesystem::path&) {}

HeldOpenFile::HeldOpenFile(const std::filesystem::path& path) {
    // Read sharing only: a replace, rename or delete of the file is a sharing violation.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << path.string() << ": error " << ::GetLastError();
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

HeldOpenFile::~HeldOpenFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ScannerHandle::ScannerHandle(const std::filesystem::path& path) {
    // Folders open too (backup semantics); every sharing mode, delete included.
    HANDLE entry = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(entry, INVALID_HANDLE_VALUE) << "cannot open " << path.string() << ": error " << ::GetLastError();
    if (entry != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(entry);
}

ScannerHandle::~ScannerHandle() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string ScannerHandle::read_all() const {
    std::string out;
    char buffer[4096];
    for (std::uint64_t at = 0;;) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, sizeof buffer, &got, &where)) {
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
            return out;
        }
        if (got == 0) return out;
        out.append(buffer, got);
        at += got;
    }
}

namespace {

std::wstring widen_utf8(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                        static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return wide;
}

// UTF-8 to UTF-16, where the three-byte form of a surrogate (ED A0 80 to ED BF BF) gives that
// surrogate alone instead of replacement characters.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) continue;
        wide += widen_utf8(text.substr(start, i - start));
        wide += static_cast<wchar_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
        start = i + 3;
        i += 2;
    }
    return wide + widen_utf8(text.substr(start));
}

}  // namespace

std::filesystem::path path_without_text_form(const std::string& before, const std::string& after) {
    return std::filesystem::path(widen(before) + L'\xD800' + widen(after));
}

UnreadableFile::UnreadableFile(const std::filesystem::path& path) : path_(path) {
    // Sharing nothing: every other open of the file, also for reading, is a sharing violation.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << path.string() << ": error " << ::GetLastError();
    if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

UnreadableFile::~UnreadableFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::error_code UnreadableFile::error() { return os_error(EBUSY); }

FileNoOneCanRead::FileNoOneCanRead(const std::filesystem::path& path)
    : held_(std::make_unique<UnreadableFile>(path)) {}

FileNoOneCanRead::~FileNoOneCanRead() = default;

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    // Both the C runtime's copy (getenv) and the process's own (GetEnvironmentVariable).
    (void)::_putenv_s(name.c_str(), value ? value->c_str() : "");
    const std::wstring wide_name = widen(name);
    const std::wstring wide_value = value ? widen(*value) : std::wstring();
    ::SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
}

bool process_running(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

void expect_no_broken_pipe_signal() {}

DefaultBrokenPipeAction::DefaultBrokenPipeAction() = default;

DefaultBrokenPipeAction::~DefaultBrokenPipeAction() = default;

void as_unprivileged_user(const std::filesystem::path&, const std::function<void()>& check) { check(); }

void with_file_size_limit(std::uint64_t, const std::function<void()>&) {
    ADD_FAILURE() << *missing(Need::FileSizeLimit);
}

void with_descriptor_budget(std::size_t, const std::function<void()>&) {
    ADD_FAILURE() << *missing(Need::DescriptorLimit);
}

std::optional<std::uint64_t> entry_identity(const std::filesystem::path& path) {
    HANDLE entry = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(entry, &info);
    ::CloseHandle(entry);
    if (!read) return std::nullopt;
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

std::optional<std::filesystem::path> other_volume_than(const std::filesystem::path&) { return std::nullopt; }

void set_mtime(const std::filesystem::path& path, std::int64_t secs, std::uint32_t nanos) {
    // File times count 100 ns units from 1601-01-01; 1970 is 11644473600 seconds later.
    const std::int64_t ticks = (secs + 11644473600LL) * 10'000'000LL + nanos / 100;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
    HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot open " << path.string() << ": error " << ::GetLastError();
    const BOOL set = ::SetFileTime(file, nullptr, &time, &time);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ASSERT_TRUE(set) << "SetFileTime failed: error " << error;
}

launcher_core::platform::ExitStatus killed_status() {
    return {launcher_core::platform::ExitStatus::Kind::Code, 1};
}

InheritableFile::InheritableFile() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open NUL: error " << ::GetLastError();
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

InheritableFile::~InheritableFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::error_code missing_working_folder_error() { return launcher_core::platform::win32::error(ERROR_DIRECTORY); }

void create_folder_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    // A junction, which any user may create (a symbolic link needs a privilege).
    if (auto error = launcher_core::platform::create_junction(link, target)) {
        throw std::filesystem::filesystem_error("create_junction", target, link, error);
    }
}

void set_last_write_time(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
    // The standard library sets times through a call that refuses folders and keeps whole seconds.
    const HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path << ": error " << ::GetLastError();
    // File times count 100 ns ticks from 1601-01-01, 11,644,473,600 s before the Unix epoch.
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const auto ticks = static_cast<std::uint64_t>(std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count() +
                                                  116'444'736'000'000'000LL);
    FILETIME written{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    const BOOL ok = ::SetFileTime(handle, nullptr, nullptr, &written);
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    ASSERT_TRUE(ok) << path << ": error " << error;
}

std::error_code make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return launcher_core::platform::win32::last_error();
    // Marked sparse before it grows: otherwise the file system would set the whole size aside.
    // A file system without sparse files refuses the mark, and then the growth fails for space.
    DWORD returned = 0;
    (void)::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    std::error_code error;
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        error = launcher_core::platform::win32::last_error();
    }
    ::CloseHandle(file);
    return error;
}

}  // namespace launcher_test
