/*
 * Builds the two-release update that the kill tests interrupt, deterministically. content_of and
 * components_of derive every file from its component name, release and index alone, so separate
 * processes build identical releases and plans. kill_scenario builds the update once into a
 * function-local static. prepare_kill_scenario brings a root to the moment just before the apply
 * and throws on any failed step.
 */
#include "support/apply_kill_scenario.hpp"

#include "update/apply_junctions.hpp"
#include "update/assemble.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace launcher_test {

using namespace launcher_core;

namespace {

// Bytes that differ from file to file and from release to release.
std::string content_of(const std::string& name, int release, int index) {
    // The seed mixes index and release with unsigned 32-bit wraparound, so the same inputs always
    // give the same bytes.
    std::uint32_t x = static_cast<std::uint32_t>(index * 2654435761u + static_cast<std::uint32_t>(release) * 40503u + 7u);
    // Size runs from 100 to 2999 bytes, since x % 2900 ranges over 0 to 2899.
    std::size_t size = 100 + (x % 2900);
    std::string text = fmt::format("{} release {} #{}\n", name, release, index);
    while (text.size() < size) {
        // Each step advances x, and the top byte modulo 26 picks a lowercase letter.
        x = x * 1664525u + 1013904223u;
        text.push_back(static_cast<char>('a' + (x >> 24) % 26));
    }
    return text;
}

// A file i of a component is kept as it is, rewritten, or dropped by the next release, and the
// next release adds files of its own.
std::vector<ReleaseComponent> components_of(int release) {
    struct Shape {
        const char* name;
        const char* mount;
        const char* folder;
        int files;
    };
    const Shape shapes[] = {{"client", "game/client", "lib", 120}, {"data", "game/data", "pak", 120},
                            {"patch", "game/patch", "Patch", 60}};
    std::vector<ReleaseComponent> components;
    for (const auto& shape : shapes) {
        ReleaseComponent component{shape.name, shape.mount, {}, std::nullopt};
        for (int i = 0; i < shape.files; ++i) {
            // Dropping is checked first. For example, i = 12 is dropped from release 2 even though
            // it would also be rewritten, i = 3 is rewritten, and i = 1 stays identical.
            bool dropped = i % 10 == 2;
            bool rewritten = i % 3 == 0;
            if (release == 2 && dropped) continue;
            // Unchanged files use version 1 content in both releases, so their bytes match exactly
            // across the update.
            int version = (release == 2 && rewritten) ? 2 : 1;
            component.files.push_back({fmt::format("{}/f{:03}.bin", shape.folder, i), content_of(shape.name, version, i)});
        }
        if (release == 2) {
            // New files use content version 3, so they differ from both releases: 15 for client
            // and data, and 7 for patch (60 / 8).
            for (int i = 0; i < shape.files / 8; ++i) {
                component.files.push_back({fmt::format("{}/new/n{:03}.bin", shape.folder, i), content_of(shape.name, 3, i)});
            }
        }
        components.push_back(std::move(component));
    }
    // components[0] is the client, because shapes lists it first.
    auto& client = components[0];
    // The exe's content depends on the release, so it is always rewritten by the update.
    client.files.push_back({"bin/client.exe", content_of("exe", release, 0), true});
    client.launch = LaunchSpec{"bin/client.exe", {}, "data", "patch", {}, {}};
    return components;
}

KillScenario make_scenario() {
    return KillScenario{{make_fake_release("live", 1, components_of(1)), make_fake_release("live", 2, components_of(2)),
                         make_trust_state(1), make_trust_state(2)},
                        "txn-kill-test"};
}

}  // namespace

const KillScenario& kill_scenario() {
    // The static is initialised once, and C++ guarantees that initialisation runs only once even
    // if several threads call this together.
    static const KillScenario scenario = make_scenario();
    return scenario;
}

UpdatePlan kill_scenario_plan(const std::filesystem::path& root) {
    const auto& s = kill_scenario().update;
    return plan_update(root, s.old_release, s.new_release);
}

void prepare_kill_scenario(const std::filesystem::path& root) {
    const auto& s = kill_scenario().update;
    install_release(root, s.old_release, s.old_trust);
    if (auto mounted = mount_component_junctions(root, fake_active_state(s.old_release)); !mounted) {
        throw std::runtime_error(core_error_to_string(mounted.error()));
    }
    fill_chunk_store(root, s.new_release);
    auto staging = txn_staging_dir(root, kill_scenario().txn_id);
    if (!staging) throw std::runtime_error(core_error_to_string(staging.error()));
    // The plan is recomputed from the prepared root, so it matches what kill_scenario_plan gives
    // the helper process.
    if (auto staged = assemble_staged_files(root, kill_scenario_plan(root), *staging, {}); !staged) {
        throw std::runtime_error(core_error_to_string(staged.error()));
    }
}

}  // namespace launcher_test
