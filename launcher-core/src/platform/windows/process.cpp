#include "platform/process.hpp"

#include "platform/folder_guard.hpp"
#include "platform/windows/guarded.hpp"
#include "platform/windows/win32.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cwctype>
#include <utility>

namespace launcher_core::platform {
namespace {

void close_handle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(std::exchange(handle, nullptr));
    handle = nullptr;
}

// A standard stream's handle for the child, or none (nullptr: a console handle may be absent).
struct StreamHandle {
    HANDLE handle = nullptr;
    StreamHandle() = default;
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;
    ~StreamHandle() { close_handle(handle); }
    HANDLE release() { return std::exchange(handle, nullptr); }
};

// One argument in the form the C runtime's command-line parser (and CommandLineToArgvW) splits
// back into exactly that argument: quoted when it is empty or holds white space or a quote,
// backslashes doubled where they precede a quote.
void append_quoted(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

// This process's environment with every added name replaced or appended (names compare without
// regard to case, as Windows compares them), as a sorted block of zero-terminated entries.
std::wstring child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> added_names;
    for (const auto& pair : added) added_names.push_back(win32::widen(pair.first));
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            std::wstring_view text(entry);
            // Entries such as "=C:=C:\\folder" start with their separator; their name is the part
            // up to the second one.
            const auto split = text.find(L'=', 1);
            const auto name = text.substr(0, split);
            if (std::ranges::none_of(added_names, [&](const auto& added_name) { return same_name(added_name, name); })) {
                entries.emplace_back(text);
            }
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        entries.push_back(added_names[i] + L"=" + win32::widen(added[i].second));
    }
    std::ranges::sort(entries, [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring out;
    for (const auto& entry : entries) {
        out += entry;
        out += L'\0';
    }
    out += L'\0';
    return out;
}

// An inheritable copy of one of this process's standard handles (none when it has none).
std::error_code inheritable_copy(DWORD which, StreamHandle& out) {
    HANDLE own = ::GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
    if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &out.handle, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        out.handle = nullptr;  // a console handle that cannot be copied: the child gets none
    }
    return {};
}

std::error_code open_null(bool for_writing, StreamHandle& out) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    out.handle = ::CreateFileW(L"NUL", for_writing ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out.handle == INVALID_HANDLE_VALUE) {
        out.handle = nullptr;
        return win32::last_error();
    }
    return {};
}

// A pipe whose `child_end` the child inherits; `own_end` stays with this process only.
std::error_code open_pipe(bool child_reads, StreamHandle& child_end, StreamHandle& own_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return win32::last_error();
    child_end.handle = child_reads ? read_end : write_end;
    own_end.handle = child_reads ? write_end : read_end;
    if (!::SetHandleInformation(own_end.handle, HANDLE_FLAG_INHERIT, 0)) return win32::last_error();
    return {};
}

std::error_code stream_handle(StdStream mode, DWORD which, bool child_reads, StreamHandle& child_end,
                              StreamHandle& own_end) {
    switch (mode) {
        case StdStream::Inherit: return inheritable_copy(which, child_end);
        case StdStream::Null: return open_null(!child_reads, child_end);
        case StdStream::Pipe: return open_pipe(child_reads, child_end, own_end);
    }
    return {};
}

}  // namespace

struct ChildProcess::State {
    HANDLE process = nullptr;
    HANDLE stdin_write = nullptr;  // our end of the child's standard input pipe
    HANDLE stderr_read = nullptr;  // our end of the child's standard error pipe
    std::optional<ExitStatus> ended;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        close_handle(stdin_write);
        close_handle(stderr_read);
        close_handle(process);
    }

    std::expected<std::optional<ExitStatus>, std::error_code> wait_for(DWORD milliseconds) {
        if (ended) return ended;
        const DWORD rc = ::WaitForSingleObject(process, milliseconds);
        if (rc == WAIT_TIMEOUT) return std::optional<ExitStatus>();
        if (rc != WAIT_OBJECT_0) return std::unexpected(win32::last_error());
        DWORD code = 0;
        if (!::GetExitCodeProcess(process, &code)) return std::unexpected(win32::last_error());
        ended = ExitStatus{ExitStatus::Kind::Code, code};
        return ended;
    }
};

std::string path_argument(const std::filesystem::path& path) { return win32::narrow(path.native()); }

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const SpawnRequest& request) {
    if (request.stdout_mode == StdStream::Pipe) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    StreamHandle child_in, child_out, child_err, own_in, own_err, unused;
    std::error_code error = stream_handle(request.stdin_mode, STD_INPUT_HANDLE, true, child_in, own_in);
    if (!error) error = stream_handle(request.stdout_mode, STD_OUTPUT_HANDLE, false, child_out, unused);
    if (!error) error = stream_handle(request.stderr_mode, STD_ERROR_HANDLE, false, child_err, own_err);
    if (error) return std::unexpected(error);

    // Only the three standard streams reach the child: above all not the instance lock's file,
    // which a long-lived child would otherwise keep locked after this process has gone.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {child_in.handle, child_out.handle, child_err.handle}) {
        if (handle != nullptr && std::ranges::find(inherited, handle) == inherited.end()) inherited.push_back(handle);
    }
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<std::byte> attribute_memory(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
        return std::unexpected(win32::last_error());
    }
    struct AttributeGuard {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeGuard() { ::DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!inherited.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        return std::unexpected(win32::last_error());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_in.handle;
    startup.StartupInfo.hStdOutput = child_out.handle;
    startup.StartupInfo.hStdError = child_err.handle;
    startup.lpAttributeList = attributes;

    // The program runs as given (no search path), its name first on the command line.
    const std::wstring program = win32::native_path(request.program);
    std::wstring command_line;
    append_quoted(command_line, request.program.native());
    for (const auto& argument : request.arguments) {
        command_line += L' ';
        append_quoted(command_line, win32::widen(argument));
    }
    std::wstring environment;
    if (!request.added_environment.empty()) environment = child_environment(request.added_environment);
    std::wstring folder;
    if (request.working_folder) folder = win32::native_path(*request.working_folder);

    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    if (request.detached) flags |= DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                          flags, environment.empty() ? nullptr : environment.data(),
                          folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
        return std::unexpected(win32::last_error());
    }
    ::CloseHandle(started.hThread);
    auto state = std::make_unique<State>();
    state->process = started.hProcess;
    state->stdin_write = own_in.release();
    state->stderr_read = own_err.release();
    ChildProcess child(std::move(state));
    child.pid_ = started.dwProcessId;
    return child;
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {
    pid_ = static_cast<std::uint32_t>(::GetProcessId(state_->process));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : state_(std::move(other.state_)), pid_(std::exchange(other.pid_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    state_ = std::move(other.state_);
    pid_ = std::exchange(other.pid_, 0);
    return *this;
}

ChildProcess::~ChildProcess() = default;

std::expected<std::optional<ExitStatus>, std::error_code> ChildProcess::try_wait() { return state_->wait_for(0); }

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
    auto status = state_->wait_for(INFINITE);
    if (!status) return std::unexpected(status.error());
    return **status;
}

std::error_code ChildProcess::kill() {
    // The process handle keeps the id ours until it is closed, so this cannot hit another process.
    if (state_->ended) return {};
    if (::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
    if (!::TerminateProcess(state_->process, 1)) {
        const DWORD code = ::GetLastError();
        // Ended between the check and the call.
        if (::WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) return {};
        return win32::error(code);
    }
    return {};
}

std::error_code ChildProcess::write_stdin(std::string_view bytes) {
    if (state_->stdin_write == nullptr) return std::make_error_code(std::errc::bad_file_descriptor);
    return win32::write_all(state_->stdin_write, bytes.data(), bytes.size());
}

void ChildProcess::close_stdin() { close_handle(state_->stdin_write); }

std::expected<bool, std::error_code> ChildProcess::read_stderr(std::string& out) {
    if (state_->stderr_read == nullptr) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    std::array<char, 4096> buffer{};
    for (;;) {
        // Only what is there: a grandchild still holding the pipe must not block us.
        auto available = win32::bytes_in_pipe(state_->stderr_read);
        if (!available) {
            if (available.error() == win32::error(ERROR_BROKEN_PIPE)) return true;
            return std::unexpected(available.error());
        }
        if (*available == 0) return false;
        const DWORD wanted = std::min<DWORD>(*available, static_cast<DWORD>(buffer.size()));
        auto got = win32::read_some(state_->stderr_read, buffer.data(), wanted);
        if (!got) {
            if (got.error() == win32::error(ERROR_BROKEN_PIPE)) return true;
            return std::unexpected(got.error());
        }
        out.append(buffer.data(), *got);
    }
}

struct ProcessWatch::State {
    HANDLE process = nullptr;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { close_handle(process); }
};

std::optional<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    auto state = std::make_unique<State>();
    state->process = process;
    // A process object outlives its process while anyone holds it: an ended one is no wait.
    if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return std::nullopt;
    return ProcessWatch(std::move(state));
}

ProcessWatch::ProcessWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept = default;
ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::wait_for_exit(std::chrono::milliseconds limit) {
    const auto milliseconds = std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1);
    const DWORD rc = ::WaitForSingleObject(state_->process, static_cast<DWORD>(milliseconds));
    return rc != WAIT_TIMEOUT;
}

std::error_code allow_execution(const std::filesystem::path& path) {
    // Windows files carry no execute permission; the file must still be there, and be no reparse
    // point: the entry itself is opened (nothing is followed) and its attributes read.
    auto place = win32::entry_place(path);
    if (!place) return place.error();
    auto entry = win32::open_native(place->native, FILE_READ_ATTRIBUTES, win32::kShareAll, FILE_OPEN, 0);
    if (!entry) return entry.error();
    auto info = win32::information_of(entry->get());
    if (!info) return info.error();
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return place->below_held_root ? folder_link_error() : win32::error(ERROR_CANT_RESOLVE_FILENAME);
    }
    return {};
}

std::expected<std::filesystem::path, std::error_code> current_executable_path() {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) return std::unexpected(win32::last_error());
        if (length < text.size()) {
            text.resize(length);
            return std::filesystem::path(text);
        }
        text.resize(text.size() * 2);
    }
}

}  // namespace launcher_core::platform
