// Checks that an install root holds exactly one release: its files byte for byte, active.json
// and trust_state.json of that release, and no unfinished transaction.
#pragma once

#include "support/update_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace launcher_test {

// Which release an install holds, judged from its files, state files and journal.
enum class InstallSide { Old, New, Mixed };

// Old or New only when the files outside `state` and `staging` (junctions aside) are exactly the
// release's, active.json and trust_state.json are the release's, and no journal is left.
InstallSide install_side(const std::filesystem::path& root, const UpdatePair& update);

// A readable account of what differs from `release` (empty when nothing does).
std::string install_differences(const std::filesystem::path& root, const FakeRelease& release,
                                const launcher_core::TrustState& trust);

// The junctions that the client's launch descriptor asks for, pointing where they should.
void expect_client_junctions(const std::filesystem::path& root);

}  // namespace launcher_test
