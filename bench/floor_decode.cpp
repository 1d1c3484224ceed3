// The decode half of bench/install.sh's parallel floor: the downloaded chunks of a release
// decoded and written into their files by a few threads, and nothing else (no hashing, no
// checks, no journal, no flush), so that the install is compared with the plain work it must do
// at the least. One process for every file: a process per file would measure process starts.
//
//   floor_decode <chunk-folder> <out-folder> <files.tsv> <threads>
//
// files.tsv has one line per file: its path below <out-folder>, a tab, and a file listing its
// chunks' names (in <chunk-folder>) in order. A chunk that is a zstd frame is decoded; any other
// is copied as it is (the publisher stores a chunk that does not shrink uncompressed).
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct OutputFile {
    fs::path path;
    std::vector<std::string> chunks;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool is_zstd_frame(const std::string& bytes) {
    return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x28 &&
           static_cast<unsigned char>(bytes[1]) == 0xb5 && static_cast<unsigned char>(bytes[2]) == 0x2f &&
           static_cast<unsigned char>(bytes[3]) == 0xfd;
}

void write_file(const fs::path& chunk_dir, const OutputFile& file, ZSTD_DCtx* context, std::string& buffer) {
    std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.path.string());
    for (const std::string& name : file.chunks) {
        const std::string stored = read_all(chunk_dir / name);
        if (!is_zstd_frame(stored)) {
            out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
            continue;
        }
        const unsigned long long size = ZSTD_getFrameContentSize(stored.data(), stored.size());
        if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
            throw std::runtime_error("chunk " + name + " does not give its size");
        }
        buffer.resize(size);
        const std::size_t decoded = ZSTD_decompressDCtx(context, buffer.data(), size, stored.data(), stored.size());
        if (ZSTD_isError(decoded) || decoded != size) throw std::runtime_error("chunk " + name + " does not decode");
        out.write(buffer.data(), static_cast<std::streamsize>(size));
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file.path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: floor_decode <chunk-folder> <out-folder> <files.tsv> <threads>\n";
        return 2;
    }
    try {
        const fs::path chunk_dir = argv[1];
        const fs::path out_dir = argv[2];
        const unsigned threads = std::max(1, std::atoi(argv[4]));
        std::vector<OutputFile> files;
        std::ifstream table(argv[3]);
        for (std::string line; std::getline(table, line);) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) throw std::runtime_error("bad line in " + std::string(argv[3]));
            OutputFile file{out_dir / line.substr(0, tab), {}};
            std::ifstream list(line.substr(tab + 1));
            for (std::string name; std::getline(list, name);) file.chunks.push_back(std::move(name));
            fs::create_directories(file.path.parent_path());
            files.push_back(std::move(file));
        }
        // The files with most chunks first, so that no large file starts last.
        std::stable_sort(files.begin(), files.end(),
                         [](const OutputFile& a, const OutputFile& b) { return a.chunks.size() > b.chunks.size(); });

        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                ZSTD_DCtx* context = ZSTD_createDCtx();
                std::string buffer;
                try {
                    for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
                        write_file(chunk_dir, files[i], context, buffer);
                    }
                } catch (const std::exception& error) {
                    std::cerr << "floor_decode: " << error.what() << '\n';
                    failed = true;
                }
                ZSTD_freeDCtx(context);
            });
        }
        for (auto& worker : workers) worker.join();
        return failed ? 1 : 0;
    } catch (const std::exception& error) {
        std::cerr << "floor_decode: " << error.what() << '\n';
        return 1;
    }
}
