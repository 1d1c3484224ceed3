#include "update/assemble.hpp"

#include "crypto.hpp"
#include "download/chunk_store.hpp"
#include "fs.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace launcher_core {
namespace {

// Files built at once. Each holds one chunk (stored and raw form) and the two read buffers of
// `hash_file`, so memory stays bounded; more would only queue on the disk.
constexpr std::size_t kAssemblyThreads = 4;

// Exactly `source.length` bytes at `source.offset` of an installed file; a file that ends early
// is a read failure.
Result<std::string> read_local_chunk(const LocalChunkSource& source) {
    auto file = platform::FileReader::open(source.path);
    if (!file) return fail(io_path_error(source.path, file.error()));
    if (auto placed = file->seek(source.offset); !placed) return fail(io_path_error(source.path, placed.error()));
    std::string bytes(source.length, '\0');
    std::span<std::uint8_t> rest(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        auto n = file->read(rest);
        if (!n) return fail(io_path_error(source.path, n.error()));
        if (*n == 0) return fail(io_path_error(source.path, std::make_error_code(std::errc::io_error)));
        rest = rest.subspan(*n);
    }
    return bytes;
}

Result<std::string> raw_chunk(const ChunkRef& chunk, const UpdatePlan& plan, const ChunkStore& store) {
    auto local = plan.local_chunks.find(chunk.blake3);
    if (local == plan.local_chunks.end()) return store.read_chunk(chunk);
    auto bytes = read_local_chunk(local->second);
    if (!bytes) return bytes;
    auto got = blake3_hex(*bytes);
    if (got != chunk.blake3) {
        return fail(CoreError::HashMismatch{fmt::format("local chunk {}", chunk.blake3), chunk.blake3, got});
    }
    return bytes;
}

Result<void> write_file(const PlannedFile& file, const std::filesystem::path& dest, const UpdatePlan& plan,
                        const ChunkStore& store) {
    auto out = platform::NewFile::create_or_truncate(dest);
    if (!out) return fail(io_path_error(dest, out.error()));
    // Without the bit the game client could not be started from the install.
    if (file.entry.executable) {
        if (auto error = out->make_executable()) return fail(io_path_error(dest, error));
    }
    for (const auto& chunk : file.entry.chunks) {
        auto bytes = raw_chunk(chunk, plan, store);
        if (!bytes) return fail(std::move(bytes.error()));
        if (auto error = out->write_all(*bytes)) return fail(io_path_error(dest, error));
    }
    if (auto error = out->sync()) return fail(io_path_error(dest, error));
    if (auto error = out->close()) return fail(io_path_error(dest, error));
    return {};
}

Result<void> verify_file(const PlannedFile& file, const std::filesystem::path& dest) {
    auto hashes = hash_file(dest);
    if (!hashes) return fail(std::move(hashes.error()));
    const auto& entry = file.entry;
    if (hashes->size != entry.size) return fail(CoreError::SizeMismatch{file.rel_path, entry.size, hashes->size});
    if (hashes->sha256 != entry.sha256) {
        return fail(CoreError::HashMismatch{fmt::format("{} (sha256)", file.rel_path), entry.sha256, hashes->sha256});
    }
    if (hashes->blake3 != entry.blake3) {
        return fail(CoreError::HashMismatch{fmt::format("{} (blake3)", file.rel_path), entry.blake3, hashes->blake3});
    }
    return {};
}

}  // namespace

Result<void> assemble_staged_files(const std::filesystem::path& install_root, const UpdatePlan& plan,
                                   const std::filesystem::path& txn_staging, const ProgressSink& sink) {
    const ChunkStore store(chunk_store_dir(install_root));
    const auto files_dir = txn_files_dir(txn_staging);
    std::error_code created;
    std::filesystem::create_directories(files_dir, created);
    if (created) return fail(io_path_error(files_dir, created));

    const std::uint64_t total = plan.files_to_write.size();
    auto build = [&](std::size_t index) -> Result<void> {
        const PlannedFile& file = plan.files_to_write[index];
        auto dest = safe_join(files_dir, file.rel_path);
        if (!dest) return fail(std::move(dest.error()));
        if (auto parent = dest->parent_path(); !parent.empty()) {
            std::error_code error;
            std::filesystem::create_directories(parent, error);
            if (error) return fail(io_path_error(parent, error));
        }
        if (auto written = write_file(file, *dest, plan, store); !written) return written;
        return verify_file(file, *dest);
    };
    const std::size_t hardware = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    return run_in_plan_order(plan.files_to_write.size(), std::min(kAssemblyThreads, hardware), build,
                             [&](std::size_t index) {
                                 report_progress(sink, UpdateProgress::counted(UpdatePhase::VerifyingDownload,
                                                                               index + 1, total));
                             });
}

Result<void> run_in_plan_order(std::size_t count, std::size_t threads, const OrderedJob& job,
                               const std::function<void(std::size_t)>& done) {
    threads = std::min(threads, count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (auto result = job(i); !result) return result;
            done(i);
        }
        return {};
    }

    struct Outcome {
        Result<void> result;
        std::exception_ptr thrown;
    };
    std::vector<std::optional<Outcome>> outcomes(count);
    std::mutex lock;
    std::condition_variable arrived;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Indexes are taken in increasing order, so when job j has failed every index before j has
    // been taken and will arrive: the caller, reading in order, meets a failure no later than j
    // and never waits for an index that was never handed out.
    auto work = [&] {
        while (!stop.load()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            Outcome outcome{Result<void>{}, nullptr};
            try {
                outcome.result = job(i);
            } catch (...) {
                outcome.thrown = std::current_exception();
            }
            if (outcome.thrown || !outcome.result) stop.store(true);
            {
                std::lock_guard guard(lock);
                outcomes[i] = std::move(outcome);
            }
            arrived.notify_all();
        }
    };

    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    // Whatever way the caller leaves, no new index is handed out and the threads are joined
    // before the state they share goes away.
    struct Finish {
        std::atomic<bool>& stop;
        std::vector<std::jthread>& pool;
        ~Finish() {
            stop.store(true);
            pool.clear();
        }
    } finish{stop, pool};
    if (pool.empty()) work();

    for (std::size_t i = 0; i < count; ++i) {
        Outcome outcome;
        {
            std::unique_lock guard(lock);
            arrived.wait(guard, [&] { return outcomes[i].has_value(); });
            outcome = std::move(*outcomes[i]);
            outcomes[i].reset();
        }
        if (outcome.thrown) {
            stop.store(true);
            std::rethrow_exception(outcome.thrown);
        }
        if (!outcome.result) {
            stop.store(true);
            return outcome.result;
        }
        done(i);
    }
    return {};
}

}  // namespace launcher_core
