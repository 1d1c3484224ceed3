#include "fs/whole_file.hpp"

#include "byte_class.hpp"
#include "fs/path_rules.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "platform/test_hooks.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

namespace launcher_core {
namespace {

// The waits between the six attempts of a replacing move: 1550 ms at most in all.
constexpr std::array<std::chrono::milliseconds, 5> kRetryDelays = {
    std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200),
    std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

void retry_sleep(std::chrono::milliseconds delay) {
    if (RetrySleep sleep = retry_sleep_slot().get()) {
        sleep(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

std::optional<CoreError> create_folders(const std::filesystem::path& folder) {
    if (auto error = platform::create_folders(folder)) return io_path_error(folder, error);
    return std::nullopt;
}

Result<std::string> read_opened(const std::filesystem::path& path,
                                std::expected<platform::FileReader, std::error_code> file, std::uint64_t max_bytes) {
    if (!file) return fail(io_path_error(path, file.error()));
    auto bytes = read_to_end_within(*file, max_bytes);
    if (!bytes) return fail(io_path_error(path, bytes.error()));
    return std::move(*bytes);
}

}  // namespace

std::expected<std::string, std::error_code> read_to_end_within(platform::FileReader& file, std::uint64_t max_bytes) {
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    // What may be held at all: the bound plus the one byte that shows a file longer than it.
    const std::uint64_t limit =
        std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() / 2 - 1) + 1;
    const auto size = file.size();
    if (size && *size > max_bytes) return std::unexpected(too_large);
    // Read straight into the result: at the size found plus one byte, so that the usual file
    // takes one read and one call that finds its end. A file that grew since grows the result,
    // never past the limit.
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size ? *size + 1 : 65536, limit)), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= limit) return std::unexpected(too_large);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{bytes.size()} * 2, limit)));
        }
        const auto n =
            file.read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        filled += *n;
        if (filled > max_bytes) return std::unexpected(too_large);
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_opened(path, platform::FileReader::open(path), max_bytes);
}

Result<std::string> read_plain_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    return read_opened(path, platform::FileReader::open_no_follow(path), max_bytes);
}

bool is_file_too_large(const CoreError& error) {
    const auto* io = error.get_if<CoreError::IoPath>();
    return io != nullptr && io->error == std::errc::file_too_large;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto folder = target.parent_path();
    if (!folder.empty()) {
        if (auto error = create_folders(folder)) return fail(std::move(*error));
    }
    std::string name = target.has_filename() ? path_display(target.filename()) : std::string("file");
    auto temp = folder / path_from_utf8(platform::temporary_file_name(name));

    auto file = platform::NewFile::create(temp);
    if (!file) return fail(io_path_error(temp, file.error()));
    // A failed write or flush leaves the temporary file where it is: it is never the target.
    if (auto error = file->write_all(bytes)) return fail(io_path_error(temp, error));
    if (auto error = file->sync()) return fail(io_path_error(temp, error));
    if (auto error = file->close()) return fail(io_path_error(temp, error));

    auto replaced = replace_with_retry(temp, target);
    if (!replaced) (void)platform::remove_file(temp);
    return replaced;
}

bool is_atomic_write_temp_name(std::string_view name) {
    constexpr std::string_view kTemp = ".tmp";
    // The two numbers, from the end: ".{pid}.{seq}".
    for (int number = 0; number < 2; ++number) {
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
        if (!every_byte(name.substr(dot + 1), is_decimal_digit)) return false;
        name = name.substr(0, dot);
    }
    // What is left is ".{name}.tmp".
    return name.size() > 1 + kTemp.size() && name.starts_with('.') && name.ends_with(kTemp);
}

Result<void> replace_with_retry(const std::filesystem::path& source, const std::filesystem::path& target,
                                platform::MoveDurability durability) {
    auto folder = target.parent_path();
    if (!folder.empty()) {
        if (auto error = create_folders(folder)) return fail(std::move(*error));
    }
    for (std::size_t attempt = 0;; ++attempt) {
        auto error = move_file_replace(source, target, durability);
        if (!error) return {};
        if (!is_retryable_share_error(error)) return fail(io_path_error(target, error));
        if (attempt == kRetryDelays.size()) return fail(CoreError::FileLocked{target});
        retry_sleep(kRetryDelays[attempt]);
    }
}

std::error_code move_file_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                  platform::MoveDurability durability) {
    return platform::replace_file(source, target, durability);
}

bool is_retryable_share_error(const std::error_code& error) {
    // Access denied is a refusal that no wait lifts (a folder there, a file nobody may replace):
    // the back ends report a file in use as a sharing violation, also where the system itself
    // answers "access denied" for it.
    auto code = platform::windows_error_code(error);
    return code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation;
}

HookSlot<RetrySleep>& retry_sleep_slot() {
    static HookSlot<RetrySleep> slot;
    return slot;
}

}  // namespace launcher_core
