#include "lock.hpp"

#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"

#include <algorithm>
#include <thread>

namespace launcher_core {

namespace {

constexpr std::chrono::milliseconds kRetryInterval{40};

// A link where `state` or the lock file should be is `CoreError::PathEscapesRoot` naming it;
// any other failure `CoreError::IoPath`.
CoreError lock_path_error(const std::filesystem::path& path, std::error_code error) {
    if (platform::is_link_refusal(error)) return CoreError::PathEscapesRoot{path_display(path)};
    return io_path_error(path, error);
}

}  // namespace

std::filesystem::path launcher_lock_path(const std::filesystem::path& install_root) {
    return install_root / "state" / "launcher.lock";
}

Result<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& install_root) {
    std::filesystem::path path = launcher_lock_path(install_root);
    const std::filesystem::path state_dir = path.parent_path();
    // Taken before any guard holds the install root: `state` and the lock file are each opened
    // without following a link, so a link planted at either (dangling or not) cannot put the
    // lock file, or any state file after it, outside the root. The root itself is the player's
    // choice and may be reached through a link.
    if (auto error = platform::create_folders(install_root)) return fail(io_path_error(state_dir, error));
    auto root = platform::OpenFolder::open(install_root);
    if (!root) return fail(io_path_error(state_dir, root.error()));
    auto state = root->create_folder("state");
    if (!state) return fail(lock_path_error(state_dir, state.error()));

    auto file = state->open_lock_file(path.filename().string());
    if (!file) return fail(lock_path_error(path, file.error()));

    // On refusal `file` is closed on return, which drops nothing but our own handle.
    const auto locked = file->try_lock_exclusive();
    if (!locked) return fail(io_path_error(path, locked.error()));
    if (*locked == platform::LockFile::LockResult::HeldElsewhere) return fail(CoreError::AlreadyRunning{path});
    return InstanceLock(std::move(path), std::move(*file));
}

Result<InstanceLock> InstanceLock::acquire_until(const std::filesystem::path& install_root,
                                                 std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // A time-out too large to add to the clock means "no deadline".
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    const Clock::time_point deadline =
        timeout >= room ? Clock::time_point::max() : now + std::max(timeout, std::chrono::milliseconds::zero());

    for (;;) {
        auto result = try_acquire(install_root);
        if (result || !result.error().is<CoreError::AlreadyRunning>()) return result;
        if (Clock::now() >= deadline) return result;
        std::this_thread::sleep_for(kRetryInterval);
    }
}

void remove_stale_state_temp_files(const InstanceLock& lock) {
    const auto state = platform::OpenFolder::open_no_follow(lock.path().parent_path());
    if (!state) return;
    const auto entries = state->entries();
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.info.is_directory || entry.info.is_link || !is_atomic_write_temp_name(entry.name)) continue;
        (void)state->remove_file(entry.name);
    }
}

}  // namespace launcher_core
