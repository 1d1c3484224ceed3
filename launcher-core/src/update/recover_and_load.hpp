// The installed state as the launcher reads it, and the one call that reads it after recovery:
// an unfinished transaction is finished or rolled back first, so what is read is what recovery
// left on disk.
#pragma once

#include "error.hpp"
#include "lock.hpp"
#include "records/installed_state.hpp"
#include "update/metadata_chain.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace launcher_core {

// The most bytes `active.json` is read for. It holds the installed release with its whole
// manifest, which a mirror may serve with up to `kManifestFetchCap` bytes; written back pretty,
// every member on an indented line of its own, a manifest grows by less than four times (most
// for a chunk given as an array of its five values: about three times).
inline constexpr std::uint64_t kActiveStateMaxBytes = 4 * kManifestFetchCap;

// The installed release from `active.json` under `install_root`, or none when that is not a
// regular file (`read_state_file`: a link there is none, never followed). Failure: the lookup's
// error (`read_state_file`), the read's `CoreError::IoPath` (a file longer than
// `kActiveStateMaxBytes` is one that cannot be read: `std::errc::file_too_large`), the parse's
// `CoreError::Json`.
Result<std::optional<ActiveState>> load_active_state(const std::filesystem::path& install_root);

// Recovers under `lock` (null: nothing is recovered, this launcher does not own the root), then,
// when `load` is set, reads the installed state: none when nothing is installed or it cannot be
// read (none as well without `load`). Blocks on file work. Fails only with recovery's error
// (`recover_pending_transaction`), or, before recovering, with `CoreError::PathEscapesRoot`
// when a launcher folder is a link (`hold_launcher_folders`), and then reads nothing.
Result<std::optional<ActiveState>> recover_and_load_installed(const InstanceLock* lock,
                                                              const std::filesystem::path& install_root, bool load);

}  // namespace launcher_core
