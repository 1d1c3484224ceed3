// Cache repair benchmark helper (plain main, driven by bench/cache_repair.sh).
//   cache_repair_bench make <root> <shard_bytes_total> <entries>  writes a pack folder <root>/data
//   cache_repair_bench run <root>                                  repairs it, prints seconds
#include "cache_repair/cache_repair.hpp"
#include "crypto.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace launcher_core;

namespace {

// The total is cut into shards of 256 MiB, and the last shard takes the remainder.
constexpr std::uint64_t kShardBytes = 256ull << 20;

// Little-endian byte writer: each wider integer is built from u8 calls, low byte first. str writes
// the length in 7-bit groups, low group first, setting the high bit while more follow, then the
// bytes. For example, length 300 becomes 0xAC 0x02, and an empty string is a single 0 byte because
// of the do-while.
struct Out {
    std::string bytes;
    void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { u8(v & 0xff); u8(v >> 8); }
    void u32(std::uint32_t v) { u16(v & 0xffff); u16(v >> 16); }
    void u64(std::uint64_t v) { u32(static_cast<std::uint32_t>(v)); u32(static_cast<std::uint32_t>(v >> 32)); }
    void raw(std::string_view s) { bytes.append(s); }
    void str(std::string_view s) {
        std::uint32_t n = static_cast<std::uint32_t>(s.size());
        do {
            std::uint8_t b = n & 0x7f;
            n >>= 7;
            if (n) b |= 0x80;
            u8(b);
        } while (n);
        raw(s);
    }
};

// Writes the shard files under data/Packs, the index data/Index/bench.idx, and current.txt, which
// names that index.
int make(const std::filesystem::path& root, std::uint64_t total, std::uint64_t entries) {
    const auto data = root / "data";
    std::filesystem::create_directories(data / "Packs");
    std::filesystem::create_directories(data / "Index");
    // Rounds up: a total of 600 MiB gives 3 shards of 256, 256 and 88 MiB.
    const std::uint64_t shard_count = (total + kShardBytes - 1) / kShardBytes;
    // One 1 MiB block is refilled by xorshift before each write. state carries over between
    // shards, so no two shards repeat the same bytes from the start.
    std::vector<std::char_traits<char>::char_type> block(1 << 20);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    Out index;
    index.raw("ZIDX");
    index.u32(1);
    index.str("bench");
    index.str("game");
    index.str("1.0");
    index.str("win64");
    index.u32(static_cast<std::uint32_t>(shard_count));
    for (std::uint64_t s = 0; s < shard_count; ++s) {
        const auto name = fmt::format("shard{:03}.pak", s);
        const std::uint64_t size = std::min(kShardBytes, total - s * kShardBytes);
        // Header of exactly 64 bytes: 4-byte magic, three u32 fields (the last being 64) and a tag
        // padded with zeros to 48 bytes.
        Out header;
        header.raw("ZPAK");
        header.u32(1);
        header.u32(static_cast<std::uint32_t>(s));
        header.u32(64);
        std::string tag = "bench";
        tag.resize(48, '\0');
        header.raw(tag);
        Sha256Hasher hasher;
        std::ofstream file(data / "Packs" / name, std::ios::binary | std::ios::trunc);
        file.write(header.bytes.data(), 64);
        // The hasher sees the header and every body byte in file order. The digest stored in the
        // index therefore covers the whole shard file.
        hasher.update({reinterpret_cast<const std::uint8_t*>(header.bytes.data()), 64});
        for (std::uint64_t left = size - 64; left > 0;) {
            for (auto& c : block) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                c = static_cast<char>(state);
            }
            const auto n = std::min<std::uint64_t>(left, block.size());
            file.write(block.data(), static_cast<std::streamsize>(n));
            hasher.update({reinterpret_cast<const std::uint8_t*>(block.data()), n});
            left -= n;
        }
        // The stream is checked once, after all writes. fprintf's return value is discarded by the
        // comma operator, so the function returns 1.
        if (!file) return std::fprintf(stderr, "cannot write shard\n"), 1;
        const auto digest = hasher.finish();
        index.str(name);
        // Each shard record in the index holds its name, the byte s % 8, its size and the raw
        // 32-byte digest.
        index.u8(static_cast<std::uint8_t>(s % 8));
        index.u64(size);
        index.raw({reinterpret_cast<const char*>(digest.data()), digest.size()});
    }
    index.u32(1);
    index.u32(static_cast<std::uint32_t>(entries));
    index.str("archive");
    index.str("a");
    index.str("b");
    index.str("c");
    index.u8(0);
    index.u32(0);
    index.u32(0);
    index.u32(0);
    // Entry e points into shard e % shard_count at offset 64 + (e * 4096) % 128 MiB with length
    // 4096. For example, e = 3 gives offset 12352. Offsets therefore start past the header and
    // stay within the first half of a full shard.
    for (std::uint64_t e = 0; e < entries; ++e) {
        index.str(fmt::format("assets/e{:07}.bin", e));
        index.u32(0);
        index.u8(static_cast<std::uint8_t>(e % 8));
        index.u8(0);
        index.u32(static_cast<std::uint32_t>(e % shard_count));
        index.u64(64 + (e * 4096) % (kShardBytes / 2));
        index.u32(4096);
        index.u32(0);
    }
    // The entry records are followed by entries * 32 zero bytes and then the "ZEND" trailer.
    index.raw(std::string(entries * 32, '\0'));
    index.raw("ZEND");
    std::ofstream(data / "Index" / "bench.idx", std::ios::binary) << index.bytes;
    // current.txt is one tab-separated line: the index name "bench", the SHA-256 hex of the index
    // bytes and their count.
    std::ofstream(data / "Index" / "current.txt", std::ios::binary)
        << fmt::format("bench\t{}\t{}\n", sha256_hex(index.bytes), index.bytes.size());
    std::printf("%llu shards, index %zu bytes\n", static_cast<unsigned long long>(shard_count), index.bytes.size());
    return 0;
}

// The ActiveState has only a "data" component mounted at "data", matching the folder make writes.
// Only repair_player_caches is timed, and its count of verified pack shards is printed beside the
// seconds.
int run(const std::filesystem::path& root) {
    ActiveState active;
    active.manifest.components["data"].mount_dir = "data";
    const std::vector<std::string> components = {"data"};
    const auto start = std::chrono::steady_clock::now();
    auto report = repair_player_caches(root, active, components, {});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!report) return std::fprintf(stderr, "%s\n", core_error_to_string(report.error()).c_str()), 1;
    std::printf("%.4f %llu\n", elapsed.count(), static_cast<unsigned long long>(report->pack_shards_verified));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // std::stoull throws on text that is not a number. Nothing catches it, so the program
    // terminates.
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return run(argv[2]);
    std::fprintf(stderr, "usage: cache_repair_bench make <root> <bytes> <entries> | run <root>\n");
    return 2;
}
