// Whole files: read at once within a bound of their own, and replaced atomically (a reader sees
// the old or the new file, never a torn one), with bounded retries while another program holds
// the target. The waits of those retries have a test hook (`ScopedRetrySleep`,
// platform/test_hooks.hpp).
#pragma once

#include "error.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher_core {

// The whole-file reads take the most bytes the file may rightly hold, `max_bytes`, from the
// caller, who names it beside the file's own rule. A longer file is never read into memory: its
// length is looked at through the open handle before anything is allocated, no more than
// `max_bytes` + 1 bytes are ever read (a file that grows meanwhile is caught there), and the read
// fails with `std::errc::file_too_large`, which each caller takes as that file's rule takes a file
// it cannot read.

// The rest of `file`, at most `max_bytes` bytes. Failure: the system's error, or
// `std::errc::file_too_large` for a file longer than that (its length is then `file.size()`, the
// handle's). The one bounded read of the project: every whole-file read into a string goes
// through it (`platform::FileContents`, whose memory is the system's own, keeps the same rule).
std::expected<std::string, std::error_code> read_to_end_within(platform::FileReader& file, std::uint64_t max_bytes);

// Reads a whole file of at most `max_bytes` into memory, following a link at `path`: for a file
// the user names, which may lie anywhere. Failure: `CoreError::IoPath` naming the path (a folder
// included; `std::errc::file_too_large` past `max_bytes`).
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Reads the plain file at `path` of at most `max_bytes` whole, as every read below the install
// root does: a link at `path` itself is refused, never followed, and so is anything else but a
// regular file (a folder, a FIFO, a device), at once: nothing stands that could hold the read up
// (`platform::FileReader::open_no_follow`). Failure: `CoreError::IoPath` naming the path
// (`std::errc::file_too_large` past `max_bytes`).
Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Whether `error` is a whole-file read's refusal of a file longer than its bound.
bool is_file_too_large(const CoreError& error);

// Replaces `target` with exactly `bytes`: the file is either the old or the new complete file,
// never a torn one. Writes a new temporary file ".{name}.tmp.{pid}.{seq}" beside the target,
// flushes it to the disk and moves it over the target with `replace_with_retry`. Fails with
// `CoreError::IoPath` naming the step's path (parent folder, temporary file or target) or with
// `CoreError::FileLocked`; the target then keeps its previous content (or stays absent).
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// True for a name of the form `write_file_atomic` gives its temporary files:
// ".{name}.tmp.{pid}.{seq}" with a non-empty name and decimal process id and sequence number.
bool is_atomic_write_temp_name(std::string_view name);

// Moves `source` over `target`, creating the target's folders first. A move refused because the
// file is in use (`is_retryable_share_error`) is tried again after 50, 100, 200, 400 and 800 ms
// on the calling thread; still refused on the sixth attempt gives `CoreError::FileLocked`. Any
// other failure gives `CoreError::IoPath` naming the target at once.
// `durability`: write-through unless every reader of the target proves its content again.
Result<void> replace_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                                platform::MoveDurability durability = platform::MoveDurability::WriteThrough);

// One replacing move (write-through unless asked otherwise), no retry. Returns the operating
// system's error, if any.
[[nodiscard]] std::error_code move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                                platform::MoveDurability durability = platform::MoveDurability::WriteThrough);

// True for an operating-system error meaning the file is in use: a sharing violation or a lock
// violation (Windows codes 32, 33). False for every other error, access denied (5) included, and
// for errors without an OS code.
bool is_retryable_share_error(const std::error_code& error);

}  // namespace launcher_core
