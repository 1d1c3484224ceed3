// The game install and update end to end, for bench/install.sh and bench/network.sh.
//   install_bench prepare <work_dir> <total_bytes> [uniform|realistic] [<min>:<avg>:<max>]
//       writes <work_dir>/source-1 (a "client" and a "data-shared" component, total_bytes of files,
//       about 2:1 compressible, generated on several threads but the same at every run) and
//       <work_dir>/source-2 (the same with 1 MiB of every 10 MiB, counted over all files in path
//       order, replaced); publishes release 1 of channel "live" into <work_dir>/www/m1 and
//       releases 1 and 2 into <work_dir>/www/m2 (chunk files hard-linked from m1), cut with the
//       given chunk sizes (default: the publisher's); writes the raw floor's lists for release 1
//       under <work_dir>/floor: chunks.list (the hash of each chunk once) and files.tsv
//       ("<install path>\t<list file>", the list naming the file's chunks in order as
//       "<hash>.chk", the file a chunk is fetched into), chunk_params ("<min>:<avg>:<max>") and
//       update-chunks.list (the chunks of release 2 that release 1 lacks: "<hash> <stored size>").
//       Profiles: "uniform" (the default) has files of 16 KiB to 128 MiB in two folders, six in
//       ten of 16-512 KiB (71 files per GiB); "realistic" is about 1,500 files per GiB from
//       1 KiB to 128 MiB in some forty folders, two thirds of them under 64 KiB, most of the
//       bytes in a few large packs.
//   install_bench install <base_url> <ca_file> <root_json> <install_root> <workers>
//       runs update_check_task and then update_game_task with the release it found, as the view
//       does, with the launcher's default settings but the mirror, the channel and the worker
//       count; prints "seconds <s> check_seconds <s> peak_rss_kib <kib>" and, on stderr, when each
//       phase of the update task was first reported.
#include "publisher/key_set.hpp"
#include "publisher/release_publisher.hpp"
#include "publisher/root_writer.hpp"
#include "runtime/runtime.hpp"
#include "tasks/update_tasks.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace launcher_core;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Game-like bytes: runs of words (compressible) alternating with runs of random bytes.
void fill(std::mt19937_64& random, std::string& out, std::size_t size) {
    static const std::string words[] = {"texture ", "mesh ", "sound ", "shader ", "level ", "npc ", "quest ", "item "};
    out.clear();
    while (out.size() < size) {
        if (random() % 2 == 0) {
            for (int i = 0; i < 512 && out.size() < size; ++i) out += words[random() % 8];
        } else {
            for (int i = 0; i < 512 && out.size() < size; ++i) {
                const std::uint64_t r = random();
                out.append(reinterpret_cast<const char*>(&r), 8);
            }
        }
    }
    out.resize(size);
}

bool write_generated(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::string block;
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4 * kMiB));
        fill(random, block, n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    return static_cast<bool>(out);
}

// One file of a generated source: where, how long, and the seed of its bytes.
struct GeneratedFile {
    fs::path path;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
};

// Files of 16-512 KiB (six in ten), 1-8 MiB (three in ten) and 32-128 MiB, a quarter of them in
// the client component, until `total` bytes.
std::vector<GeneratedFile> uniform_files(const fs::path& source, std::uint64_t total) {
    std::vector<GeneratedFile> files;
    std::mt19937_64 random(16);
    std::uint64_t planned = 0;
    for (std::uint64_t i = 0; planned < total; ++i) {
        const std::uint64_t kind = random() % 10;
        std::uint64_t size = kind == 0   ? 32 * kMiB + random() % (96 * kMiB)
                             : kind < 4 ? 1 * kMiB + random() % (7 * kMiB)
                                        : 16 * 1024 + random() % (496 * 1024);
        size = std::min(size, total - planned);
        char name[32];
        std::snprintf(name, sizeof name, "%04llu", static_cast<unsigned long long>(i));
        const fs::path path = i == 0       ? source / "client" / "game.bin"
                              : i % 4 == 0 ? source / "client" / "bin" / (std::string(name) + ".dll")
                                           : source / "data-shared" / "packs" / (std::string(name) + ".pak");
        files.push_back({path, size, 1000 + i});
        planned += size;
    }
    return files;
}

// A game's shape: per GiB, 1,000 files of 1-64 KiB (scripts, interface, configuration) in
// sixteen folders, 350 of 64 KiB-1 MiB (textures, libraries) in thirteen, 130 of 1-8 MiB
// (sounds, the executable) in nine, and packs of 32-128 MiB for the rest; sizes spread evenly
// on a logarithmic scale within each band.
std::vector<GeneratedFile> realistic_files(const fs::path& source, std::uint64_t total) {
    struct Band {
        std::uint64_t per_gib;
        std::uint64_t low;
        std::uint64_t high;
    };
    static constexpr Band kBands[] = {{1000, 1024, 64 * 1024}, {350, 64 * 1024, kMiB}, {130, kMiB, 8 * kMiB}};
    std::mt19937_64 random(45);
    auto log_spread = [&](std::uint64_t low, std::uint64_t high) {
        const double at = static_cast<double>(random() >> 11) / static_cast<double>(1ull << 53);
        return static_cast<std::uint64_t>(static_cast<double>(low) * std::pow(static_cast<double>(high) / low, at));
    };
    const double gib = static_cast<double>(total) / static_cast<double>(1024 * kMiB);
    std::vector<GeneratedFile> files;
    std::uint64_t planned = 0;
    auto add = [&](fs::path path, std::uint64_t size) {
        size = std::min(size, total - planned);
        files.push_back({std::move(path), size, 5000 + files.size()});
        planned += size;
    };
    char name[64];
    for (std::size_t band = 0; band < std::size(kBands); ++band) {
        const auto count = static_cast<std::uint64_t>(static_cast<double>(kBands[band].per_gib) * gib);
        for (std::uint64_t i = 0; i < count && planned < total; ++i) {
            const std::uint64_t size = log_spread(kBands[band].low, kBands[band].high);
            fs::path path;
            if (band == 0) {
                std::snprintf(name, sizeof name, "%02llu/%04llu", static_cast<unsigned long long>(i % 16),
                              static_cast<unsigned long long>(i));
                path = i % 4 == 0 ? source / "client" / "scripts" / (std::string(name) + ".lua")
                                  : source / "data-shared" / "ui" / (std::string(name) + ".xml");
            } else if (band == 1) {
                std::snprintf(name, sizeof name, "%02llu/%04llu", static_cast<unsigned long long>(i % 12),
                              static_cast<unsigned long long>(i));
                path = i % 10 == 0 ? source / "client" / "bin" / (std::to_string(i) + ".dll")
                                   : source / "data-shared" / "textures" / (std::string(name) + ".tex");
            } else {
                std::snprintf(name, sizeof name, "%02llu/%04llu", static_cast<unsigned long long>(i % 8),
                              static_cast<unsigned long long>(i));
                path = i == 0 ? source / "client" / "game.bin"
                              : source / "data-shared" / "sound" / (std::string(name) + ".snd");
            }
            add(std::move(path), size);
        }
    }
    for (std::uint64_t i = 0; planned < total; ++i) {
        std::snprintf(name, sizeof name, "%03llu.pak", static_cast<unsigned long long>(i));
        add(source / "data-shared" / "packs" / name, 32 * kMiB + random() % (96 * kMiB));
    }
    return files;
}

// Writes the files on several threads, the largest first; the bytes depend only on the seeds.
bool write_all(std::vector<GeneratedFile> files) {
    std::ranges::sort(files, std::greater<>(), &GeneratedFile::size);
    for (const auto& file : files) fs::create_directories(file.path.parent_path());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    {
        std::vector<std::jthread> threads;
        for (unsigned t = 0; t < std::clamp(std::thread::hardware_concurrency(), 1u, 8u); ++t) {
            threads.emplace_back([&] {
                for (std::size_t i = next++; i < files.size(); i = next++) {
                    if (!write_generated(files[i].path, files[i].size, files[i].seed)) ok = false;
                }
            });
        }
    }
    return ok;
}

bool make_source(const fs::path& source, std::uint64_t total, std::string_view profile) {
    fs::create_directories(source);
    std::ofstream(source / "client.component.json")
        << R"({"mount_dir": "game/client", "launch": {"exe": "game.bin", "default_args": [], "data_mount_component": "data-shared"}})";
    return write_all(profile == "realistic" ? realistic_files(source, total) : uniform_files(source, total));
}

// Replaces [k * 10 MiB, k * 10 MiB + 1 MiB) of the files' bytes taken in path order.
bool change_tenth(const fs::path& source) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        if (entry.is_regular_file() && entry.path().extension() != ".json") files.insert(entry.path());
    }
    const std::uint64_t period = 10 * kMiB;
    const std::uint64_t changed = 1 * kMiB;
    std::mt19937_64 random(2);
    std::string block;
    std::uint64_t base = 0;  // of the current file in the concatenation
    for (const auto& path : files) {
        const std::uint64_t size = fs::file_size(path);
        std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
        for (std::uint64_t at = base - base % period; at < base + size; at += period) {
            const std::uint64_t from = std::max(at, base);
            const std::uint64_t to = std::min(at + changed, base + size);
            if (from >= to) continue;
            fill(random, block, static_cast<std::size_t>(to - from));
            io.seekp(static_cast<std::streamoff>(from - base));
            io.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!io) return false;
        base += size;
    }
    return true;
}

// A copy of a mirror tree whose chunk files are hard links (the publisher never rewrites one).
void link_mirror(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        const auto target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else if (entry.path().extension() == ".chk") {
            fs::create_hard_link(entry.path(), target);
        } else {
            fs::copy_file(entry.path(), target);
        }
    }
}

Result<launcher_publisher::PublishedRelease> publish(const fs::path& mirror, const fs::path& source,
                                                     std::uint64_t version, const launcher_publisher::KeySet& keys,
                                                     const ChunkParams& chunk_params) {
    launcher_publisher::ReleaseOptions options;
    options.chunk_params = chunk_params;
    options.mirror = mirror;
    options.source = source;
    options.channel = "live";
    options.version = version;
    options.now = UtcTime::now();
    return launcher_publisher::publish_release(options, keys);
}

void write_floor_lists(const ReleaseManifest& manifest, const fs::path& dir) {
    fs::create_directories(dir / "lists");
    std::ofstream chunks(dir / "chunks.list");
    std::ofstream files(dir / "files.tsv");
    std::set<std::string> seen;
    std::size_t n = 0;
    for (const auto& [name, component] : manifest.components) {
        for (const auto& entry : component.files) {
            const auto list_path = dir / "lists" / (std::to_string(n++) + ".list");
            std::ofstream list(list_path);
            for (const auto& chunk : entry.chunks) {
                list << chunk.blake3 << ".chk\n";
                if (seen.insert(chunk.blake3).second) chunks << chunk.blake3 << '\n';
            }
            files << component.mount_dir << '/' << entry.path << '\t' << list_path.string() << '\n';
        }
    }
}

// The chunks of `next` that `base` lacks, each once: what an update from one to the other fetches.
void write_update_list(const ReleaseManifest& base, const ReleaseManifest& next, const fs::path& path) {
    std::set<std::string> old_chunks;
    for (const auto& [name, component] : base.components) {
        for (const auto& entry : component.files) {
            for (const auto& chunk : entry.chunks) old_chunks.insert(chunk.blake3);
        }
    }
    std::ofstream out(path);
    std::set<std::string> seen;
    for (const auto& [name, component] : next.components) {
        for (const auto& entry : component.files) {
            for (const auto& chunk : entry.chunks) {
                if (!old_chunks.contains(chunk.blake3) && seen.insert(chunk.blake3).second) {
                    out << chunk.blake3 << ' ' << chunk.compressed_size << '\n';
                }
            }
        }
    }
}

int prepare(const fs::path& work, std::uint64_t total, std::string_view profile, const ChunkParams& chunk_params) {
    const auto source1 = work / "source-1";
    const auto source2 = work / "source-2";
    fs::remove_all(work / "www");
    fs::remove_all(source1);
    fs::remove_all(source2);
    if (!make_source(source1, total, profile)) return 1;
    fs::copy(source1, source2, fs::copy_options::recursive);
    if (!change_tenth(source2)) return 1;

    auto keys = launcher_publisher::KeySet::generate(1, 1);
    if (!keys) return 1;
    const auto m1 = work / "www" / "m1";
    const auto m2 = work / "www" / "m2";
    fs::create_directories(m1);
    const auto expires = UtcTime::from_unix(UtcTime::now().unix_seconds() + 30 * 86400, 0);
    if (auto root = launcher_publisher::write_first_root(m1, *keys, expires); !root) {
        std::cerr << core_error_to_string(root.error()) << '\n';
        return 1;
    }
    auto first = publish(m1, source1, 1, *keys, chunk_params);
    if (!first) {
        std::cerr << core_error_to_string(first.error()) << '\n';
        return 1;
    }
    link_mirror(m1, m2);
    auto second = publish(m2, source2, 2, *keys, chunk_params);
    if (!second) {
        std::cerr << core_error_to_string(second.error()) << '\n';
        return 1;
    }
    write_floor_lists(first->manifest, work / "floor");
    write_update_list(first->manifest, second->manifest, work / "floor" / "update-chunks.list");
    std::ofstream(work / "floor" / "chunk_params")
        << chunk_params.min_size << ':' << chunk_params.avg_size << ':' << chunk_params.max_size << '\n';
    std::cout << "release 1: " << first->chunks_written << " chunks; release 2: " << second->chunks_written
              << " new chunks\n";
    return 0;
}

asio::awaitable<int> to_value(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return 0;
}

// Runs one task while a second thread drains the channel every 10 ms, as the view's event pump
// would; returns the events that are not progress.
std::vector<launcher_ui::UiEvent> run_task(runtime::Runtime& rt, launcher_ui::UiReceiver& receiver,
                                           asio::awaitable<void> task) {
    std::vector<launcher_ui::UiEvent> kept;
    std::atomic<bool> done{false};
    auto pump = [&] {
        while (auto event = receiver.try_receive()) {
            if (!std::holds_alternative<launcher_ui::ui_event::Progress>(*event)) kept.push_back(std::move(*event));
        }
    };
    std::thread drainer([&] {
        while (!done.load()) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    rt.block_on(to_value(std::move(task)));
    done.store(true);
    drainer.join();
    pump();
    return kept;
}

std::string describe(const launcher_ui::UiEvent& event) {
    if (const auto* failed = std::get_if<launcher_ui::ui_event::Failed>(&event)) return "Failed: " + failed->details;
    return "event " + std::to_string(event.index());
}

// A "<key> <n> kB" line of /proc/self/status ("VmRSS:" now, "VmHWM:" the peak so far).
std::int64_t process_status_kib(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoll(line.substr(key.size()));
    }
    return 0;
}

// When each update phase was first and last reported, and the resident set size at its first
// report. Written from any thread.
class PhaseLog {
public:
    PhaseLog() { clear(); }

    void clear() {
        for (auto& p : phases_) {
            p.first.store(-1);
            p.last.store(-1);
            p.rss_kib.store(0);
        }
    }

    void note(UpdatePhase phase, Clock::duration since_start) {
        auto& p = phases_[static_cast<std::size_t>(phase)];
        const auto at = std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
        std::int64_t unseen = -1;
        if (p.first.compare_exchange_strong(unseen, at)) p.rss_kib.store(process_status_kib("VmRSS:"));
        p.last.store(at);
    }

    void print(std::FILE* out) const {
        for (std::size_t i = 0; i < phases_.size(); ++i) {
            const auto& p = phases_[i];
            if (p.first.load() < 0) continue;
            std::fprintf(out, " %s %.3f-%.3f %.0f MB", std::string(update_phase_name(static_cast<UpdatePhase>(i))).c_str(),
                         static_cast<double>(p.first.load()) / 1e6, static_cast<double>(p.last.load()) / 1e6,
                         static_cast<double>(p.rss_kib.load()) / 1024);
        }
    }

private:
    struct Phase {
        std::atomic<std::int64_t> first;
        std::atomic<std::int64_t> last;
        std::atomic<std::int64_t> rss_kib;
    };
    std::array<Phase, 5> phases_;
};

int install(const std::string& base_url, const fs::path& ca_file, const fs::path& root_json,
            const fs::path& install_root, std::uint64_t workers) {
    auto root = SignedEnvelope::from_json(read_text(root_json));
    if (!root) {
        std::cerr << core_error_to_string(root.error()) << '\n';
        return 1;
    }
    auto [sender, receiver] = launcher_ui::make_channel<launcher_ui::UiEvent>();

    // The view's progress sink, with each phase's first and last report noted on the way.
    const auto start = Clock::now();
    auto phases = std::make_shared<PhaseLog>();
    ProgressSink progress = [phases, sender, start](const UpdateProgress& report) {
        phases->note(report.phase, Clock::now() - start);
        launcher_ui::post_progress(sender, report);
    };

    auto settings = LauncherSettings::defaults();
    settings.install_root = install_root;
    settings.channel = "live";
    settings.mirror_urls = {base_url};
    settings.download_workers = workers;
    auto options = mirror_client_options();
    options.extra_ca_pem = read_text(ca_file);
    const launcher_ui::UpdateTaskContext context{
        .settings = settings,
        .embedded_root = *root,
        .progress = progress,
        .lock = nullptr,
        .kind = ClientKind::client,
        .sender = sender,
        .client_options = options,
        .disk_space = nullptr,
    };

    runtime::Runtime rt;
    launcher_ui::UpdateCheckInput check;
    check.context = context;
    check.current_exe = [] { return std::optional<fs::path>(); };
    auto checked = run_task(rt, receiver, launcher_ui::update_check_task(std::move(check)));
    const auto* result = checked.size() == 1 ? std::get_if<launcher_ui::ui_event::UpdateCheckResult>(&checked[0]) : nullptr;
    if (result == nullptr) {
        for (const auto& event : checked) std::cerr << describe(event) << '\n';
        return 1;
    }
    const double check_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double check_peak_mb = static_cast<double>(process_status_kib("VmHWM:")) / 1024;
    phases->clear();

    launcher_ui::UpdateGameInput game;
    game.context = context;
    game.release = *result->release;
    game.pause_flag = std::make_shared<std::atomic<bool>>(false);
    auto applied = run_task(rt, receiver, launcher_ui::update_game_task(std::move(game)));
    if (applied.size() != 1 || !std::holds_alternative<launcher_ui::ui_event::UpdateApplied>(applied[0])) {
        for (const auto& event : applied) std::cerr << describe(event) << '\n';
        return 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.3f check_seconds %.3f peak_rss_kib %ld\n", seconds, check_seconds, usage.ru_maxrss);
    std::fprintf(stderr,
                 "check %.3f s (peak RSS %.0f MB), then the update task's phases (first and last report in s, "
                 "RSS at the first):",
                 check_seconds, check_peak_mb);
    phases->print(stderr);
    std::fprintf(stderr, "; done %.3f s\n", seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 3 && args.size() <= 5 && args[0] == "prepare") {
        const std::string profile = args.size() >= 4 ? args[3] : "uniform";
        ChunkParams chunk_params = launcher_publisher::kDefaultChunkParams;
        if (args.size() == 5 && std::sscanf(args[4].c_str(), "%u:%u:%u", &chunk_params.min_size, &chunk_params.avg_size,
                                            &chunk_params.max_size) != 3) {
            std::cerr << "chunk sizes are <min>:<avg>:<max>\n";
            return 2;
        }
        if (profile != "uniform" && profile != "realistic") {
            std::cerr << "profiles: uniform, realistic\n";
            return 2;
        }
        return prepare(args[1], std::stoull(args[2]), profile, chunk_params);
    }
    if (args.size() == 6 && args[0] == "install") {
        return install(args[1], args[2], args[3], args[4], std::stoull(args[5]));
    }
    std::cerr << "usage: install_bench prepare <work_dir> <total_bytes> [uniform|realistic] [<min>:<avg>:<max>]\n"
                 "       install_bench install <base_url> <ca_file> <root_json> <install_root> <workers>\n";
    return 2;
}
