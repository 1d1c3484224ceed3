// What an open folder does the same way on every system: the names of temporary files, and
// removing a tree with the steps each back end gives (open a sub-folder without following a link,
// list it, remove by name in it).
#include "platform/open_folder.hpp"

#include "platform/fs.hpp"

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core::platform {

namespace {

// A folder being emptied: its open handle, its entries still to remove, its name in the folder
// above.
struct Emptying {
    OpenFolder folder;
    std::vector<FolderListEntry> entries;
    std::size_t next = 0;
    std::string name;
};

// The sub-folder `name` of `parent`, opened and listed, on the stack; false when it cannot be
// opened as a folder (a link or file in its place by now).
bool start_emptying(std::vector<Emptying>& stack, const OpenFolder& parent, std::string name) {
    auto opened = parent.open_folder(name);
    if (!opened) return false;
    // A listing that fails empties nothing; the folder's own removal then fails and says why.
    auto listed = opened->entries();
    stack.push_back({std::move(*opened), listed ? std::move(*listed) : std::vector<FolderListEntry>{}, 0,
                     std::move(name)});
    return true;
}

// Numbers this process's temporary files; with the process id it keeps the names of concurrent
// and successive writes apart.
std::atomic<std::uint64_t> g_temp_sequence{0};

}  // namespace

std::string temporary_file_name(std::string_view name) {
    return fmt::format(".{}.tmp.{}.{}", name, current_process_id(), g_temp_sequence.fetch_add(1));
}

std::error_code OpenFolder::remove_tree(std::string_view name) const {
    const auto info = entry_info(name);
    if (!info) return info.error();
    if (!info->is_directory) return remove_file(name);
    // A stack of its own, not recursion: a deep tree costs heap, never the thread's stack.
    std::vector<Emptying> stack;
    if (!start_emptying(stack, *this, std::string(name))) return remove_file(name);
    std::error_code last;
    while (!stack.empty()) {
        if (stack.back().next < stack.back().entries.size()) {
            const std::size_t at = stack.back().next++;
            const FolderListEntry entry = stack.back().entries[at];
            if (entry.info.is_directory && start_emptying(stack, stack.back().folder, entry.name)) continue;
            (void)stack.back().folder.remove_file(entry.name);
            continue;
        }
        const std::string emptied = std::move(stack.back().name);
        // Closed before its removal: on Windows the open handle itself would refuse it.
        stack.pop_back();
        last = (stack.empty() ? *this : stack.back().folder).remove_empty_folder(emptied);
    }
    return last;
}

}  // namespace launcher_core::platform
