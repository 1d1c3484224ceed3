// What another user of the machine does to a folder the launcher works in, and how a test sees
// that nothing outside was touched: a plain file-change watcher that acts the instant an entry
// leaves a folder (deleted or moved away), the swap of a folder for a link, and a snapshot of a
// tree to compare before and after.
#pragma once

#include "platform/test_hooks.hpp"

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

    // Waits until the watcher has handled every change of the folder made so far (so that, if an
    // entry has left it, the action has run), or has stopped. However late the system schedules
    // the watcher's thread, a caller that waits here before its next step meets the folder as
    // the watcher left it. Fails the current test when that takes longer than `kEventLimit`.
    void catch_up();

private:
    int watch_fd_ = -1;
    int stop_fd_ = -1;
    std::atomic<bool> fired_{false};
    std::atomic<bool> handling_{false};  // the thread has taken events off the queue
    std::atomic<bool> stopped_{false};   // the thread has ended
    std::thread thread_;
};

// A co-user's watcher on `folder` that, the instant an entry leaves it, moves the folder to
// `moved_to` and puts a link to `target` in its place; and a hold on the run under test through
// the guarded-call seam (`platform::ScopedGuardedCallHook`, which sees every writing call below a
// held install root, also those made through a folder already open): before each such call the
// run waits until the watcher has caught up. So the swap lands at the run's first call after an
// entry left, however slowly a loaded machine runs the watcher, and the run goes on after it.
// Linux only, as `DeletionWatcher`. The watch and the hold end with this object.
class SwapWhenAnEntryLeaves {
public:
    SwapWhenAnEntryLeaves(std::filesystem::path folder, std::filesystem::path moved_to, std::filesystem::path target);

    // Whether the watcher has moved the folder and put the link in its place.
    bool swapped() const { return swapped_.load(); }
    // How many calls the run made below the folder once the watcher had acted. None means the
    // swap came after the run's last call there: the run never met it, and proves nothing.
    int calls_after_swap() const { return calls_after_swap_.load(); }

private:
    std::filesystem::path folder_;
    std::atomic<bool> swapped_{false};
    std::atomic<int> calls_after_swap_{0};
    DeletionWatcher watcher_;
    launcher_core::platform::ScopedGuardedCallHook hold_;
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
