// What the file functions do the same way on every system: the test seams in front of the
// replacing move and the folder sync, and the Windows codes of the generic conditions.
#include "platform/fs.hpp"

#include "platform/back_end.hpp"
#include "platform/test_hooks.hpp"

#include <cerrno>
#include <mutex>
#include <utility>

namespace launcher_core::platform {
namespace {

std::mutex g_move_hook_mutex;
MoveHook g_move_hook;
SyncHook g_sync_hook;

MoveHook current_move_hook() {
    std::lock_guard lock(g_move_hook_mutex);
    return g_move_hook;
}

SyncHook current_sync_hook() {
    std::lock_guard lock(g_move_hook_mutex);
    return g_sync_hook;
}

}  // namespace

std::optional<std::uint32_t> windows_code_of_errno(int value) {
    switch (value) {
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBUSY:
        case ETXTBSY: return kErrorSharingViolation;
        case EAGAIN: return kErrorLockViolation;
        default: return std::nullopt;
    }
}

std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target,
                             MoveDurability durability) {
    if (auto hook = current_move_hook()) {
        if (auto injected = hook(source, target)) return injected;
    }
    return replace_file_native(source, target, durability);
}

ScopedMoveHook::ScopedMoveHook(MoveHook hook) {
    std::lock_guard lock(g_move_hook_mutex);
    previous_ = std::exchange(g_move_hook, std::move(hook));
}

ScopedMoveHook::~ScopedMoveHook() {
    std::lock_guard lock(g_move_hook_mutex);
    g_move_hook = std::move(previous_);
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    if (auto hook = current_sync_hook()) {
        if (auto injected = hook(folder)) return injected;
    }
    return sync_folder_native(folder);
}

ScopedSyncHook::ScopedSyncHook(SyncHook hook) {
    std::lock_guard lock(g_move_hook_mutex);
    previous_ = std::exchange(g_sync_hook, std::move(hook));
}

ScopedSyncHook::~ScopedSyncHook() {
    std::lock_guard lock(g_move_hook_mutex);
    g_sync_hook = std::move(previous_);
}

}  // namespace launcher_core::platform
