// JSON reading and writing throughput on the two large state texts: a `verified_files.json` of
// 100,000 entries and a release manifest of 100,000 files (two chunks each), both generated in
// memory and written in the pretty form the launcher stores (the manifest as it stands inside
// `active.json`). The manifest is also read the way the metadata chain reads it: compact text
// parsed into a value, then the record read from the value. Every benchmark reports "MB/s"
// (10^6 bytes of JSON text per second). Goal: reading at least 200 MB/s.
#include "json/record.hpp"
#include "records/installed_state.hpp"
#include "records/release_manifest.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace launcher_core;

constexpr std::size_t kEntries = 100'000;

// Deterministic pseudo-random lowercase hex, so runs compare.
class HexSource {
public:
    std::string next(std::size_t length) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out(length, '0');
        for (std::size_t i = 0; i < length; ++i) {
            if (i % 16 == 0) state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            out[i] = kDigits[(state_ >> ((i % 16) * 4)) & 15];
        }
        return out;
    }
    std::uint64_t number() { return state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL; }

private:
    std::uint64_t state_ = 1;
};

// Folders of 100 files each, names as a game's data tree might have them.
std::string file_path(std::size_t i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "data/pack_%04zu/asset_%06zu.pak", i / 100, i);
    return buffer;
}

VerifiedFileRecord make_cache() {
    HexSource hex;
    VerifiedFileRecord cache{1, {}};
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::uint64_t n = hex.number();
        cache.files.emplace("client/" + file_path(i),
                            VerifiedFileEntry{n % (64ULL << 20), static_cast<std::int64_t>(1'600'000'000 + n % 100'000'000),
                                              static_cast<std::uint32_t>(n % 10'000'000) * 100, hex.next(64), hex.next(64)});
    }
    return cache;
}

const VerifiedFileRecord& cache() {
    static const VerifiedFileRecord value = make_cache();
    return value;
}

const std::string& cache_text() {
    static const std::string text = cache().to_pretty_json().value();
    return text;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["text_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_VerifiedFilesRead(benchmark::State& state) {
    const std::string& text = cache_text();
    for (auto _ : state) {
        auto record = VerifiedFileRecord::from_json(text);
        if (!record || record->files.size() != kEntries) state.SkipWithError("verified_files.json did not read back");
        benchmark::DoNotOptimize(record);
    }
    report(state, text.size());
}
BENCHMARK(BM_VerifiedFilesRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifiedFilesWrite(benchmark::State& state) {
    const VerifiedFileRecord& record = cache();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = record.to_pretty_json();
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    report(state, bytes);
}
BENCHMARK(BM_VerifiedFilesWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

ReleaseManifest make_manifest() {
    HexSource hex;
    ReleaseManifest manifest;
    manifest.schema_version = 1;
    manifest.channel = "live";
    manifest.version = 42;
    manifest.display_version = "2024.5.1";
    manifest.issued_utc = UtcTime::from_unix(1714564800, 0);
    manifest.expires_utc = UtcTime::from_unix(1717243200, 0);
    manifest.chunk_params = ChunkParams{16384, 65536, 262144};
    static constexpr const char* kComponents[] = {"client", "data", "patch"};
    for (std::size_t i = 0; i < kEntries; ++i) {
        ComponentSpec& component = manifest.components[kComponents[i % 3]];
        component.mount_dir = std::string("Game/") + kComponents[i % 3];
        const std::uint32_t first = 65536;
        const auto second = static_cast<std::uint32_t>(hex.number() % 65536);
        component.files.push_back(FileEntry{file_path(i), first + second, hex.next(64), hex.next(64), false,
                                            {ChunkRef{hex.next(64), first, first / 2, ChunkCompression::zstd, 0},
                                             ChunkRef{hex.next(64), second, second, ChunkCompression::none, first}}});
    }
    return manifest;
}

const ReleaseManifest& manifest() {
    static const ReleaseManifest value = make_manifest();
    return value;
}

const std::string& manifest_text() {
    static const std::string text = json::to_pretty_json(manifest());
    return text;
}

std::size_t file_count(const ReleaseManifest& read) {
    std::size_t files = 0;
    for (const auto& [name, component] : read.components) files += component.files.size();
    return files;
}

void BM_ManifestRead(benchmark::State& state) {
    const std::string& text = manifest_text();
    for (auto _ : state) {
        auto read = json::from_json<ReleaseManifest>(text);
        if (!read || file_count(*read) != kEntries) state.SkipWithError("the manifest did not read back");
        benchmark::DoNotOptimize(read);
    }
    report(state, text.size());
}
BENCHMARK(BM_ManifestRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManifestWrite(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::to_pretty_json(manifest());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    report(state, bytes);
}
BENCHMARK(BM_ManifestWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The metadata chain's way: the signed document's text parsed into a value, the manifest read from it.
void BM_ManifestReadViaValue(benchmark::State& state) {
    const std::string text = json::to_compact_json(manifest());
    for (auto _ : state) {
        auto value = json::from_json<json::Value>(text);
        auto read = value ? ReleaseManifest::from_value(*value) : Result<ReleaseManifest>(fail(value.error()));
        if (!read || file_count(*read) != kEntries) state.SkipWithError("the manifest did not read back");
        benchmark::DoNotOptimize(read);
    }
    report(state, text.size());
}
BENCHMARK(BM_ManifestReadViaValue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
