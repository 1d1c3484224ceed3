// The process-wide test hooks, in one list: every place where a test can stand in for the system
// or watch what the core does, the way a test reaches a failure the real system gives only
// rarely (a locked file, a full disk, a broken random source, a crash between two steps).
//
// Each hook is a scope object (one template, `ScopedHook`): constructing it installs the hook for
// the whole process, and its destructor puts back what was installed before, so hooks nest. Only
// tests construct them; the launcher never does, and with no hook installed each call below runs
// as it would anyway.
//
//   hook                    stands in front of                            kept by
//   ScopedMoveHook          platform::replace_file (each replacing move)  platform/fs.cpp
//                           and platform::move_without_replacing
//   ScopedHardLinkHook      platform::create_hard_link                    platform/fs.cpp
//   ScopedSyncHook          platform::sync_folder (each folder sync)      platform/fs.cpp
//   ScopedFinalPathHook     platform::final_path                          platform/fs.cpp
//   ScopedGuardedCallHook   each writing file call below a held root      platform/folder_guard.cpp
//   ScopedJunctionSupport   FolderGuard::volume_holds_junctions           platform/folder_guard.cpp
//   ScopedRandomFailure     platform::random_bytes                        platform/random.cpp
//   ScopedSealKeyLocation   platform::seal_key_path (the user's key file) platform/*/seal_key.cpp
//   ScopedRetrySleep        the waits of replace_with_retry               fs/whole_file.cpp
//   ScopedFreedBlockHook    every block a zeroing buffer frees            secret.cpp
//   ScopedRemoveHook        cache_files::remove_file (cache repair)       cache_repair/cache_files.cpp
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace launcher_core {

// Where one test seam keeps what a test installed: read by the code the seam stands in front of
// (`get`), set by the scope objects below. With nothing installed it holds T's empty value.
template <typename T>
class HookSlot {
public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// Installs a value in the slot that `Slot` returns, process-wide, for the life of the scope;
// the destructor puts the previous value back, so scopes nest.
template <typename T, HookSlot<T>& (*Slot)()>
class ScopedHook {
public:
    explicit ScopedHook(T value) : previous_(Slot().exchange(std::move(value))) {}
    ~ScopedHook() { Slot().exchange(std::move(previous_)); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    T previous_;
};

}  // namespace launcher_core

namespace launcher_core::platform {

// Test seam of `replace_file` and `move_without_replacing`. While a hook is installed, every call
// asks it first: an error it returns becomes the move's result and nothing is touched; an empty
// code lets the real move go on.
using MoveHook = std::function<std::error_code(const std::filesystem::path& source, const std::filesystem::path& target)>;
HookSlot<MoveHook>& move_hook_slot();
using ScopedMoveHook = ScopedHook<MoveHook, move_hook_slot>;

// Test seam of `sync_folder`, as `ScopedMoveHook` is of `replace_file`: an error the hook returns
// becomes the result and nothing is synced.
using SyncHook = std::function<std::error_code(const std::filesystem::path& folder)>;
HookSlot<SyncHook>& sync_hook_slot();
using ScopedSyncHook = ScopedHook<SyncHook, sync_hook_slot>;

// Test seam of `create_hard_link`, as `ScopedMoveHook` is of `replace_file`: an error the hook
// returns becomes the result and no name is made (the way a test reaches a file system without
// hard links).
using HardLinkHook =
    std::function<std::error_code(const std::filesystem::path& existing, const std::filesystem::path& link)>;
HookSlot<HardLinkHook>& hard_link_hook_slot();
using ScopedHardLinkHook = ScopedHook<HardLinkHook, hard_link_hook_slot>;

enum class VolumeName;  // platform/fs.hpp

// Test seam of `final_path`, as `ScopedMoveHook` is of `replace_file`: an error the hook returns
// for a path and a volume form becomes the result (the way a test reaches a volume that has no
// drive letter, whose DOS form Windows cannot give).
using FinalPathHook = std::function<std::error_code(const std::filesystem::path& path, VolumeName volume)>;
HookSlot<FinalPathHook>& final_path_hook_slot();
using ScopedFinalPathHook = ScopedHook<FinalPathHook, final_path_hook_slot>;

// Test seam of the folder guard (platform/folder_guard.hpp): while installed, every writing call
// of the file layer on a path below a held install root shows the path to the hook first, so
// that a test can swap a folder for a link at a chosen moment of a run. The hook runs on the
// calling thread before the call looks at anything; file calls the hook itself makes do not
// reach it again.
using GuardedCallHook = std::function<void(const std::filesystem::path& path)>;
HookSlot<GuardedCallHook>& guarded_call_hook_slot();
using ScopedGuardedCallHook = ScopedHook<GuardedCallHook, guarded_call_hook_slot>;

// Test seam of `FolderGuard::volume_holds_junctions`: while installed, every held root answers
// this, as a root on a drive without reparse points (FAT32, exFAT) answers false.
HookSlot<std::optional<bool>>& junction_support_slot();
using ScopedJunctionSupport = ScopedHook<std::optional<bool>, junction_support_slot>;

// Test seam: while installed, `random_bytes` fails with the error and fills nothing.
HookSlot<std::error_code>& random_failure_slot();
using ScopedRandomFailure = ScopedHook<std::error_code, random_failure_slot>;

// Test seam: while installed, `seal_key_path` returns the key file given. Tests use it to keep
// away from the real key and to stand in for another user's key.
HookSlot<std::optional<std::filesystem::path>>& seal_key_location_slot();
using ScopedSealKeyLocation = ScopedHook<std::optional<std::filesystem::path>, seal_key_location_slot>;

}  // namespace launcher_core::platform

namespace launcher_core {

// Test seam of the waits of `replace_with_retry`: while installed, each wait calls this instead
// of sleeping.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
HookSlot<RetrySleep>& retry_sleep_slot();
using ScopedRetrySleep = ScopedHook<RetrySleep, retry_sleep_slot>;

// Test seam: while installed, every block a zeroing buffer frees is shown to the hook, after the
// wipe and before the block goes back to the heap. Process-wide; one at a time; the destructor
// puts the previous one back. Kept in an atomic of its own (not a `HookSlot`): it is read on
// every free, where a lock has no place.
using FreedBlockHook = void (*)(const void* block, std::size_t size);
class ScopedFreedBlockHook {
public:
    explicit ScopedFreedBlockHook(FreedBlockHook hook);
    ~ScopedFreedBlockHook();
    ScopedFreedBlockHook(const ScopedFreedBlockHook&) = delete;
    ScopedFreedBlockHook& operator=(const ScopedFreedBlockHook&) = delete;

private:
    FreedBlockHook previous_;
};

}  // namespace launcher_core

namespace launcher_core::cache_files {

// Test seam of `remove_file`: while installed, every deletion asks the hook first; an error it
// returns becomes the deletion's result and nothing is touched.
using RemoveHook = std::function<std::error_code(const std::filesystem::path&)>;
HookSlot<RemoveHook>& remove_hook_slot();
using ScopedRemoveHook = ScopedHook<RemoveHook, remove_hook_slot>;

}  // namespace launcher_core::cache_files
