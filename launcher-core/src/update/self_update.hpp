// The launcher replacing its own executable, such that a working launcher sits at its path at
// every moment.
//
// The running launcher (`install_staged_launcher`) checks the staged executable against the
// release, lets it test itself, swaps it in beside the current one (kept as a backup; where the
// system allows, the new file replaces the current one in a single move), starts it
// and waits for its ready marker; on any failure the current executable is put back. The new
// launcher writes the marker (`write_ready_marker`), waits for the old process to end and takes
// the install root's lock (`wait_old_launcher_then_lock`), then deletes the backup
// (`cleanup_launcher_backup`), which a normal start also does with a short deadline.
#pragma once

#include "error.hpp"
#include "lock.hpp"
#include "platform/process.hpp"
#include "records/journal.hpp"
#include "records/release_manifest.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher_core {

// The options of one launcher install.
struct InstallStagedOptions {
    std::chrono::milliseconds self_test_timeout{10000};  // longest run of the staged self-test
    std::chrono::milliseconds ready_timeout{15000};      // longest wait for the ready marker
    std::filesystem::path state_root;                    // the install root that holds the marker
    std::vector<std::string> relaunch_args;  // appended to the self-test's and the new launcher's arguments
    bool relaunch = true;                    // start the new executable after the swap
};

// A successful install: the launcher's path now holds the new executable.
struct InstalledLauncher {
    std::filesystem::path exe_path;
    std::filesystem::path backup_path;  // the previous executable
    std::uint64_t version = 0;          // the installed artifact's version

    bool operator==(const InstalledLauncher&) const = default;
};

// Replaces the launcher executable `exe` with `staged`, which must match the artifact's size,
// SHA-256 and BLAKE3 and pass its own "--self-test". The staged file is copied into `exe`'s
// folder (it may lie on another volume) and checked again there before the rename swap; with
// `relaunch` the new executable is started with the self-update options and must write a
// matching ready marker within `ready_timeout`. Blocks the calling thread for up to the two
// time-outs plus the hashing. Failure: the `hash_file` error, `CoreError::SizeMismatch`,
// `CoreError::HashMismatch`, the `CoreError::IoPath` of the copy or
// `CoreError::SelfUpdateFailed`; `exe` then holds the previous executable again unless the
// message says the rollback failed.
Result<InstalledLauncher> install_staged_launcher(const std::filesystem::path& exe,
                                                  const std::filesystem::path& staged,
                                                  const LauncherArtifact& artifact,
                                                  const InstallStagedOptions& options);

// Runs `staged` with "--self-test", "--expect-launcher-version" `version` and `extra`, in
// `folder` when given, with its standard error captured; polls every 25 ms. Success when it
// exits with code 0 within `timeout`; otherwise `CoreError::SelfUpdateFailed` saying why (a
// child still running at the deadline is stopped).
Result<void> run_staged_self_test(const std::filesystem::path& staged,
                                  const std::optional<std::filesystem::path>& folder, std::uint64_t version,
                                  const std::vector<std::string>& extra, std::chrono::milliseconds timeout);

// `state_root`/state/self_update_ready.json
std::filesystem::path ready_marker_path(const std::filesystem::path& state_root);

// The most bytes a ready marker is read for: the pretty marker of two numbers is under 80.
inline constexpr std::uint64_t kReadyMarkerMaxBytes = 4096;

// The marker at `path`; none when it cannot be read (longer than `kReadyMarkerMaxBytes`
// included) or parsed. None loses nothing: the running launcher polls for the marker again until
// its wait ends, and a marker it never reads ends in the rollback to itself.
std::optional<SelfUpdateReadyMarker> read_ready_marker(const std::filesystem::path& path);

// True when the marker at `path` names exactly this version and process id.
bool ready_marker_matches(const std::filesystem::path& path, std::uint64_t version, std::uint32_t pid);

// Writes the marker {version, this process's id} as pretty JSON through `write_file_atomic`,
// whose error is returned as is.
Result<void> write_ready_marker(const std::filesystem::path& path, std::uint64_t version);

// The previous executable's backup beside `exe`: "<stem>.old.exe" when the file name ends with
// ".exe" (exact case), else the name with ".old" appended; "zoka-launcher.old.exe" when the path
// has no file name.
std::filesystem::path launcher_backup_path(const std::filesystem::path& exe);

// Where a new executable that failed to start is moved aside: "<stem>.failed.exe" or
// "<name>.failed", by the same rule.
std::filesystem::path launcher_failed_path(const std::filesystem::path& exe);

// Puts `backup` back at `exe`: in one move over the new file where a running program's file
// may be replaced; on Windows, moves what stands at `exe` aside to the failed name first, then
// the backup back, then deletes the failed file. Failure: the error of moving the backup back
// (the backup stays).
Result<void> restore_previous_launcher(const std::filesystem::path& exe, const std::filesystem::path& backup);

// "previous launcher restored", or "rollback error: " and the error's English message.
std::string rollback_status_text(const Result<void>& restored);

// How a process ended, as the self-update messages show it: "exit code: N" (N of 2147483648
// and more as "0x" and lowercase hex), or "signal N".
std::string exit_status_text(const platform::ExitStatus& status);

// Waits until process `pid` has ended or `deadline` has passed. Returns at once for pid 0, for
// this process, with less than a whole millisecond left, or when the process cannot be opened
// for waiting (it has ended or is not accessible).
void wait_for_process_exit(std::uint32_t pid, std::chrono::steady_clock::time_point deadline);

// The new launcher's handoff: waits within `timeout` for the previous launcher `pid` to end,
// then tries the install root's lock for the rest of the time-out but at most 3 s. Returns the
// held lock, or the error of the last try (`CoreError::AlreadyRunning` while it stays busy).
Result<InstanceLock> wait_old_launcher_then_lock(const std::filesystem::path& install_root, std::uint32_t pid,
                                                 std::chrono::milliseconds timeout);

// Deletes the backup beside `exe`, first waiting (within `timeout`) for process `pid` when one
// is given, then retrying every 50 ms until the deletion succeeds or `timeout` has passed.
// True when no backup is left.
bool cleanup_launcher_backup(const std::filesystem::path& exe, std::optional<std::uint32_t> pid,
                             std::chrono::milliseconds timeout);

}  // namespace launcher_core
