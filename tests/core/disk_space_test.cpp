// The free-space check against a probe, and the system probe's choice of the folder to measure.
#include "disk_space.hpp"

#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace launcher_core {
namespace {

using launcher_test::TempDir;

// A probe that returns a preset answer and records the last path it was asked about, so tests can
// check which folder ensure_free_space measured.
class FixedProbe final : public DiskSpaceProbe {
public:
    explicit FixedProbe(Result<std::uint64_t> answer) : answer_(std::move(answer)) {}
    Result<std::uint64_t> available_space(const std::filesystem::path& path) const override {
        asked_ = path;
        return answer_;
    }
    // Mutable because available_space is const; public so the tests can read it after the call.
    mutable std::filesystem::path asked_;

private:
    Result<std::uint64_t> answer_;
};

TEST(EnsureFreeSpace, ExactlyEnoughIsEnoughAndOneByteLessIsNot) {
    const std::filesystem::path root = "/games/lv";
    struct Row {
        std::uint64_t available;
        std::uint64_t need;
        bool enough;
    };
    // Exact equality is enough, a need of zero is met even with nothing free, and the UINT64_MAX
    // rows check the comparison at the top of the 64-bit range.
    const std::vector<Row> rows = {
        {1000, 1000, true}, {1000, 1001, false}, {1000, 0, true}, {0, 0, true}, {0, 1, false},
        {UINT64_MAX, UINT64_MAX, true}, {UINT64_MAX - 1, UINT64_MAX, false},
    };
    for (const auto& row : rows) {
        const FixedProbe probe(row.available);
        const auto result = ensure_free_space(probe, root, row.need);
        EXPECT_EQ(probe.asked_, root);
        if (row.enough) {
            ASSERT_TRUE(result) << row.available << " for " << row.need;
            // On success, the result carries the available byte count, not the need.
            EXPECT_EQ(*result, row.available);
        } else {
            ASSERT_FALSE(result) << row.available << " for " << row.need;
            const auto* space = result.error().get_if<CoreError::InsufficientDiskSpace>();
            ASSERT_NE(space, nullptr);
            EXPECT_EQ(space->path, root);
            EXPECT_EQ(space->need, row.need);
            EXPECT_EQ(space->available, row.available);
        }
    }
}

TEST(EnsureFreeSpace, TheProbesErrorComesBackUnchanged) {
    // The probe fails for "/games" while the check asks about "/games/lv": the error must come
    // back with the probe's own path and errno, not be rewrapped with the root.
    const FixedProbe probe(fail(io_path_error("/games", ENOENT)));
    const auto result = ensure_free_space(probe, "/games/lv", 1);
    ASSERT_FALSE(result);
    const auto* io = result.error().get_if<CoreError::IoPath>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, "/games");
    EXPECT_EQ(io->error.value(), ENOENT);
}

TEST(FreeSpace, MeasuresTheNearestExistingAncestor) {
    TempDir dir;
    launcher_test::write_file(dir / "file", "x");
    struct Row {
        std::filesystem::path path;
        std::filesystem::path measured;
    };
    // A missing descendant climbs to the nearest existing folder, and an existing file is measured
    // as itself. A relative or empty path with no existing ancestor falls back to ".".
    const std::vector<Row> rows = {
        {dir.path(), dir.path()},
        {dir / "not" / "yet" / "installed", dir.path()},
        {dir / "file", dir / "file"},
        {"no-such-folder-7f3a/sub/dir", "."},
        {"", "."},
    };
    for (const auto& row : rows) EXPECT_EQ(nearest_existing_ancestor(row.path), row.measured) << row.path;

    // The system probe measures through that ancestor, so install folders not yet created still
    // report free space.
    const SystemDiskSpaceProbe probe;
    for (const auto& path : {dir / "not" / "yet" / "installed", std::filesystem::path("no-such-folder-7f3a/x")}) {
        const auto space = probe.available_space(path);
        ASSERT_TRUE(space) << core_error_to_string(space.error());
        EXPECT_GT(*space, 0u) << path;
    }
}

TEST(FreeSpace, ALinkThatLeadsNowhereDoesNotExist) {
    // A dangling link counts as missing, so the walk climbs past it to the temporary folder.
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    TempDir dir;
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(nearest_existing_ancestor(dir / "dangling" / "x"), dir.path());
}

}  // namespace
}  // namespace launcher_core
