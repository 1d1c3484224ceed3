// Releases made of file contents for the tests of assembly, apply and recovery: the manifest a
// verified release would carry (files cut into uncompressed chunks), an install of it with its
// state files, its chunk store, a plan from one release to the next, staged files, and a
// snapshot of what an install holds.
//
// Failures throw std::runtime_error, so that the same fixtures serve the tests and the kill-test
// helper program.
#pragma once

#include "records/installed_state.hpp"
#include "records/release_manifest.hpp"
#include "records/signed_metadata.hpp"
#include "update/plan.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher_test {

struct ReleaseFile {
    std::string path;
    std::string content;
    bool executable = false;
};

struct ReleaseComponent {
    std::string name;
    std::string mount_dir;
    std::vector<ReleaseFile> files;
    std::optional<launcher_core::LaunchSpec> launch;
};

struct FakeRelease {
    launcher_core::ReleaseManifest manifest;
    std::map<std::string, std::string> contents;  // by rel_path (mount_dir "/" path)
};

// Files are cut into chunks of `chunk_size` bytes (the last one shorter), stored uncompressed.
FakeRelease make_fake_release(const std::string& channel, std::uint64_t version, const std::vector<ReleaseComponent>& components,
                         std::uint32_t chunk_size = 1024);

// Every component of the release installed.
launcher_core::ActiveState fake_active_state(const FakeRelease& release);

// A trust state whose root carries `version`; enough to tell two of them apart.
launcher_core::TrustState make_trust_state(std::uint64_t version);

// Writes every file of the release under `root`, and active.json and trust_state.json.
void install_release(const std::filesystem::path& root, const FakeRelease& release,
                     const launcher_core::TrustState& trust);

// Writes every chunk of the release into the chunk store staging/chunks.
void fill_chunk_store(const std::filesystem::path& root, const FakeRelease& release);

// The plan from `installed` (none: nothing installed) to `next` for all of next's components:
// files whose content differs or that are missing are written (`existed` from the disk), files
// only `installed` has are deleted.
launcher_core::UpdatePlan plan_update(const std::filesystem::path& root, const std::optional<FakeRelease>& installed,
                                      const FakeRelease& next);

// Writes the plan's files straight into staging/<txn>/files, as a finished assembly leaves them.
void stage_plan(const std::filesystem::path& root, const std::string& txn_id, const launcher_core::UpdatePlan& plan,
                const FakeRelease& next);

// What the install holds outside `state` and `staging`: the bytes of each regular file, and
// "-> target" for each junction, by '/'-separated path. Folders are not listed.
std::map<std::string, std::string> snapshot_install(const std::filesystem::path& root);

// The files `snapshot_install` shows for a release installed on its own, junctions not counted.
std::map<std::string, std::string> release_files(const FakeRelease& release);

// The named entries of a snapshot that are junctions.
std::map<std::string, std::string> junctions_of(const std::map<std::string, std::string>& snapshot);

// A small update of three components: the client (launch descriptor mounting the other two)
// gets a new executable, a rewritten and a new library and keeps one; the data component gets a
// rewritten and a new pack and loses one; the patch component is unchanged. Chunks of 16 bytes.
struct UpdatePair {
    FakeRelease old_release;
    FakeRelease new_release;
    launcher_core::TrustState old_trust;
    launcher_core::TrustState new_trust;
};
UpdatePair small_update();

}  // namespace launcher_test
