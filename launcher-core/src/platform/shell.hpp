// The desktop's file explorer: open a folder, or open a file's folder with the file selected.
// Both are fire and forget: the caller learns nothing of the outcome, and a missing explorer or
// a refused start changes nothing.
//
// This back end stands in with the freedesktop programs: a folder is opened with xdg-open; a
// file is shown through the file manager's D-Bus call org.freedesktop.FileManager1.ShowItems
// (sent with dbus-send) and, when no file manager answers, by opening its parent folder. The
// programs are found on PATH and started from an argument vector, never through a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace launcher_core::platform {

// The explorer as the view asks for it. An empty callable does nothing.
struct Shell {
    // Opens `folder`; none: the explorer's own start place (here the home folder).
    std::function<void(const std::optional<std::filesystem::path>& folder)> open_folder;
    // Opens the folder that holds `file`, with the file selected.
    std::function<void(const std::filesystem::path& file)> show_file;
};

// The desktop's explorer: each call looks the programs up at once and then runs on its own
// detached thread, which waits for the programs it started and drops every outcome.
Shell desktop_shell();

// The two calls on the calling thread, returning once the programs they started have ended
// (xdg-open may wait for the file manager it opened). `search_path`: the PATH value to find the
// programs on; none: this process's PATH. With no folder, the home folder is opened.
void open_folder_now(const std::optional<std::filesystem::path>& folder,
                     const std::optional<std::string>& search_path = std::nullopt);
void show_file_now(const std::filesystem::path& file, const std::optional<std::string>& search_path = std::nullopt);

// `path` (made absolute) as a "file://" address: every byte outside the unreserved characters
// and "/" is percent-encoded, so commas and spaces never split or end it.
std::string file_uri(const std::filesystem::path& path);

}  // namespace launcher_core::platform
