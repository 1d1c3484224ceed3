// Hashing and chunking throughput.
//
//   hash_bench                       in-memory benchmarks (Google Benchmark)
//   hash_bench hash <file>           hash_file once; prints "<sha256> <blake3> <size>"
//   hash_bench chunk <file> [runs]   streams the file through the chunker (release sizes
//                                    4096/16384/65535); prints the best "<seconds> <MB/s> <chunks>"
// bench/hash.sh runs the file modes against openssl and b3sum on a 1 GiB file.
#include "chunker.hpp"
#include "crypto.hpp"
#include "platform/file_reader.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace launcher_core;

constexpr ChunkSizes kReleaseSizes{4096, 16384, 65535};

// Builds the same bytes on every run from a 64-bit linear congruential generator seeded with 1.
// Each byte takes the top 8 bits of the state, because the low bits of such a generator repeat
// with short periods.
std::vector<std::uint8_t> pseudo_random(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t state = 1;
    for (auto& b : out) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<std::uint8_t>(state >> 56);
    }
    return out;
}

void BM_Sha256(benchmark::State& state) {
    const auto data = pseudo_random(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize keeps the digest from being discarded, so the hashing work stays inside the
    // timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(sha256_digest(data));
    // Throughput is iterations times the input size. For example, 1000 iterations at 256 KiB count
    // 262,144,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// Inputs of 1 KiB, 256 KiB and 16 MiB.
BENCHMARK(BM_Sha256)->Arg(1 << 10)->Arg(256 << 10)->Arg(16 << 20);

void BM_Blake3(benchmark::State& state) {
    const auto data = pseudo_random(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(blake3_digest(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Arg(1 << 10)->Arg(256 << 10)->Arg(16 << 20);

void BM_ChunkerSplit(benchmark::State& state) {
    // The 64 MiB input and the chunker are built before the loop, so only split is timed.
    const auto data = pseudo_random(64 << 20);
    const Chunker chunker = *Chunker::create(kReleaseSizes);
    for (auto _ : state) benchmark::DoNotOptimize(chunker.split(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ChunkerSplit)->Unit(benchmark::kMillisecond);

int hash_mode(const char* path) {
    const auto hashes = hash_file(path);
    if (!hashes) {
        std::fprintf(stderr, "%s\n", core_error_to_string(hashes.error()).c_str());
        return 1;
    }
    std::printf("%s %s %llu\n", hashes->sha256.c_str(), hashes->blake3.c_str(),
                static_cast<unsigned long long>(hashes->size));
    return 0;
}

// Each run reopens the file so that it reads from the start. The bytes and chunk counts are reset
// every run, so the printed counts come from the last run, while best keeps the shortest time.
int chunk_mode(const char* path, int runs) {
    const Chunker chunker = *Chunker::create(kReleaseSizes);
    double best = 0;
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    for (int run = 0; run < runs; ++run) {
        auto file = platform::FileReader::open(path);
        if (!file) {
            std::fprintf(stderr, "cannot open %s\n", path);
            return 1;
        }
        bytes = 0;
        chunks = 0;
        // The timed span covers the file reads as well as the per-chunk callback.
        const auto start = std::chrono::steady_clock::now();
        const auto result = chunker.split_stream(
            [&](std::span<std::uint8_t> buffer) { return file->read(buffer); },
            [&](std::uint64_t, std::span<const std::uint8_t> chunk) -> Result<void> {
                bytes += chunk.size();
                ++chunks;
                return {};
            });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "%s\n", core_error_to_string(result.error()).c_str());
            return 1;
        }
        // best starts at 0, so the first run sets it before any comparison.
        if (run == 0 || seconds < best) best = seconds;
    }
    // Megabytes per second are bytes / 1e6 / best. For example, 1,073,741,824 bytes in 0.5 s
    // prints 2147.
    std::printf("%.4f %.0f %llu\n", best, static_cast<double>(bytes) / 1e6 / best,
                static_cast<unsigned long long>(chunks));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments the mode is empty, which falls through to the benchmarks.
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "hash" && argc == 3) return hash_mode(argv[2]);
    // runs defaults to 3 when no count is given.
    if (mode == "chunk" && (argc == 3 || argc == 4)) return chunk_mode(argv[2], argc == 4 ? std::atoi(argv[3]) : 3);
    // Any other command line goes to Google Benchmark, which consumes its own flags. Leftover
    // arguments are reported and the program exits with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
