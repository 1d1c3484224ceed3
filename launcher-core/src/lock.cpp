#include "lock.hpp"

#include "fs/safe_join.hpp"

#include <algorithm>
#include <thread>

namespace launcher_core {

namespace {
constexpr std::chrono::milliseconds kRetryInterval{40};
}  // namespace

std::filesystem::path launcher_lock_path(const std::filesystem::path& install_root) {
    return install_root / "state" / "launcher.lock";
}

Result<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& install_root) {
    std::filesystem::path path = launcher_lock_path(install_root);
    const std::filesystem::path state_dir = path.parent_path();
    // A link planted at `state` would put the lock file, and every state file after it, outside
    // the root.
    if (auto joined = safe_join(install_root, "state"); !joined) return fail(std::move(joined.error()));

    std::error_code error;
    std::filesystem::create_directories(state_dir, error);
    if (error) return fail(io_path_error(state_dir, error));

    auto file = platform::LockFile::open(path);
    if (!file) return fail(io_path_error(path, file.error()));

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

}  // namespace launcher_core
