// The directory junctions that let a game client see its data and patch components.
#pragma once

#include "error.hpp"
#include "platform/folder_guard.hpp"
#include "records/installed_state.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace launcher_core {

// For each installed component (in the state's order) that the state's manifest lists with a
// launch descriptor: creates the component's folder, links "Data" in it to the folder of the
// descriptor's data component, and "Patch" in it and in the folder above it to the patch
// component's "Patch" folder (or to the patch component's own folder when it has none). A
// named component that the manifest does not list gets no junction. The first error of a join
// or a junction is returned; junctions made before it stay.
Result<void> mount_component_junctions(const std::filesystem::path& install_root, const ActiveState& active);

// Whether `mount_component_junctions` makes any junction for a state that has these installed
// components (names `manifest` does not list count for nothing).
bool mounts_junctions(std::span<const std::string> installed_components, const ReleaseManifest& manifest);

// Fails unless the volume of the held install root can hold junctions
// (`platform::FolderGuard::volume_holds_junctions`): `CoreError::IoPath` on the install root,
// with `platform::no_junctions_error()` for a drive that cannot, or the query's own error.
Result<void> require_junction_support(const platform::FolderGuard& held_root,
                                      const std::filesystem::path& install_root);

}  // namespace launcher_core
