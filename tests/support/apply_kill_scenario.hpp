// The update that the kill tests interrupt: an installed release of three components (a client
// whose launch descriptor mounts the other two through junctions), and a next release that
// rewrites, adds and drops files in each. Deterministic, so that the test and the helper
// program it kills build the same plan.
#pragma once

#include "support/update_fixture.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace launcher_test {

struct KillScenario {
    UpdatePair update;
    std::string txn_id;
};

const KillScenario& kill_scenario();

// Installs the old release with its junctions, fills the chunk store with the new release's
// chunks and assembles the new files into the transaction's staging folder: the moment just
// before the apply.
void prepare_kill_scenario(const std::filesystem::path& root);

// The plan of the scenario for a root prepared as above.
launcher_core::UpdatePlan kill_scenario_plan(const std::filesystem::path& root);

}  // namespace launcher_test
