// The chunk download end to end, for bench/download.sh.
//   download_bench generate <mirror_dir> <total_bytes>   writes chunks/aa/bb/<hash>.chk of 1-4 MiB
//       raw each (zstd, half random and half text-like, so about 2:1) until the stored bytes reach
//       total_bytes, and <mirror_dir>/chunks.list ("hash raw_size compressed_size" per line)
//   download_bench run <mirror_dir> <base_url> <ca_file> <workers> <store_dir>
//       runs download_chunks for every listed chunk into an empty store; prints
//       "seconds <s> peak_rss_kib <kib>"
#include "crypto.hpp"
#include "download/chunk_download.hpp"
#include "records/file_entry.hpp"
#include "runtime/runtime.hpp"

#include <sys/resource.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace launcher_core;

// A file that cannot be opened yields an empty string rather than an error.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The fixed seed 42 makes every generate with the same total write the same chunks. The loop stops
// only once the stored bytes reach total, so the last chunk may overshoot it, and a total of 0
// writes nothing.
int generate(const std::filesystem::path& dir, std::uint64_t total) {
    std::mt19937_64 random(42);
    std::ofstream list(dir / "chunks.list");
    static const std::string words[] = {"texture ", "mesh ", "sound ", "shader ", "level ", "npc ", "quest ", "item "};
    std::uint64_t stored_total = 0;
    std::string raw, stored;
    while (stored_total < total) {
        // The raw size lies between 1 MiB and 4 MiB minus one byte: 1048576 plus a value from 0 to
        // 3145727.
        const std::size_t raw_size = 1024 * 1024 + random() % (3 * 1024 * 1024);
        raw.clear();
        // Runs alternate at random between up to 512 words, which compress well, and up to 512
        // random 8-byte values, which do not. This gives the roughly 2:1 ratio.
        while (raw.size() < raw_size) {
            if (random() % 2 == 0) {
                for (int i = 0; i < 512 && raw.size() < raw_size; ++i) raw += words[random() % 8];
            } else {
                for (int i = 0; i < 512 && raw.size() < raw_size; ++i) {
                    const std::uint64_t r = random();
                    raw.append(reinterpret_cast<const char*>(&r), std::min<std::size_t>(8, raw_size - raw.size()));
                }
            }
        }
        // A word can push raw up to 7 bytes past raw_size, since it is added whole; resize trims
        // it back.
        raw.resize(raw_size);
        // ZSTD_compressBound is the largest possible output, so compression at level 3 cannot run
        // out of room. The buffer is then shrunk to the real size n.
        stored.resize(ZSTD_compressBound(raw.size()));
        const std::size_t n = ZSTD_compress(stored.data(), stored.size(), raw.data(), raw.size(), 3);
        if (ZSTD_isError(n) != 0) return 1;
        stored.resize(n);
        // The chunk is named by the BLAKE3 of its raw bytes and filed under its first two pairs of
        // hex digits. For example, a hash starting "ab12" is stored as chunks/ab/12/<hash>.chk.
        const std::string hash = blake3_hex(raw);
        const auto path = dir / "chunks" / hash.substr(0, 2) / hash.substr(2, 2) / (hash + ".chk");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(stored.data(), static_cast<std::streamsize>(stored.size()));
        // Field order here must match the extraction order in run: blake3, raw_size,
        // compressed_size.
        list << hash << ' ' << raw.size() << ' ' << stored.size() << '\n';
        stored_total += stored.size();
    }
    return 0;
}

int run(const std::filesystem::path& dir, const std::string& base_url, const std::filesystem::path& ca_file,
        std::uint64_t workers, const std::filesystem::path& store) {
    std::vector<ChunkRef> chunks;
    std::ifstream list(dir / "chunks.list");
    ChunkRef ref;
    while (list >> ref.blake3 >> ref.raw_size >> ref.compressed_size) chunks.push_back(ref);
    auto options = mirror_client_options();
    // The PEM text of ca_file is passed as an extra CA. A missing file gives empty text.
    options.extra_ca_pem = read_text(ca_file);
    const std::vector<std::string> mirrors{base_url};
    auto downloader = Downloader::create(mirrors, 4, options);
    if (!downloader) {
        std::cerr << core_error_to_string(downloader.error()) << '\n';
        return 1;
    }
    runtime::Runtime rt;
    // The clock starts after the list is read and the downloader is made, so only download_chunks
    // is timed.
    const auto start = std::chrono::steady_clock::now();
    // There is no rate cap, and the pause flag is never set, so the download runs unthrottled with
    // the requested number of workers.
    const auto result = rt.block_on(download_chunks(ChunkDownload{
        .rate_cap = std::nullopt,
        .pause_flag = std::make_shared<std::atomic<bool>>(false),
        .workers = workers,
        .progress = {},
        .downloader = std::move(*downloader),
        .chunks = std::move(chunks),
        .chunk_dir = store / "chunks",
        .journal_path = store / "journal.jsonl",
        .backoff_sleep = {},
    }));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::cerr << core_error_to_string(result.error()) << '\n';
        return 1;
    }
    // ru_maxrss is the peak resident size of the whole process, reported on Linux in KiB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f peak_rss_kib %ld\n", seconds, usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // args drops the program name. A non-numeric total or worker count makes std::stoull throw,
    // which ends the program.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "generate") return generate(args[1], std::stoull(args[2]));
    if (args.size() == 6 && args[0] == "run") return run(args[1], args[2], args[3], std::stoull(args[4]), args[5]);
    std::cerr << "usage: download_bench generate <mirror_dir> <total_bytes> | run <mirror_dir> <base_url> <ca_file> <workers> <store_dir>\n";
    return 2;
}
