// The process-wide test hooks, in one list: every place where a test can stand in for the system
// or watch what the core does, the way a test reaches a failure the real system gives only
// rarely (a locked file, a full disk, a broken random source, a crash between two steps).
//
// Each hook is a scope object: constructing it installs the hook for the whole process, and its
// destructor puts back what was installed before, so hooks nest. Only tests construct them; the
// launcher never does, and with no hook installed each call below runs as it would anyway.
//
//   hook                    stands in front of                            kept by
//   ScopedMoveHook          platform::replace_file (each replacing move)  platform/fs.cpp
//   ScopedSyncHook          platform::sync_folder (each folder sync)      platform/fs.cpp
//   ScopedGuardedCallHook   each writing file call below a held folder    platform/folder_guard.cpp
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
#include <optional>
#include <system_error>

namespace launcher_core::platform {

// Test seam of `replace_file`. While a hook is installed, every call asks it first: an error it
// returns becomes the move's result and nothing is touched; an empty code lets the real move go
// on. One hook at a time, process-wide; the destructor puts the previous one back.
using MoveHook = std::function<std::error_code(const std::filesystem::path& source, const std::filesystem::path& target)>;
class ScopedMoveHook {
public:
    explicit ScopedMoveHook(MoveHook hook);
    ~ScopedMoveHook();
    ScopedMoveHook(const ScopedMoveHook&) = delete;
    ScopedMoveHook& operator=(const ScopedMoveHook&) = delete;

private:
    MoveHook previous_;
};

// Test seam of `sync_folder`, as `ScopedMoveHook` is of `replace_file`: while a hook is
// installed, every call asks it first; an error it returns becomes the result and nothing is
// synced. One hook at a time, process-wide; the destructor puts the previous one back.
using SyncHook = std::function<std::error_code(const std::filesystem::path& folder)>;
class ScopedSyncHook {
public:
    explicit ScopedSyncHook(SyncHook hook);
    ~ScopedSyncHook();
    ScopedSyncHook(const ScopedSyncHook&) = delete;
    ScopedSyncHook& operator=(const ScopedSyncHook&) = delete;

private:
    SyncHook previous_;
};

// Test seam of the folder guard (platform/folder_guard.hpp): while installed, every writing call
// of the file layer on a path below a held launcher folder shows the path to the hook first, so
// that a test can swap a folder for a link at a chosen moment of a run. The hook runs on the
// calling thread before the call looks at anything; file calls the hook itself makes do not
// reach it again. One hook at a time, process-wide; the destructor puts the previous one back.
using GuardedCallHook = std::function<void(const std::filesystem::path& path)>;
class ScopedGuardedCallHook {
public:
    explicit ScopedGuardedCallHook(GuardedCallHook hook);
    ~ScopedGuardedCallHook();
    ScopedGuardedCallHook(const ScopedGuardedCallHook&) = delete;
    ScopedGuardedCallHook& operator=(const ScopedGuardedCallHook&) = delete;

private:
    GuardedCallHook previous_;
};

// Test seam: while installed, `random_bytes` fails with `error` and fills nothing. Process-wide;
// the destructor puts the previous state back.
class ScopedRandomFailure {
public:
    explicit ScopedRandomFailure(std::error_code error);
    ~ScopedRandomFailure();
    ScopedRandomFailure(const ScopedRandomFailure&) = delete;
    ScopedRandomFailure& operator=(const ScopedRandomFailure&) = delete;

private:
    std::error_code previous_;
};

// Test seam: while installed, `seal_key_path` returns `key_file`. Tests use it to keep away from
// the real key and to stand in for another user's key. Process-wide; the destructor puts the
// previous location back.
class ScopedSealKeyLocation {
public:
    explicit ScopedSealKeyLocation(std::filesystem::path key_file);
    ~ScopedSealKeyLocation();
    ScopedSealKeyLocation(const ScopedSealKeyLocation&) = delete;
    ScopedSealKeyLocation& operator=(const ScopedSealKeyLocation&) = delete;

private:
    std::optional<std::filesystem::path> previous_;
};

}  // namespace launcher_core::platform

namespace launcher_core {

// Test seam of the waits of `replace_with_retry`: while installed, each wait calls this instead
// of sleeping. Process-wide; the destructor puts the previous one back.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
class ScopedRetrySleep {
public:
    explicit ScopedRetrySleep(RetrySleep sleep);
    ~ScopedRetrySleep();
    ScopedRetrySleep(const ScopedRetrySleep&) = delete;
    ScopedRetrySleep& operator=(const ScopedRetrySleep&) = delete;

private:
    RetrySleep previous_;
};

// Test seam: while installed, every block a zeroing buffer frees is shown to the hook, after the
// wipe and before the block goes back to the heap. Process-wide; one at a time; the destructor
// puts the previous one back.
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
// returns becomes the deletion's result and nothing is touched. Process-wide; the destructor
// puts the previous hook back.
using RemoveHook = std::function<std::error_code(const std::filesystem::path&)>;
class ScopedRemoveHook {
public:
    explicit ScopedRemoveHook(RemoveHook hook);
    ~ScopedRemoveHook();
    ScopedRemoveHook(const ScopedRemoveHook&) = delete;
    ScopedRemoveHook& operator=(const ScopedRemoveHook&) = delete;

private:
    RemoveHook previous_;
};

}  // namespace launcher_core::cache_files
