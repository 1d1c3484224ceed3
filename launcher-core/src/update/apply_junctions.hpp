// The directory junctions that let a game client see its data and patch components.
#pragma once

#include "error.hpp"
#include "records/installed_state.hpp"

#include <filesystem>

namespace launcher_core {

// For each installed component (in the state's order) that the state's manifest lists with a
// launch descriptor: creates the component's folder, links "Data" in it to the folder of the
// descriptor's data component, and "Patch" in it and in the folder above it to the patch
// component's "Patch" folder (or to the patch component's own folder when it has none). A
// named component that the manifest does not list gets no junction. The first error of a join
// or a junction is returned; junctions made before it stay.
Result<void> mount_component_junctions(const std::filesystem::path& install_root, const ActiveState& active);

}  // namespace launcher_core
