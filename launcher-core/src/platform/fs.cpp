// What the file functions do the same way on every system: the test seams in front of the
// replacing move, the hard link, the folder sync and the final form of a path, and the Windows
// codes of the generic conditions.
#include "platform/fs.hpp"

#include "platform/back_end.hpp"
#include "platform/test_hooks.hpp"

#include <cerrno>

namespace launcher_core::platform {

HookSlot<MoveHook>& move_hook_slot() {
    static HookSlot<MoveHook> slot;
    return slot;
}

HookSlot<SyncHook>& sync_hook_slot() {
    static HookSlot<SyncHook> slot;
    return slot;
}

HookSlot<HardLinkHook>& hard_link_hook_slot() {
    static HookSlot<HardLinkHook> slot;
    return slot;
}

HookSlot<FinalPathHook>& final_path_hook_slot() {
    static HookSlot<FinalPathHook> slot;
    return slot;
}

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
    if (auto hook = move_hook_slot().get()) {
        if (auto injected = hook(source, target)) return injected;
    }
    return replace_file_native(source, target, durability);
}

std::error_code move_without_replacing(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (auto hook = move_hook_slot().get()) {
        if (auto injected = hook(source, target)) return injected;
    }
    return move_without_replacing_native(source, target);
}

std::error_code create_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
    if (auto hook = hard_link_hook_slot().get()) {
        if (auto injected = hook(existing, link)) return injected;
    }
    return create_hard_link_native(existing, link);
}

std::expected<std::filesystem::path, std::error_code> final_path(const std::filesystem::path& path,
                                                                 VolumeName volume) {
    if (auto hook = final_path_hook_slot().get()) {
        if (auto injected = hook(path, volume)) return std::unexpected(injected);
    }
    return final_path_native(path, volume);
}

std::error_code sync_folder(const std::filesystem::path& folder) {
    if (auto hook = sync_hook_slot().get()) {
        if (auto injected = hook(folder)) return injected;
    }
    return sync_folder_native(folder);
}

}  // namespace launcher_core::platform
