#include "update/apply_files.hpp"

#include "fs.hpp"
#include "platform/fs.hpp"

namespace launcher_core {

Result<void> move_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto folder = target.parent_path();
    if (auto error = platform::create_folders_durably(folder)) return fail(io_path_error(folder, error));
    return replace_with_retry(source, target);
}

bool is_regular_file_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool nothing_at(const std::filesystem::path& path) {
    auto kind = platform::entry_kind(path);
    return !kind && (kind.error() == std::errc::no_such_file_or_directory || kind.error() == std::errc::not_a_directory);
}

}  // namespace launcher_core
