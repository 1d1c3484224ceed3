/*
 * Compares an install root on disk with a fake release. It checks the snapshot of files against
 * the release's expected files, ignoring entries that begin with "-> ". It also compares the
 * parsed active and trust records with the expected ones and checks that no transaction journal is
 * left. `install_side` runs this comparison for the old side of an update, then the new.
 * `expect_client_junctions` checks that each client link resolves to the same place as its
 * intended target.
 */
#include "support/install_checks.hpp"

#include "fs/whole_file.hpp"
#include "support/temp_dir.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

namespace launcher_test {

namespace fs = std::filesystem;
using namespace launcher_core;

namespace {

template <typename Record>
std::optional<Record> read_record(const fs::path& path) {
    // An unreadable file, one over the size limit, or JSON that `from_json` rejects all give
    // nullopt, which then compares unequal to the expected record and is reported.
    auto text = read_whole_file(path, launcher_test::kTestFileMaxBytes);
    if (!text) return std::nullopt;
    auto record = Record::from_json(*text);
    if (!record) return std::nullopt;
    return *record;
}

}  // namespace

std::string install_differences(const fs::path& root, const FakeRelease& release, const TrustState& trust) {
    std::string report;
    auto files = snapshot_install(root);
    // Entries whose text begins with "-> " are dropped first, so they count as neither missing nor
    // extra.
    std::erase_if(files, [](const auto& entry) { return entry.second.starts_with("-> "); });
    const auto expected = release_files(release);
    for (const auto& [rel, content] : expected) {
        auto it = files.find(rel);
        if (it == files.end()) {
            report += fmt::format("missing {}\n", rel);
        } else if (it->second != content) {
            report += fmt::format("other content {}\n", rel);
        }
    }
    // A second pass catches files on disk that the release does not have.
    for (const auto& [rel, content] : files) {
        if (!expected.contains(rel)) report += fmt::format("extra {}\n", rel);
    }
    if (read_record<ActiveState>(active_state_path(root)) != fake_active_state(release)) report += "other active.json\n";
    if (read_record<TrustState>(trust_state_path(root)) != trust) report += "other trust_state.json\n";
    if (fs::exists(transaction_journal_path(root))) report += "journal left\n";
    return report;
}

InstallSide install_side(const fs::path& root, const UpdatePair& update) {
    // Old is tried first, so an install matching both releases is reported Old.
    if (install_differences(root, update.old_release, update.old_trust).empty()) return InstallSide::Old;
    if (install_differences(root, update.new_release, update.new_trust).empty()) return InstallSide::New;
    return InstallSide::Mixed;
}

void expect_client_junctions(const fs::path& root) {
    auto final_of = [](const fs::path& p) {
        std::error_code error;
        auto resolved = fs::canonical(p, error);
        // A path that cannot be resolved gives an empty path rather than an exception, so the
        // check fails as an expectation instead of aborting.
        return error ? fs::path() : resolved;
    };
    EXPECT_TRUE(fs::is_symlink(root / "game/client/Data"));
    EXPECT_EQ(final_of(root / "game/client/Data"), final_of(root / "game/data"));
    EXPECT_TRUE(fs::is_symlink(root / "game/client/Patch"));
    EXPECT_EQ(final_of(root / "game/client/Patch"), final_of(root / "game/patch/Patch"));
    EXPECT_TRUE(fs::is_symlink(root / "game/Patch"));
    EXPECT_EQ(final_of(root / "game/Patch"), final_of(root / "game/patch/Patch"));
}

}  // namespace launcher_test
