#include "platform/shell.hpp"
#include "platform/back_end.hpp"

#include "platform/process.hpp"
#include "platform/windows/win32.hpp"

#include <string_view>
#include <utility>

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;

// explorer.exe from the Windows folder itself, never from a search path.
std::optional<fs::path> explorer_program() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = ::GetWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) return std::nullopt;
    folder.resize(length);
    return fs::path(folder) / L"explorer.exe";
}

// Starts the explorer with at most one argument and lets it go: nobody waits for it, and a
// refused start is dropped.
void start_explorer(std::optional<std::string> argument) {
    const auto program = explorer_program();
    if (!program) return;
    SpawnRequest request;
    request.program = *program;
    if (argument) request.arguments.push_back(std::move(*argument));
    request.stdin_mode = StdStream::Null;
    request.stdout_mode = StdStream::Null;
    request.stderr_mode = StdStream::Null;
    request.detached = true;
    (void)ChildProcess::spawn(request);
}

}  // namespace

std::string file_uri(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    // "file:///C:/folder/file": forward slashes, the drive after a third slash.
    std::string text = win32::narrow(absolute.generic_wstring());
    std::string uri = text.starts_with("//") ? "file:" : "file:///";
    append_uri_path(uri, text, "/:");
    return uri;
}

// The explorer is found in the Windows folder: a search path has no say here.
void open_folder_now(const std::optional<fs::path>& folder, const std::optional<std::string>& /*search_path*/) {
    start_explorer(folder ? std::optional(path_argument(*folder)) : std::nullopt);
}

void show_file_now(const fs::path& file, const std::optional<std::string>& /*search_path*/) {
    start_explorer("/select," + path_argument(file));
}

Shell desktop_shell() {
    // Starting a program does not block for long here, and its outcome is dropped: no thread.
    Shell shell;
    shell.open_folder = [](const std::optional<fs::path>& folder) { open_folder_now(folder); };
    shell.show_file = [](const fs::path& file) { show_file_now(file); };
    return shell;
}

}  // namespace launcher_core::platform
