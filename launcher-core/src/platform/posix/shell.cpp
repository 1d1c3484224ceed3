#include "platform/shell.hpp"
#include "platform/back_end.hpp"

#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

#include <unistd.h>

#include <string_view>
#include <system_error>
#include <utility>

namespace launcher_core::platform {
namespace {

namespace fs = std::filesystem;

// Used when PATH is not set at all.
constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";
// The threads only start a program and wait for it.
constexpr std::size_t kShellThreadStack = 1024 * 1024;

// The first executable file called `name` in a folder of `search_path`. Empty and relative
// entries are skipped: a program is never taken from the current folder.
std::optional<fs::path> find_program(std::string_view name, std::string_view search_path) {
    while (!search_path.empty()) {
        const std::size_t colon = search_path.find(':');
        const std::string_view entry = search_path.substr(0, colon);
        search_path = colon == std::string_view::npos ? std::string_view{} : search_path.substr(colon + 1);
        if (entry.empty() || entry.front() != '/') continue;
        fs::path candidate = fs::path(entry) / name;
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// What the calls read of the environment, taken on the caller's thread so that the worker
// threads never read the environment beside other threads.
struct Surroundings {
    std::string search_path;
    std::optional<fs::path> home;  // an absolute HOME
};

Surroundings surroundings(const std::optional<std::string>& search_path) {
    Surroundings found;
    found.search_path = search_path ? *search_path
                                    : environment_variable("PATH").value_or(std::string(kDefaultSearchPath));
    if (std::optional<std::string> home = environment_variable("HOME"); home && !home->empty() && home->front() == '/') {
        found.home = fs::path(std::move(*home));
    }
    return found;
}

// Starts `program` with `arguments` in its own session, its streams on nothing, and waits for
// it. False when it could not be started or did not exit with 0.
bool run_to_end(const fs::path& program, std::vector<std::string> arguments) {
    SpawnRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.stdin_mode = StdStream::Null;
    request.stdout_mode = StdStream::Null;
    request.stderr_mode = StdStream::Null;
    request.detached = true;
    auto child = ChildProcess::spawn(request);
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

void open_folder_on(const std::optional<fs::path>& folder, const Surroundings& around) {
    const std::optional<fs::path> target = folder ? folder : around.home;
    if (!target) return;
    const std::optional<fs::path> xdg_open = find_program("xdg-open", around.search_path);
    if (!xdg_open) return;
    (void)run_to_end(*xdg_open, {path_argument(*target)});
}

void show_file_on(const fs::path& file, const Surroundings& around) {
    std::error_code error;
    fs::path absolute = fs::absolute(file, error);
    if (error) absolute = file;
    if (const std::optional<fs::path> dbus_send = find_program("dbus-send", around.search_path)) {
        // --print-reply makes dbus-send wait for the answer and fail when nobody gives one.
        const bool shown = run_to_end(*dbus_send, {"--session", "--print-reply", "--reply-timeout=5000",
                                                   "--dest=org.freedesktop.FileManager1", "--type=method_call",
                                                   "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1.ShowItems",
                                                   "array:string:" + file_uri(absolute), "string:"});
        if (shown) return;
    }
    std::optional<fs::path> parent;
    if (absolute.has_parent_path()) parent = absolute.parent_path();
    open_folder_on(parent, around);
}

}  // namespace

std::string file_uri(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    std::string uri = "file://";
    append_uri_path(uri, absolute.native(), "/");
    return uri;
}

void open_folder_now(const std::optional<fs::path>& folder, const std::optional<std::string>& search_path) {
    open_folder_on(folder, surroundings(search_path));
}

void show_file_now(const fs::path& file, const std::optional<std::string>& search_path) {
    show_file_on(file, surroundings(search_path));
}

Shell desktop_shell() {
    Shell shell;
    shell.open_folder = [](const std::optional<fs::path>& folder) {
        (void)start_detached_thread(kShellThreadStack, [folder, around = surroundings(std::nullopt)] {
            open_folder_on(folder, around);
        });
    };
    shell.show_file = [](const fs::path& file) {
        (void)start_detached_thread(kShellThreadStack, [file, around = surroundings(std::nullopt)] {
            show_file_on(file, around);
        });
    };
    return shell;
}

}  // namespace launcher_core::platform
