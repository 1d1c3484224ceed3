// The launcher's own folders of an install root, held for the length of a run so that a folder
// swapped for a link or junction meanwhile cannot send a write, move or deletion out of the root.
//
// While a `FolderGuard` is alive, every writing call of the file layer (`NewFile`, `OutputFile`,
// `replace_file`, `create_folders*`, `remove_file`, `remove_empty_folder`, `FileFolder`) on a
// path below one of the guarded top folders of the root reaches it without following any link
// on the way, the last component included. A link met there fails the call with
// `folder_link_error()` and nothing is touched.
//
// On Linux the root stays open and each such call resolves its folder from it with the kernel
// refusing every link (`openat2` with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), then acts on the
// entry through that folder's descriptor: a swap after the check changes nothing it does. On
// Windows each folder on the way is opened once, checked not to be a reparse point through the
// open handle, and kept open without delete sharing for the rest of the run, so that nobody can
// rename or delete it; files are opened without following a reparse point.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

namespace launcher_core::platform {

// The error a guarded call reports when a folder on its way, or the entry itself, is a link or
// other reparse point, or leads out of the root.
std::error_code folder_link_error();
bool is_folder_link_error(const std::error_code& error);

class FolderGuard {
public:
    // Holds `folders` (single names directly below `root`, e.g. "state") of `root`. The root must
    // exist; folders that do not exist yet are held once a guarded call creates or uses them.
    // Several guards of one root may be alive at once (a run and a recovery on another thread).
    static std::expected<FolderGuard, std::error_code> hold(const std::filesystem::path& root,
                                                            std::span<const std::string_view> folders);

    FolderGuard(FolderGuard&&) noexcept;
    FolderGuard& operator=(FolderGuard&&) noexcept;
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard();

    struct Root;

private:
    explicit FolderGuard(std::shared_ptr<Root> root) : root_(std::move(root)) {}
    std::shared_ptr<Root> root_;
};

}  // namespace launcher_core::platform
