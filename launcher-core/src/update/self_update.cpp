#include "update/self_update.hpp"

#include "update/apply_files.hpp"
#include "update/layout.hpp"

#include "crypto.hpp"
#include "fs/path_rules.hpp"
#include "fs/whole_file.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

namespace launcher_core {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{25};
constexpr std::chrono::milliseconds kCleanupRetryInterval{50};
// The lock is tried for at most this long after the previous launcher's wait.
constexpr std::chrono::milliseconds kMaxLockTry{3000};
// The longest single wait on a process; one more would mean "no limit" to the Windows wait.
constexpr std::chrono::milliseconds kMaxProcessWait{4294967294LL};
// The self-test's standard error is drained while it runs (a full pipe would stall it); only
// this much of it is kept for the message.
constexpr std::size_t kMaxSelfTestErrorBytes = 65536;
constexpr std::string_view kSizeLabel = "launcher self-update binary";
constexpr std::string_view kSha256Label = "launcher self-update binary (sha256)";
constexpr std::string_view kBlake3Label = "launcher self-update binary (blake3)";

// The executable's name with its ".exe" ending (exact case) replaced by ".{tag}.exe", or with
// ".{tag}" appended; in the executable's folder.
std::filesystem::path sibling_name(const std::filesystem::path& exe, std::string_view tag) {
    std::string name = exe.has_filename() ? path_display(exe.filename()) : std::string("zoka-launcher.exe");
    constexpr std::string_view kExe = ".exe";
    std::string sibling = name.ends_with(kExe)
                              ? fmt::format("{}.{}{}", std::string_view(name).substr(0, name.size() - kExe.size()), tag, kExe)
                              : fmt::format("{}.{}", name, tag);
    return exe.parent_path() / path_from_utf8(sibling);
}

std::optional<std::filesystem::path> folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    if (parent.empty()) return std::nullopt;
    return parent;
}

// Whether a regular file stands at `path` itself: a link there is none, whatever it leads to.
// Below a held install root a link on the way fails as `is_regular_file_at` says
// (`CoreError::PathEscapesRoot`); any other failure to read the entry counts as no file.
Result<bool> is_plain_file(const std::filesystem::path& path) {
    auto regular = is_regular_file_at(path);
    if (!regular && regular.error().is<CoreError::PathEscapesRoot>()) return regular;
    return regular && *regular;
}

// True when anything at all has that name (a dangling link included).
bool entry_exists(const std::filesystem::path& path) { return platform::entry_info(path).has_value(); }

// Deletes what has that name: a file, a link itself (never what it leads to) or an empty folder.
std::error_code remove_entry(const std::filesystem::path& path) {
    const auto entry = platform::entry_info(path);
    if (!entry) return entry.error();
    // A junction is a folder to Windows, and goes as one (its target untouched).
    if (entry->is_directory) return platform::remove_empty_folder(path);
    return platform::remove_file(path);
}

void remove_ignoring_errors(const std::filesystem::path& path) { (void)remove_entry(path); }

CoreError self_update_failed(std::string detail) { return CoreError::SelfUpdateFailed{std::move(detail)}; }

std::int64_t whole_milliseconds(std::chrono::milliseconds duration) { return duration.count(); }

// Size, then SHA-256, then BLAKE3 of `path` against the artifact's file.
Result<void> verify_against_artifact(const std::filesystem::path& path, const LauncherArtifact& artifact) {
    auto hashes = hash_file(path);
    if (!hashes) return fail(std::move(hashes.error()));
    const FileEntry& expected = artifact.file;
    if (hashes->size != expected.size) {
        return fail(CoreError::SizeMismatch{std::string(kSizeLabel), expected.size, hashes->size});
    }
    if (hashes->sha256 != expected.sha256) {
        return fail(CoreError::HashMismatch{std::string(kSha256Label), expected.sha256, hashes->sha256});
    }
    if (hashes->blake3 != expected.blake3) {
        return fail(CoreError::HashMismatch{std::string(kBlake3Label), expected.blake3, hashes->blake3});
    }
    return {};
}

// Copies what `reader`, opened on `source`, reads to the new file `target`, flushed to the disk.
// Failure: `CoreError::IoPath` naming the file that failed (`source` when it could not be
// opened); a partial target is removed.
Result<void> copy_to_new_file(const std::filesystem::path& source,
                              std::expected<platform::FileReader, std::error_code> reader,
                              const std::filesystem::path& target) {
    if (!reader) return fail(io_path_error(source, reader.error()));
    auto writer = platform::NewFile::create(target);
    if (!writer) return fail(io_path_error(target, writer.error()));
    auto fail_and_remove = [&](const std::filesystem::path& path, std::error_code error) {
        (void)writer->close();
        remove_ignoring_errors(target);
        return fail(io_path_error(path, error));
    };
    std::vector<std::uint8_t> buffer(kHashReadBufferSize);
    for (;;) {
        auto got = reader->read(buffer);
        if (!got) return fail_and_remove(source, got.error());
        if (*got == 0) break;
        std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), *got);
        if (auto error = writer->write_all(bytes)) return fail_and_remove(target, error);
    }
    if (auto error = writer->sync()) return fail_and_remove(target, error);
    if (auto error = writer->close()) return fail_and_remove(target, error);
    return {};
}

// The backup as a copy of `exe` (where no second name can be made): startable like the launcher,
// since a rollback moves it over the launcher's path.
Result<void> copy_as_backup(const std::filesystem::path& exe, const std::filesystem::path& backup) {
    if (auto copied = copy_to_new_file(exe, platform::FileReader::open(exe), backup); !copied) return copied;
    if (auto error = platform::allow_execution(backup)) {
        remove_ignoring_errors(backup);
        return fail(io_path_error(backup, error));
    }
    return {};
}

// Keeps the running launcher under the backup name before the new one takes its place. Where a
// running program's file can be replaced, the backup is a second name of the same file (a copy
// where the file system has no such names), so the launcher's own name never goes away and the
// new file then replaces it in one move: a crash at any moment leaves a launcher there. Windows
// only lets a running program be renamed, so there it is moved to the backup name.
Result<void> keep_as_backup(const std::filesystem::path& exe, const std::filesystem::path& backup) {
    if (!platform::running_program_replaceable()) return replace_with_retry(exe, backup);
    if (!platform::create_hard_link(exe, backup)) return {};
    return copy_as_backup(exe, backup);
}

// The staged executable as a startable file in `exe`'s own folder, where the swap is a rename
// on one volume. The copy is checked again after the flush: the bytes that will run are the
// ones the release names.
Result<std::filesystem::path> copy_beside(const std::filesystem::path& exe, const std::filesystem::path& staged,
                                          const LauncherArtifact& artifact) {
    std::string name = exe.has_filename() ? path_display(exe.filename()) : std::string("zoka-launcher.exe");
    auto copy = exe.parent_path() / path_from_utf8(platform::temporary_file_name(name));
    // Read as every file below the install root is: by its own name (a link put there since its
    // self-test is refused, never followed) and only as a regular file (a FIFO never waits).
    auto staged_file = platform::FileReader::open_no_follow(staged);
    if (auto copied = copy_to_new_file(staged, std::move(staged_file), copy); !copied) {
        return fail(std::move(copied.error()));
    }
    Result<void> checked = verify_against_artifact(copy, artifact);
    if (checked) {
        if (auto error = platform::allow_execution(copy)) checked = fail(io_path_error(copy, error));
    }
    if (!checked) {
        remove_ignoring_errors(copy);
        return fail(std::move(checked.error()));
    }
    return copy;
}

// Keeps at most `kMaxSelfTestErrorBytes` of the child's standard error; read failures end
// the reading.
void drain_stderr(platform::ChildProcess& child, std::string& kept) {
    std::string chunk;
    (void)child.read_stderr(chunk);
    if (kept.size() < kMaxSelfTestErrorBytes) {
        kept.append(chunk, 0, std::min(chunk.size(), kMaxSelfTestErrorBytes - kept.size()));
    }
}

void stop_and_reap(platform::ChildProcess& child) {
    (void)child.kill();
    (void)child.wait();
}

// The ready handshake of the install: the new launcher must confirm with a matching marker
// before the deadline. On success the child keeps running.
Result<void> await_ready_marker(platform::ChildProcess& child, const std::filesystem::path& marker,
                                std::uint64_t version, std::chrono::milliseconds ready_timeout) {
    const auto deadline = Clock::now() + ready_timeout;
    for (;;) {
        if (ready_marker_matches(marker, version, child.id())) return {};
        auto ended = child.try_wait();
        if (!ended) {
            stop_and_reap(child);
            return fail(self_update_failed(
                fmt::format("failed monitoring updated launcher: {}", io_error_text(ended.error()))));
        }
        if (*ended) {
            // A launcher may confirm and quit between two polls: its marker still counts.
            if (ready_marker_matches(marker, version, child.id())) return {};
            return fail(self_update_failed(fmt::format("updated launcher exited ({}) before signaling startup ready",
                                                       exit_status_text(**ended))));
        }
        if (Clock::now() >= deadline) {
            stop_and_reap(child);
            return fail(self_update_failed(fmt::format("updated launcher did not signal window open within {} ms",
                                                       whole_milliseconds(ready_timeout))));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

Result<InstalledLauncher> install_staged_launcher(const std::filesystem::path& exe,
                                                  const std::filesystem::path& staged,
                                                  const LauncherArtifact& artifact,
                                                  const InstallStagedOptions& options) {
    auto exe_found = is_plain_file(exe);
    if (!exe_found) return fail(std::move(exe_found.error()));
    if (!*exe_found) {
        return fail(self_update_failed(fmt::format("current executable '{}' not found", path_display(exe))));
    }
    auto staged_found = is_plain_file(staged);
    if (!staged_found) return fail(std::move(staged_found.error()));
    if (!*staged_found) {
        return fail(self_update_failed(fmt::format("staged binary '{}' not found", path_display(staged))));
    }
    if (auto verified = verify_against_artifact(staged, artifact); !verified) return fail(std::move(verified.error()));

    // The assembled file is written without permission to run; the self-test runs it as it is.
    if (auto error = platform::allow_execution(staged)) return fail(io_path_error(staged, error));
    auto tested = run_staged_self_test(staged, folder_of(exe), artifact.version, options.relaunch_args,
                                       options.self_test_timeout);
    if (!tested) return fail(std::move(tested.error()));

    auto replacement = copy_beside(exe, staged, artifact);
    if (!replacement) return fail(std::move(replacement.error()));

    // A marker or a backup left by an earlier install must not be mistaken for this one's. The
    // marker goes through the file layer, which reaches it from the held install root while the
    // run holds it (platform/folder_guard.hpp), never through a link there.
    const auto marker = ready_marker_path(options.state_root);
    const auto backup = launcher_backup_path(exe);
    (void)platform::remove_file(marker);
    if (entry_exists(backup)) remove_ignoring_errors(backup);

    const bool replaceable = platform::running_program_replaceable();
    if (auto kept = keep_as_backup(exe, backup); !kept) {
        remove_ignoring_errors(*replacement);
        return fail(self_update_failed(fmt::format("could not {} running launcher {} backup: {}",
                                                   replaceable ? "keep" : "rename", replaceable ? "as" : "to",
                                                   core_error_to_string(kept.error()))));
    }
    if (auto moved = replace_with_retry(*replacement, exe); !moved) {
        if (replaceable) {
            remove_ignoring_errors(backup);  // the launcher never left its place
        } else {
            (void)replace_with_retry(backup, exe);
        }
        remove_ignoring_errors(*replacement);
        return fail(self_update_failed(fmt::format("could not move staged launcher into place (rolled back): {}",
                                                   core_error_to_string(moved.error()))));
    }

    InstalledLauncher installed{exe, backup, artifact.version};
    if (!options.relaunch) return installed;

    platform::SpawnRequest request;
    request.program = exe;
    request.arguments = {"--finish-self-update",
                         std::to_string(platform::current_process_id()),
                         "--self-update-ready-marker",
                         platform::path_argument(marker),
                         "--self-update-version",
                         std::to_string(artifact.version)};
    request.arguments.insert(request.arguments.end(), options.relaunch_args.begin(), options.relaunch_args.end());
    request.working_folder = folder_of(exe);
    auto child = platform::ChildProcess::spawn(request);
    if (!child) {
        auto restored = restore_previous_launcher(exe, backup);
        return fail(self_update_failed(fmt::format("failed to spawn updated launcher ({}); rollback status: {}",
                                                   io_error_text(child.error()), rollback_status_text(restored))));
    }

    auto ready = await_ready_marker(*child, marker, artifact.version, options.ready_timeout);
    if (!ready) {
        auto restored = restore_previous_launcher(exe, backup);
        const auto* failure = ready.error().get_if<CoreError::SelfUpdateFailed>();
        return fail(self_update_failed(fmt::format("{}; rolled back to previous launcher ({})",
                                                   failure != nullptr ? failure->detail : core_error_to_string(ready.error()),
                                                   rollback_status_text(restored))));
    }
    return installed;
}

Result<void> run_staged_self_test(const std::filesystem::path& staged,
                                  const std::optional<std::filesystem::path>& folder, std::uint64_t version,
                                  const std::vector<std::string>& extra, std::chrono::milliseconds timeout) {
    platform::SpawnRequest request;
    request.program = staged;
    request.arguments = {"--self-test", "--expect-launcher-version", std::to_string(version)};
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    request.working_folder = folder;
    request.stdin_mode = platform::StdStream::Null;
    request.stdout_mode = platform::StdStream::Null;
    request.stderr_mode = platform::StdStream::Pipe;
    auto child = platform::ChildProcess::spawn(request);
    if (!child) {
        return fail(self_update_failed(fmt::format(
            "failed to launch staged binary for --self-test (current launcher unchanged): {}", io_error_text(child.error()))));
    }

    std::string error_text;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        drain_stderr(*child, error_text);
        auto ended = child->try_wait();
        if (!ended) {
            stop_and_reap(*child);
            return fail(self_update_failed(
                fmt::format("error waiting for staged launcher --self-test: {}; current launcher was kept unchanged",
                            io_error_text(ended.error()))));
        }
        if (*ended) {
            if ((*ended)->success()) return {};
            drain_stderr(*child, error_text);
            const std::string text(utf8::trim(utf8::lossy(error_text)));
            const std::string status = exit_status_text(**ended);
            const std::string detail =
                text.empty() ? fmt::format("exit status {}", status) : fmt::format("exit status {}: {}", status, text);
            return fail(self_update_failed(
                fmt::format("staged launcher --self-test failed ({}); current launcher was kept unchanged", detail)));
        }
        if (Clock::now() >= deadline) {
            stop_and_reap(*child);
            return fail(self_update_failed(
                fmt::format("staged launcher --self-test timed out after {} ms; current launcher was kept unchanged",
                            whole_milliseconds(timeout))));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::filesystem::path ready_marker_path(const std::filesystem::path& state_root) {
    return self_update_ready_path(state_root);
}

std::optional<SelfUpdateReadyMarker> read_ready_marker(const std::filesystem::path& path) {
    auto text = read_plain_file(path, kReadyMarkerMaxBytes);
    if (!text) return std::nullopt;
    auto marker = SelfUpdateReadyMarker::from_json(*text);
    if (!marker) return std::nullopt;
    return *marker;
}

bool ready_marker_matches(const std::filesystem::path& path, std::uint64_t version, std::uint32_t pid) {
    auto marker = read_ready_marker(path);
    return marker && marker->version == version && marker->pid == pid;
}

Result<void> write_ready_marker(const std::filesystem::path& path, std::uint64_t version) {
    auto text = SelfUpdateReadyMarker{version, platform::current_process_id()}.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    return write_file_atomic(path, *text);
}

std::filesystem::path launcher_backup_path(const std::filesystem::path& exe) { return sibling_name(exe, "old"); }

std::filesystem::path launcher_failed_path(const std::filesystem::path& exe) { return sibling_name(exe, "failed"); }

Result<void> restore_previous_launcher(const std::filesystem::path& exe, const std::filesystem::path& backup) {
    // One move where the new file may be replaced as it is: no moment without a launcher.
    if (platform::running_program_replaceable()) return replace_with_retry(backup, exe);
    const auto failed = launcher_failed_path(exe);
    if (entry_exists(exe)) (void)replace_with_retry(exe, failed);
    auto restored = replace_with_retry(backup, exe);
    if (!restored) return restored;
    remove_ignoring_errors(failed);
    return {};
}

std::string rollback_status_text(const Result<void>& restored) {
    if (restored) return "previous launcher restored";
    return fmt::format("rollback error: {}", core_error_to_string(restored.error()));
}

std::string exit_status_text(const platform::ExitStatus& status) {
    if (status.kind == platform::ExitStatus::Kind::Signal) return fmt::format("signal {}", status.value);
    if (status.value >= 2147483648U) return fmt::format("exit code: 0x{:x}", status.value);
    return fmt::format("exit code: {}", status.value);
}

void wait_for_process_exit(std::uint32_t pid, std::chrono::steady_clock::time_point deadline) {
    if (pid == 0 || pid == platform::current_process_id()) return;
    const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - Clock::now());
    if (left < std::chrono::milliseconds(1)) return;
    auto watch = platform::ProcessWatch::open(pid);
    if (!watch) return;
    (void)watch->wait_for_exit(std::min(left, kMaxProcessWait));
}

Result<InstanceLock> wait_old_launcher_then_lock(const std::filesystem::path& install_root, std::uint32_t pid,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    wait_for_process_exit(pid, deadline);
    auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - Clock::now());
    left = std::clamp(left, std::chrono::milliseconds::zero(), kMaxLockTry);
    return InstanceLock::acquire_until(install_root, left);
}

bool cleanup_launcher_backup(const std::filesystem::path& exe, std::optional<std::uint32_t> pid,
                             std::chrono::milliseconds timeout) {
    const auto backup = launcher_backup_path(exe);
    if (!entry_exists(backup)) return true;
    const auto deadline = Clock::now() + timeout;
    if (pid) wait_for_process_exit(*pid, deadline);
    for (;;) {
        const std::error_code error = remove_entry(backup);
        if (!error || error == std::errc::no_such_file_or_directory) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kCleanupRetryInterval);
    }
}

}  // namespace launcher_core
