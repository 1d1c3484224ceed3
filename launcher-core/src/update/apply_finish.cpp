#include "update/apply_finish.hpp"

#include "fs/junction.hpp"
#include "fs/safe_join.hpp"
#include "platform/fs.hpp"
#include "runtime/threads.hpp"
#include "update/apply_files.hpp"
#include "update/layout.hpp"
#include "update/verified_files.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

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

// Threads that remove the chunk store's files.
constexpr std::size_t kRemovalThreads = 8;

// Removes a folder with everything below it, ignoring failures, its own files first on several
// threads: a fresh install leaves tens of thousands of chunk files, and most of the cost of
// removing one (giving its disk blocks back) is paid outside the folder's lock, so removals
// overlap well; one after the other they can take a minute on a busy disk. The files are listed
// and deleted through the open folder: the listing already tells files from links and
// sub-folders, and each deletion looks up one name instead of the whole path.
void remove_folder_quietly_in_parallel(const std::filesystem::path& folder) {
    if (auto opened = platform::FileFolder::open(folder)) {
        const platform::FileFolder& files_folder = *opened;
        // Sub-folders, and links followed nowhere, are left to the removal of the tree.
        auto names = files_folder.file_names();
        if (names) {
            const std::vector<std::filesystem::path>& files = *names;
            std::atomic<std::size_t> next{0};
            auto work = [&] {
                for (std::size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1)) {
                    (void)files_folder.remove_file(files[i]);
                }
            };
            run_with_helpers(std::min(kRemovalThreads, files.size() / 256), work);
        }
    }
    remove_tree_quietly(folder);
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
    remove_folder_quietly_in_parallel(chunk_store_dir(install_root));
    (void)platform::remove_file(download_journal_path(install_root));
    (void)platform::remove_file(journal_path);
}

}  // namespace launcher_core
