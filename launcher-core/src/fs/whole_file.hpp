// Whole files: read at once, and replaced atomically (a reader sees the old or the new file,
// never a torn one), with bounded retries while another program holds the target. The waits of
// those retries have a test hook (`ScopedRetrySleep`, platform/test_hooks.hpp).
#pragma once

#include "error.hpp"
#include "platform/fs.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher_core {

// Reads a whole file into memory, following a link at `path`: for a file the user names, which
// may lie anywhere. Failure: `CoreError::IoPath` naming the path (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads the plain file at `path` whole, as every read below the install root does: a link at
// `path` itself is refused, never followed, and so is anything else but a regular file (a folder,
// a FIFO, a device), at once: nothing stands that could hold the read up
// (`platform::FileReader::open_no_follow`). Failure: `CoreError::IoPath` naming the path.
Result<std::string> read_plain_file(const std::filesystem::path& path);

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
