/*
 * DeletionWatcher runs an inotify reader thread that performs its action on the first delete or
 * move-out event in a folder and then stops. `catch_up` lets another thread wait until that reader
 * has dealt with every queued event. SwapWhenAnEntryLeaves joins the two: the watcher's action is
 * `swap_for_link`, and the guarded-call hook calls `catch_up` before each call, so the run meets
 * the folder only after any due swap, and calls below the folder made after it are counted.
 * Without inotify, constructing the watcher fails the current test.
 */
#include "support/folder_swap.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#endif

namespace launcher_test {

bool swap_for_link(const std::filesystem::path& folder, const std::filesystem::path& moved_to,
                   const std::filesystem::path& target) {
    std::error_code error;
    // The move comes first so the link can take the freed name; if the link then fails, the folder
    // stays moved and false is returned.
    std::filesystem::rename(folder, moved_to, error);
    if (error) return false;
    try {
        create_folder_link(target, folder);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
    return true;
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto rel = std::filesystem::relative(entry.path(), folder).generic_string();
        // Links are tested first, so a link to a file or folder is recorded as "<link>"; by
        // default the iterator does not descend through directory links.
        out[rel] = entry.is_symlink() ? "<link>" : entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
    }
    return out;
}

SwapWhenAnEntryLeaves::SwapWhenAnEntryLeaves(std::filesystem::path folder, std::filesystem::path moved_to,
                                             std::filesystem::path target)
    : folder_(std::move(folder)),
      watcher_(folder_,
               [this, moved_to = std::move(moved_to), target = std::move(target)] {
                   // Runs on the watcher thread; the result is stored atomically for `swapped()`.
                   swapped_ = swap_for_link(folder_, moved_to, target);
               }),
      hold_([this](const std::filesystem::path& call) {
          // Before each guarded call, waits for the watcher so that a swap triggered by an earlier
          // call has already landed.
          watcher_.catch_up();
          if (!watcher_.fired()) return;
          const auto rel = call.lexically_relative(folder_);
          // Only paths below folder_ count: an empty relative path or one starting with ".." lies
          // outside. The folder itself gives "." and counts.
          if (!rel.empty() && *rel.begin() != "..") ++calls_after_swap_;
      }) {}

#ifdef __linux__

std::optional<std::string> DeletionWatcher::missing() { return std::nullopt; }

DeletionWatcher::DeletionWatcher(const std::filesystem::path& folder, std::function<void()> action) {
    // Non-blocking, so the read after poll never stalls; the eventfd exists only to wake the poll
    // at shutdown.
    watch_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // On any setup failure no thread is started, so `catch_up` and the destructor see an
    // unjoinable thread and only close the descriptors that opened.
    if (watch_fd_ < 0 || stop_fd_ < 0 || ::inotify_add_watch(watch_fd_, folder.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        ADD_FAILURE() << "cannot watch " << folder << ": " << std::strerror(errno);
        return;
    }
    thread_ = std::thread([this, action = std::move(action)] {
        std::array<pollfd, 2> wait{pollfd{watch_fd_, POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // Blocks on both descriptors with no timeout; an interrupted poll goes round again,
            // and any other poll error ends the thread.
            if (::poll(wait.data(), wait.size(), -1) < 0 && errno != EINTR) break;
            // A stop request wins even when events are ready too.
            if (wait[1].revents != 0) break;
            if (wait[0].revents == 0) continue;
            // Set before the read empties the queue: `catch_up` sees either the events still
            // queued or this flag until they are handled.
            handling_ = true;
            const ssize_t got = ::read(watch_fd_, buffer, sizeof buffer);
            bool acted = false;
            // Only the first matching event runs the action. The thread then leaves with handling_
            // still true and stopped_ set, so the action runs at most once.
            for (ssize_t at = 0; at < got && !acted;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                    action();
                    fired_ = true;
                    acted = true;
                }
                // Each event takes its fixed header plus the name length that follows it.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (acted) break;
            handling_ = false;
        }
        stopped_ = true;
    });
}

void DeletionWatcher::catch_up() {
    if (!thread_.joinable()) return;
    int failed = 0;
    // Done when the thread has stopped, or when nothing is queued and nothing is being handled; an
    // ioctl failure ends the wait and is reported.
    const bool caught_up = wait_until([&] {
        if (stopped_.load()) return true;
        int queued = 0;
        if (::ioctl(watch_fd_, FIONREAD, &queued) != 0) {
            failed = errno;
            return true;
        }
        // The queue first, then the flag: an event taken off the queue in between was taken
        // with the flag set.
        return queued == 0 && !handling_.load();
    });
    if (failed != 0) {
        ADD_FAILURE() << "cannot see the watcher's queue: " << std::strerror(failed);
    } else if (!caught_up) {
        ADD_FAILURE() << "the watcher did not handle the folder's changes within " << kEventLimit.count() << " s";
    }
}

DeletionWatcher::~DeletionWatcher() {
    if (thread_.joinable()) {
        // The eventfd write wakes the poll, so the thread ends and can be joined.
        const std::uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    if (watch_fd_ >= 0) ::close(watch_fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
}

#else

// Elsewhere, construction fails the test with this message, catch_up does nothing, and fired()
// stays false.
std::optional<std::string> DeletionWatcher::missing() { return "no folder-change watcher on this system in the tests"; }

DeletionWatcher::DeletionWatcher(const std::filesystem::path&, std::function<void()>) {
    ADD_FAILURE() << *missing();
}

DeletionWatcher::~DeletionWatcher() = default;

void DeletionWatcher::catch_up() {}

#endif

}  // namespace launcher_test
