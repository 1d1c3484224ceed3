#include "update/apply_finish.hpp"

#include "fs.hpp"
#include "update/apply_files.hpp"
#include "update/layout.hpp"
#include "update/verified_files.hpp"

#include <map>

namespace launcher_core {
namespace {

// An op's path is already "mount_dir/path"; its cache key is that text with 'A'-'Z' lowered.
std::string cache_key_of(std::string_view rel_path) {
    std::string key(rel_path);
    for (char& b : key) {
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    }
    return key;
}

}  // namespace

Result<void> update_verified_files_after_apply(const std::filesystem::path& install_root, const ActiveState& active,
                                               const VerifiedFileRecord* base, std::span<const ApplyOp> ops) {
    VerifiedFileRecord cache = base ? *base : load_verified_files(install_root);

    std::map<std::string, const FileEntry*> release_files;
    for (const auto& name : active.installed_components) {
        auto it = active.manifest.components.find(name);
        if (it == active.manifest.components.end()) continue;
        for (const auto& entry : it->second.files) {
            release_files[verified_files_key(it->second.mount_dir, entry.path)] = &entry;
        }
    }

    for (const auto& op : ops) {
        auto key = cache_key_of(op.rel_path);
        if (op.is_delete) {
            cache.files.erase(key);
            continue;
        }
        auto found = release_files.find(key);
        if (found == release_files.end()) continue;
        auto target = safe_join(install_root, op.rel_path);
        if (!target) continue;
        const FileEntry& entry = *found->second;
        if (auto fresh = verified_entry_for(*target, entry.size, entry.blake3, entry.sha256)) {
            cache.files[key] = std::move(*fresh);
        }
    }
    return save_verified_files(install_root, cache);
}

void cleanup_after_commit(const std::filesystem::path& install_root, const std::filesystem::path& journal_path,
                          const std::filesystem::path& backup_dir, const std::filesystem::path& staging_dir) {
    remove_tree_quietly(backup_dir);
    remove_tree_quietly(staging_dir);
    remove_tree_quietly(chunk_store_dir(install_root));
    std::error_code ignored;
    std::filesystem::remove(download_journal_path(install_root), ignored);
    std::filesystem::remove(journal_path, ignored);
}

}  // namespace launcher_core
