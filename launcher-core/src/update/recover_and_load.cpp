/*
 * Reads the installed state, optionally after finishing a leftover transaction.
 * `recover_and_load_installed` runs recovery first when given a lock, then calls
 * `load_active_state`, so what it reads is what recovery left; a failed load there counts as
 * nothing installed.
 */
#include "update/recover_and_load.hpp"

#include "fs/whole_file.hpp"
#include "update/layout.hpp"
#include "update/recovery.hpp"


namespace launcher_core {

Result<std::optional<ActiveState>> load_active_state(const std::filesystem::path& install_root) {
    const auto path = active_state_path(install_root);
    auto text = read_state_file(path, kActiveStateMaxBytes);
    if (!text) return fail(std::move(text.error()));
    // No regular file at the path means nothing is installed, which is not an error.
    if (!*text) return std::optional<ActiveState>{};
    auto state = ActiveState::from_json(**text);
    if (!state) return fail(state.error());
    return std::optional<ActiveState>(std::move(*state));
}

Result<std::optional<ActiveState>> recover_and_load_installed(const InstanceLock* lock,
                                                              const std::filesystem::path& install_root, bool load) {
    if (lock != nullptr) {
        // Recovery writes state and cleans staging: the same folder check and hold as a run's.
        auto folders = hold_launcher_folders(install_root);
        if (!folders) return fail(folders.error());
        if (auto recovered = recover_pending_transaction(*lock, install_root); !recovered) {
            return fail(recovered.error());
        }
    }
    if (!load) return std::optional<ActiveState>{};
    auto loaded = load_active_state(install_root);
    // A read or parse failure is turned into "nothing installed", so only the folder hold and
    // recovery can fail this call.
    if (!loaded) return std::optional<ActiveState>{};
    return std::move(*loaded);
}

}  // namespace launcher_core
