// A full disk while staging and while applying: the old install stays as it was. On a real
// small volume when the system lets the helper mount one, and always through the move seam.
#include "update/apply.hpp"

#include "platform/fs.hpp"
#include "platform/test_hooks.hpp"
#include "support/child_process.hpp"
#include "support/install_checks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"
#include "update/apply_junctions.hpp"
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace launcher_test;

// Text looked for in every error checked below: the helper's reports from a real full volume and
// the error of an apply whose move hook returned ENOSPC must both contain it, so a failure for
// some other reason does not pass.
const std::string kNoSpace = "(os error 28)";

TEST(ApplyDiskFull, OnAFullVolumeTheOldInstallStaysIntact) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    TempDir dir;
    fs::create_directory(dir / "volume");
    auto helper = ChildProcess::start(ZOKA_APPLY_KILL_HELPER, {"disk-full", (dir / "volume").string()});
    std::map<std::string, std::string> outcome;
    // The helper prints one "key: value" line per finding and ends with an empty line; each line
    // is split at its first ": " into the map, except "unavailable", which the helper sends,
    // before exiting with 0, when it cannot mount a small volume.
    for (auto line = helper.read_line(); !line.empty(); line = helper.read_line()) {
        if (line == "unavailable") {
            ASSERT_EQ(helper.wait(), 0);
            GTEST_SKIP() << "no small volume can be mounted here; the move seam cases below still run";
        }
        auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        outcome[line.substr(0, colon)] = line.substr(colon + 2);
    }
    ASSERT_EQ(helper.wait(), 0);

    // The map's operator[] gives an empty string for a key the helper never sent, so a missing
    // report fails these checks. Staging, the journal write and the commit must each fail for lack
    // of room and leave the old install; staging must then succeed with room, and recovery after
    // the failed commit must succeed.
    EXPECT_NE(outcome["staging"].find(kNoSpace), std::string::npos) << outcome["staging"];
    EXPECT_EQ(outcome["staging old intact"], "yes");
    EXPECT_EQ(outcome["staging with room"], "ok");
    EXPECT_NE(outcome["journal"].find(kNoSpace), std::string::npos) << outcome["journal"];
    EXPECT_EQ(outcome["journal old intact"], "yes");
    EXPECT_TRUE(outcome["commit"].starts_with("apply failed")) << outcome["commit"];
    EXPECT_NE(outcome["commit"].find(kNoSpace), std::string::npos) << outcome["commit"];
    EXPECT_EQ(outcome["commit old intact"], "yes");
    EXPECT_EQ(outcome["commit recovery"], "ok");
}

// The journal and the commit marker are both moves onto transaction.json, so the first such move
// is the journal and the second is the marker; d1.pak stands for an ordinary file op.
TEST(ApplyDiskFull, NoSpaceForAMoveOrTheCommitMarkerRollsBack) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::JunctionCreation);
    const auto update = small_update();
    struct Case {
        std::string name;
        std::function<bool(const fs::path& target)> refused;
        int nth = 1;  // the move refused is the nth that matches
    };
    const std::vector<Case> cases = {
        {"the journal", [](const fs::path& t) { return t.filename() == "transaction.json"; }},
        {"an op", [](const fs::path& t) { return t.filename() == "d1.pak"; }},
        {"the commit marker", [](const fs::path& t) { return t.filename() == "transaction.json"; }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        install_release(dir.path(), update.old_release, update.old_trust);
        ASSERT_TRUE(mount_component_junctions(dir.path(), fake_active_state(update.old_release)));
        auto plan = plan_update(dir.path(), update.old_release, update.new_release);
        stage_plan(dir.path(), "txn-full", plan, update.new_release);
        // A failure value only so that the result can be declared outside the hook's block; the
        // apply below always overwrites it.
        Result<ActiveState> applied = fail(CoreError::NoMirrors{});
        {
            // The disk is full once; the rollback's moves need no room.
            int matches = 0;
            // Only moves whose target matches the case are counted, and only the nth of them gets
            // ENOSPC. With nth 2, the journal move passes and the marker move fails. Every later
            // match, such as the rollback's own moves, succeeds.
            platform::ScopedMoveHook full([&](const fs::path&, const fs::path& target) {
                if (!c.refused(target) || ++matches != c.nth) return std::error_code();
                return launcher_test::os_error(ENOSPC);
            });
            // The apply runs inside the block, so the hook ends with the block and touches no move
            // after it.
            applied = apply_transaction(dir.path(), "txn-full", plan, update.new_trust,
                                        fake_active_state(update.old_release), {}, {});
        }
        ASSERT_FALSE(applied);
        EXPECT_NE(core_error_to_string(applied.error()).find(kNoSpace), std::string::npos)
            << core_error_to_string(applied.error());
        // An empty difference list means the files and trust state are exactly those of the old
        // release.
        EXPECT_EQ(install_differences(dir.path(), update.old_release, update.old_trust), "");
    }
}

}  // namespace
}  // namespace launcher_core
