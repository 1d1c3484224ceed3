// What an open folder does the same way on every system: the names of temporary files, and
// removing a tree with the steps each back end gives (open a sub-folder without following a link,
// list it, remove by name in it).
#include "platform/open_folder.hpp"

#include "platform/fs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core::platform {

namespace {

// A folder being emptied: its open handle (none while deeper folders hold the handles), its
// entries still to remove, its name in the folder above.
struct Emptying {
    std::optional<OpenFolder> folder;
    std::vector<FolderListEntry> entries;
    std::size_t next = 0;
    std::string name;
};

// The walk of one tree removal: the folders from the removed entry down to the one being
// emptied. Held open: the deepest `kFoldersHeldByRemoval` of them, and every
// `kFoldersHeldByRemoval`-th from the entry on, from which the walk opens the others again.
class TreeRemoval {
public:
    TreeRemoval(const OpenFolder& start, std::size_t max_depth) : start_(start), max_depth_(max_depth) {}

    // The sub-folder `name` of the deepest folder (of the start when none), opened and listed as
    // the next level; false when it cannot be opened as a folder (a link or file in its place by
    // now).
    bool enter(std::string name) {
        auto opened = deepest().open_folder(name);
        if (!opened) return false;
        // A listing that fails empties nothing; the folder's own removal then fails and says why.
        auto listed = opened->entries();
        levels_.push_back({std::move(*opened), listed ? std::move(*listed) : std::vector<FolderListEntry>{}, 0,
                           std::move(name)});
        if (levels_.size() > kFoldersHeldByRemoval) let_go(levels_.size() - 1 - kFoldersHeldByRemoval);
        return true;
    }

    // Empties and removes every level entered; the error of the last removal.
    std::error_code run() {
        std::error_code last;
        while (!levels_.empty()) {
            Emptying& level = levels_.back();
            if (level.next < level.entries.size()) {
                const FolderListEntry entry = level.entries[level.next++];
                if (entry.info.is_directory) {
                    // Past the bound a folder stays as it is, with all it holds.
                    if (levels_.size() > max_depth_) continue;
                    if (enter(entry.name)) continue;
                }
                (void)level.folder->remove_file(entry.name);
                continue;
            }
            const std::string emptied = std::move(level.name);
            // Closed before its removal: on Windows the open handle itself would refuse it.
            levels_.pop_back();
            if (reopen()) last = deepest().remove_empty_folder(emptied);
        }
        return last;
    }

private:
    const OpenFolder& deepest() const { return levels_.empty() ? start_ : *levels_.back().folder; }

    // Closes the folder of `level` unless it is one the walk keeps to open the others from.
    void let_go(std::size_t level) {
        if (level % kFoldersHeldByRemoval != 0) levels_[level].folder.reset();
    }

    // Once the walk climbs back to the folders it closed on the way down, opens them again by
    // their names from the nearest one held above them. False when a name no longer leads to a
    // folder (a link or file put there meanwhile): the walk goes on from the level above it,
    // nothing more is removed in or below it, and its own removal in the level above says what
    // stands there.
    bool reopen() {
        if (levels_.empty() || levels_.back().folder) return true;
        std::size_t held = levels_.size() - 1;
        while (held > 0 && !levels_[held - 1].folder) --held;
        for (std::size_t i = held; i < levels_.size(); ++i) {
            const OpenFolder& above = i == 0 ? start_ : *levels_[i - 1].folder;
            auto opened = above.open_folder(levels_[i].name);
            if (!opened) {
                levels_.resize(i + 1);
                levels_.back().entries.clear();
                return false;
            }
            levels_[i].folder = std::move(*opened);
        }
        return true;
    }

    const OpenFolder& start_;
    const std::size_t max_depth_;
    std::vector<Emptying> levels_;
};

// Numbers this process's temporary files; with the process id it keeps the names of concurrent
// and successive writes apart.
std::atomic<std::uint64_t> g_temp_sequence{0};

}  // namespace

std::string temporary_file_name(std::string_view name) {
    return fmt::format(".{}.tmp.{}.{}", name, current_process_id(), g_temp_sequence.fetch_add(1));
}

std::error_code OpenFolder::remove_tree(std::string_view name, std::size_t max_depth) const {
    const auto info = entry_info(name);
    if (!info) return info.error();
    if (!info->is_directory) return remove_file(name);
    // A walk of its own, not recursion: a deep tree costs heap, never the thread's stack.
    TreeRemoval removal(*this, max_depth);
    if (!removal.enter(std::string(name))) return remove_file(name);
    return removal.run();
}

}  // namespace launcher_core::platform
