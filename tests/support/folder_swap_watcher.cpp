/*
 * Moves a watched folder aside and puts a directory symlink to `target` in its place, as soon as a
 * file is moved out of or deleted from that folder, using inotify on a background thread. The
 * constructor opens the inotify and eventfd descriptors and adds every watch before it starts the
 * thread. The thread blocks in poll on both descriptors, and `stop` ends it through the eventfd.
 * The folder that was swapped is stored under the mutex for `swapped` to read. `undo` joins the
 * thread before it restores anything, so no swap can run at the same time as the restore.
 */
#include "support/folder_swap_watcher.hpp"

#ifdef __linux__

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace launcher_test {

namespace fs = std::filesystem;

FolderSwapWatcher::FolderSwapWatcher(std::vector<fs::path> folders, fs::path target, fs::path aside)
    : folders_(std::move(folders)), target_(std::move(target)), aside_(std::move(aside)) {
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_ < 0 || wake_ < 0) throw std::system_error(errno, std::system_category(), "inotify");
    for (const auto& folder : folders_) {
        // IN_ONLYDIR makes the watch fail for a path that is not a directory, so a wrong path
        // throws here instead of never firing.
        const int watch = ::inotify_add_watch(inotify_, folder.c_str(), IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR);
        if (watch < 0) throw std::system_error(errno, std::system_category(), "inotify_add_watch " + folder.string());
        watches_.push_back(watch);
    }
    // The thread is started only after `watches_` is complete, because `run` reads it without the
    // mutex.
    thread_ = std::thread([this] { run(); });
}

FolderSwapWatcher::~FolderSwapWatcher() {
    stop();
    ::close(inotify_);
    ::close(wake_);
}

std::optional<fs::path> FolderSwapWatcher::swapped() const {
    std::lock_guard lock(mutex_);
    return swapped_;
}

void FolderSwapWatcher::stop() {
    // Both `undo` and the destructor call this; the joinable check makes the second call do
    // nothing.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    thread_.join();
}

void FolderSwapWatcher::undo() {
    stop();
    const auto folder = swapped();
    if (!folder) return;
    // `fs::remove` on the symlink removes only the link, not the target folder's contents.
    fs::remove(*folder);
    fs::rename(aside_, *folder);
}

void FolderSwapWatcher::run() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        std::array<pollfd, 2> wait{pollfd{inotify_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
        // A wait without timeout; EINTR loops, any other poll failure ends the thread without a
        // swap.
        if (::poll(wait.data(), wait.size(), -1) < 0 && errno != EINTR) return;
        // The wake descriptor is checked before any read, so a stop wins even when inotify events
        // are pending.
        if (wait[1].revents != 0) return;
        const ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
        if (n <= 0) continue;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // Events vary in length (header plus `len` name bytes), so the next one starts past
            // the name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            for (std::size_t i = 0; i < watches_.size(); ++i) {
                if (watches_[i] != event->wd) continue;
                // The swap a co-user makes: the folder goes aside, a link to theirs takes its name.
                std::error_code error;
                fs::rename(folders_[i], aside_, error);
                if (error) continue;
                // The symlink's error is not checked: once the rename succeeded the swap is
                // recorded.
                fs::create_directory_symlink(target_, folders_[i], error);
                std::lock_guard lock(mutex_);
                swapped_ = folders_[i];
                return;
            }
        }
    }
}

}  // namespace launcher_test

#endif
