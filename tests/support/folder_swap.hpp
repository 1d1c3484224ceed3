// What another user of the machine does to a folder the launcher works in, and how a test sees
// that nothing outside was touched: a plain file-change watcher that acts the instant an entry
// leaves a folder (deleted or moved away) (no hook into the code under test), the swap of a folder for a link, and a
// snapshot of a tree to compare before and after.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace launcher_test {

// Linux only (inotify); elsewhere `missing()` says why not.
class DeletionWatcher {
public:
    // Why this system has no such watcher, or none when it has one.
    static std::optional<std::string> missing();

    // Watches `folder` and runs `action` once, on the watcher's own thread, as soon as an entry
    // leaves it (deleted, or moved away). The watch is in place when the constructor returns;
    // fails the current test when it cannot be set up.
    DeletionWatcher(const std::filesystem::path& folder, std::function<void()> action);
    // Stops watching; waits for an action under way.
    ~DeletionWatcher();
    DeletionWatcher(const DeletionWatcher&) = delete;
    DeletionWatcher& operator=(const DeletionWatcher&) = delete;

    // Whether the action has run.
    bool fired() const { return fired_.load(); }

private:
    int watch_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// Moves the folder `folder` to `moved_to` and puts a folder link to `target` in its place, as an
// attacker's watcher does; false (and nothing thrown) when either step fails, e.g. because the
// folder is gone already.
bool swap_for_link(const std::filesystem::path& folder, const std::filesystem::path& moved_to,
                   const std::filesystem::path& target);

// Every entry below `folder` by its '/'-separated relative path: a file with its content, a link
// as "<link>", a folder as "<folder>"; so that a created, changed or removed entry shows.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& folder);

}  // namespace launcher_test
