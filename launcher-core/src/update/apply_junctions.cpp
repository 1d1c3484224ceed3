#include "update/apply_junctions.hpp"

#include "fs/junction.hpp"
#include "fs/safe_join.hpp"
#include "platform/file_info.hpp"
#include "platform/fs.hpp"

namespace launcher_core {
namespace {

const ComponentSpec* listed_component(const ActiveState& active, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    auto it = active.manifest.components.find(*name);
    return it == active.manifest.components.end() ? nullptr : &it->second;
}

bool is_folder_following_links(const std::filesystem::path& path) {
    const auto info = platform::file_info(path);
    return info && info->is_directory;
}

// The launch descriptor of the installed component `name` when it is listed with one.
const LaunchSpec* launch_of(const ReleaseManifest& manifest, const std::string& name) {
    auto it = manifest.components.find(name);
    if (it == manifest.components.end() || !it->second.launch) return nullptr;
    return &*it->second.launch;
}

}  // namespace

bool mounts_junctions(std::span<const std::string> installed_components, const ReleaseManifest& manifest) {
    const auto listed = [&](const std::optional<std::string>& name) {
        return name && manifest.components.contains(*name);
    };
    for (const auto& name : installed_components) {
        const auto* launch = launch_of(manifest, name);
        if (launch && (listed(launch->data_mount_component) || listed(launch->patch_mount_component))) return true;
    }
    return false;
}

Result<void> require_junction_support(const platform::FolderGuard& held_root,
                                      const std::filesystem::path& install_root) {
    const auto holds = held_root.volume_holds_junctions();
    if (!holds) return fail(io_path_error(install_root, holds.error()));
    if (!*holds) return fail(io_path_error(install_root, platform::no_junctions_error()));
    return {};
}

Result<void> mount_component_junctions(const std::filesystem::path& install_root, const ActiveState& active) {
    for (const auto& name : active.installed_components) {
        auto it = active.manifest.components.find(name);
        if (it == active.manifest.components.end() || !it->second.launch) continue;
        const auto& launch = *it->second.launch;

        auto folder = safe_join(install_root, it->second.mount_dir);
        if (!folder) return fail(std::move(folder.error()));
        if (auto error = platform::create_folders(*folder)) return fail(io_path_error(*folder, error));

        if (const auto* data = listed_component(active, launch.data_mount_component)) {
            auto data_folder = safe_join(install_root, data->mount_dir);
            if (!data_folder) return fail(std::move(data_folder.error()));
            if (auto made = ensure_junction(*folder / "Data", *data_folder); !made) return made;
        }
        if (const auto* patch = listed_component(active, launch.patch_mount_component)) {
            auto patch_folder = safe_join(install_root, patch->mount_dir);
            if (!patch_folder) return fail(std::move(patch_folder.error()));
            auto target = is_folder_following_links(*patch_folder / "Patch") ? *patch_folder / "Patch" : *patch_folder;
            if (auto made = ensure_junction(*folder / "Patch", target); !made) return made;
            if (folder->has_parent_path()) {
                if (auto made = ensure_junction(folder->parent_path() / "Patch", target); !made) return made;
            }
        }
    }
    return {};
}

}  // namespace launcher_core
