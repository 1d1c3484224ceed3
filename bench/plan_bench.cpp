// Planning over a large installed tree.
//
//   plan_bench generate <root> <small> <large> <large_bytes>
//       writes <small> files of 1-4 KiB under <root>/g/s and <large> files of <large_bytes>
//       under <root>/g/l (pseudo-random bytes), and state/active.json describing them as the
//       installed release (component "game", mount folder "g"; entries without chunk lists)
//   plan_bench plan <root> prime|warm|full
//       plans the installed release against the tree: "prime" without a cache and saves the
//       cache it builds, "warm" with that cache, "full" as a repair (every file hashed);
//       prints "<seconds> <files_hashed> <has_work> <peak_rss_kib> <cpu_seconds>", the last the
//       processor time of the plan on all threads (steadier than the wall time on a busy machine)
// bench/plan.sh runs these and compares the full check with openssl over the same files.
#include "crypto.hpp"
#include "fs/whole_file.hpp"
#include "update/layout.hpp"
#include "update/plan.hpp"
#include "update/recover_and_load.hpp"
#include "update/verified_files.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace launcher_core;

std::string pseudo_random(std::uint64_t seed, std::size_t size) {
    std::string out(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        for (int b = 0; b < 8; ++b) out[i + b] = static_cast<char>(state >> (8 * b));
    }
    for (; i < size; ++i) out[i] = static_cast<char>(i * 31 + seed);
    return out;
}

// User and system time of the whole process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int fail_with(const CoreError& error) {
    std::fprintf(stderr, "%s\n", core_error_to_string(error).c_str());
    return 1;
}

int generate(const std::filesystem::path& root, std::size_t small, std::size_t large, std::size_t large_bytes) {
    ReleaseManifest manifest;
    manifest.schema_version = 1;
    manifest.channel = "live";
    manifest.version = 1;
    manifest.display_version = "1.0.1";
    manifest.chunk_params = {4096, 16384, 65535};
    ComponentSpec component;
    component.mount_dir = "g";
    // Plain writes: syncing 100,000 files one by one would take longer than the benchmark.
    std::filesystem::create_directories(root / "g" / "s");
    std::filesystem::create_directories(root / "g" / "l");
    auto add = [&](const std::string& path, const std::string& bytes) -> bool {
        std::ofstream out(root / "g" / path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", (root / "g" / path).c_str());
            return false;
        }
        component.files.push_back(FileEntry{path, bytes.size(), sha256_hex(bytes), blake3_hex(bytes), false, {}});
        return true;
    };
    for (std::size_t i = 0; i < small; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s/%06zu", i);
        if (!add(name, pseudo_random(i, 1024 + (i * 7919) % 3072))) return 1;
    }
    for (std::size_t i = 0; i < large; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "l/%04zu", i);
        if (!add(name, pseudo_random(1000000 + i, large_bytes))) return 1;
    }
    manifest.components["game"] = std::move(component);
    const ActiveState state{"live", 1, "1.0.1", {"game"}, manifest};
    const auto text = state.to_pretty_json();
    if (!text) return fail_with(text.error());
    if (auto written = write_file_atomic(active_state_path(root), *text); !written) return fail_with(written.error());
    return 0;
}

int plan(const std::filesystem::path& root, const std::string& mode) {
    auto text = read_whole_file(active_state_path(root), kActiveStateMaxBytes);
    if (!text) return fail_with(text.error());
    auto installed = ActiveState::from_json(*text);
    *text = std::string();  // the updater keeps the parsed state, not the file's text
    if (!installed) return fail_with(installed.error());
    const ReleaseManifest release = installed->manifest;
    const std::vector<std::string> components{"game"};
    const std::optional<ActiveState> state = std::move(*installed);

    const double cpu_start = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto result = build_update_plan(root, state, release, components, mode == "full", 0, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_start;
    if (!result) return fail_with(result.error());
    if (mode == "prime") {
        if (auto saved = save_verified_files(root, result->verified_files); !saved) return fail_with(saved.error());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %llu %d %ld %.4f\n", seconds, static_cast<unsigned long long>(result->files_hashed),
                result->has_work() ? 1 : 0, usage.ru_maxrss, cpu);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "generate") {
        return generate(args[1], std::stoul(args[2]), std::stoul(args[3]), std::stoul(args[4]));
    }
    if (args.size() == 3 && args[0] == "plan") return plan(args[1], args[2]);
    std::fprintf(stderr, "usage: plan_bench generate <root> <small> <large> <large_bytes> | plan <root> prime|warm|full\n");
    return 2;
}
