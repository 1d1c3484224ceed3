#include "update/apply_files.hpp"

#include "fs/whole_file.hpp"
#include "platform/fs.hpp"

namespace launcher_core {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

Result<void> move_durably(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto folder = target.parent_path();
    if (auto error = platform::create_folders_durably(folder)) return fail(io_path_error(folder, error));
    return replace_with_retry(source, target);
}

Result<void> PendingFolders::move(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto folder = target.parent_path();
    if (auto error = platform::create_folders_durably(folder)) return fail(io_path_error(folder, error));
    if (auto moved = replace_with_retry(source, target, platform::MoveDurability::EntriesSyncedByCaller); !moved) {
        return moved;
    }
    folders_.insert(folder_of(source));
    folders_.insert(folder_of(target));
    return {};
}

Result<void> PendingFolders::sync(const std::filesystem::path& folder) {
    if (auto error = platform::sync_folder(folder)) return fail(io_path_error(folder, error));
    folders_.erase(folder);
    return {};
}

Result<void> PendingFolders::sync_all() {
    while (!folders_.empty()) {
        if (auto synced = sync(*folders_.begin()); !synced) return synced;
    }
    return {};
}

namespace {

// What stands at `path`, read without following a link; none when nothing does.
Result<std::optional<platform::EntryKind>> entry_at(const std::filesystem::path& path) {
    auto kind = platform::entry_kind(path);
    if (kind) return std::optional(*kind);
    const auto& error = kind.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return std::optional<platform::EntryKind>();
    }
    return fail(io_path_error(path, error));
}

}  // namespace

Result<bool> is_regular_file_at(const std::filesystem::path& path) {
    auto entry = entry_at(path);
    if (!entry) return fail(std::move(entry.error()));
    return *entry == platform::EntryKind::File;
}

Result<bool> nothing_at(const std::filesystem::path& path) {
    auto entry = entry_at(path);
    if (!entry) return fail(std::move(entry.error()));
    return !entry->has_value();
}

}  // namespace launcher_core
