// A co-user's plain file-change watcher, for the tests of the folder guard: the instant a file
// leaves one of the watched folders (moved away or deleted), that folder is moved aside and a
// link to a folder outside the install root takes its place. No hook of the launcher is needed:
// it sees only what any process on the machine sees. Linux only (inotify).
#pragma once

#ifdef __linux__

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace launcher_test {

class FolderSwapWatcher {
public:
    // Watches each of `folders` (existing folders); the first one a file leaves is renamed to
    // `aside` and replaced by a link to `target`. Only the first event swaps. The watches are in
    // place when the constructor returns.
    FolderSwapWatcher(std::vector<std::filesystem::path> folders, std::filesystem::path target,
                      std::filesystem::path aside);
    ~FolderSwapWatcher();
    FolderSwapWatcher(const FolderSwapWatcher&) = delete;
    FolderSwapWatcher& operator=(const FolderSwapWatcher&) = delete;

    // The folder swapped so far, if any.
    std::optional<std::filesystem::path> swapped() const;
    // Stops watching (nothing swaps after), then puts the real folder back in place of the link.
    void undo();

private:
    void run();
    void stop();

    std::vector<std::filesystem::path> folders_;
    std::filesystem::path target_;
    std::filesystem::path aside_;
    int inotify_ = -1;
    int wake_ = -1;  // an eventfd that ends the thread
    std::vector<int> watches_;
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> swapped_;
    std::thread thread_;
};

}  // namespace launcher_test

#endif
