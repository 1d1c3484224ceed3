// The installed-release file `active.json` for the start-up benchmark (bench/first-frame.sh):
//   active_state_bench write <install_root> <files>   writes state/active.json with that many files
//   active_state_bench read <install_root> [runs]     reads it as the launcher does at start and
//                                                     prints the median milliseconds of the runs
#include "fs/whole_file.hpp"
#include "json/record.hpp"
#include "records/installed_state.hpp"
#include "update/layout.hpp"
#include "update/recover_and_load.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace launcher_core;

// Produces 64 lowercase hex digits from a seed with a 64-bit linear congruential step. The state
// is advanced once before the loop and again at digits 0, 16, 32 and 48. Each state then gives 16
// digits, read four bits at a time from its low end. The same seed always gives the same string,
// so two writes with the same count produce identical files.
std::string hex_of(std::uint64_t seed) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(64, '0');
    std::uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 16 == 0) state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out[i] = kDigits[(state >> ((i % 16) * 4)) & 15];
    }
    return out;
}

// Spreads the files round-robin over the three components. For example, file 4 goes to "data" (4 %
// 3 == 1) under pack_0000. Each file has a single chunk, and its three hex strings come from seeds
// 3i, 3i+1 and 3i+2, so no two strings within a file share a seed. With zero files the components
// map stays empty.
ActiveState make_state(std::size_t files) {
    ActiveState state;
    state.channel = "live";
    state.release_version = 7;
    state.display_version = "2024.7";
    state.installed_components = {"client", "data", "shared-config"};
    ReleaseManifest& manifest = state.manifest;
    manifest.schema_version = 1;
    manifest.channel = "live";
    manifest.version = 7;
    manifest.display_version = "2024.7";
    manifest.issued_utc = UtcTime::from_unix(1714564800, 0);
    manifest.expires_utc = UtcTime::from_unix(1717243200, 0);
    manifest.chunk_params = ChunkParams{16384, 65536, 262144};
    static constexpr const char* kComponents[] = {"client", "data", "shared-config"};
    for (std::size_t i = 0; i < files; ++i) {
        ComponentSpec& component = manifest.components[kComponents[i % 3]];
        component.mount_dir = kComponents[i % 3];
        char path[64];
        // i / 100 puts a hundred files in each pack folder. snprintf truncates rather than writing
        // past the 64-byte buffer if the numbers grow wider than their padding.
        std::snprintf(path, sizeof path, "data/pack_%04zu/asset_%06zu.pak", i / 100, i);
        component.files.push_back(FileEntry{path, 98304, hex_of(3 * i), hex_of(3 * i + 1), false,
                                            {ChunkRef{hex_of(3 * i + 2), 98304, 40000, ChunkCompression::zstd, 0}}});
    }
    return state;
}

// Exit code 2 marks a bad command line, apart from the 1 returned when a read or write fails.
int usage() {
    std::fputs("usage: active_state_bench write <install_root> <files> | read <install_root> [runs]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    const std::filesystem::path root = argv[2];
    if (mode == "write" && argc == 4) {
        // strtoull yields 0 for text that is not a number, which writes a manifest with no files.
        const auto text = json::to_pretty_json(make_state(std::strtoull(argv[3], nullptr, 10)));
        if (auto written = write_file_atomic(active_state_path(root), text); !written) {
            std::fprintf(stderr, "%s\n", core_error_to_string(written.error()).c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "read") {
        // atoi gives 0 for bad text, and std::max(runs, 1) below still makes one run. This keeps
        // ms from being empty when it is indexed for the median.
        const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
        std::vector<double> ms;
        for (int i = 0; i < std::max(runs, 1); ++i) {
            const auto start = std::chrono::steady_clock::now();
            // The timed span covers both reading the file (bounded by kActiveStateMaxBytes) and
            // parsing it. A read error is wrapped as a Result<ActiveState> so that one check
            // handles both failures.
            auto text = read_whole_file(active_state_path(root), kActiveStateMaxBytes);
            auto state = text ? ActiveState::from_json(*text) : Result<ActiveState>(fail(text.error()));
            const auto end = std::chrono::steady_clock::now();
            if (!state) {
                std::fprintf(stderr, "%s\n", core_error_to_string(state.error()).c_str());
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        // After sorting, ms[size / 2] is the median for an odd count. For an even count it is the
        // upper middle value, e.g. index 2 of 4 runs.
        std::ranges::sort(ms);
        std::printf("%.1f\n", ms[ms.size() / 2]);
        return 0;
    }
    return usage();
}
