/*
 * Builds each new file of an update plan in the transaction's staging folder and proves it before
 * moving on to the next. assemble_staged_files creates the files folder and each destination's
 * parent folder. write_file then streams the file's chunks, each taken by raw_chunk either from an
 * installed file (hash checked again) or from the chunk store. verify_file hashes the written file
 * again from disk, and progress counts only files that passed.
 */
#include "update/assemble.hpp"

#include "crypto.hpp"
#include "download/chunk_store.hpp"
#include "fs/safe_join.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "update/layout.hpp"

#include <fmt/format.h>

#include <span>
#include <string>

namespace launcher_core {
namespace {

// Exactly `source.length` bytes at `source.offset` of an installed file; a file that ends early
// is a read failure, and so is a link at its name (never followed).
Result<std::string> read_local_chunk(const LocalChunkSource& source) {
    auto file = platform::FileReader::open_no_follow(source.path);
    if (!file) return fail(io_path_error(source.path, file.error()));
    if (auto placed = file->seek(source.offset); !placed) return fail(io_path_error(source.path, placed.error()));
    // The buffer is sized up front and filled by repeated reads, because one read may return fewer
    // bytes than asked. A read of zero before the buffer is full means the file is shorter than
    // offset plus length, and it becomes std::errc::io_error.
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

// A chunk named in plan.local_chunks is read from the installed file and its BLAKE3 is compared
// with the chunk's, because that file may have changed since planning. Any other chunk comes from
// the store.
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
    // Any existing file at dest is truncated, so bytes from an earlier attempt do not survive into
    // the new content.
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
    // The file is synced and closed before verify_file reads it back, so the hashes are taken from
    // what reached the disk.
    if (auto error = out->sync()) return fail(io_path_error(dest, error));
    if (auto error = out->close()) return fail(io_path_error(dest, error));
    return {};
}

Result<void> verify_file(const PlannedFile& file, const std::filesystem::path& dest) {
    auto hashes = hash_file(dest);
    if (!hashes) return fail(std::move(hashes.error()));
    const auto& entry = file.entry;
    // Size is compared first, then SHA-256, then BLAKE3; the first mismatch is the error returned.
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
    if (auto created = platform::create_folders(files_dir)) return fail(io_path_error(files_dir, created));

    const std::uint64_t total = plan.files_to_write.size();
    std::uint64_t started = 0;
    for (const auto& file : plan.files_to_write) {
        auto dest = safe_join(files_dir, file.rel_path);
        if (!dest) return fail(std::move(dest.error()));
        if (auto parent = dest->parent_path(); !parent.empty()) {
            if (auto created = platform::create_folders(parent)) return fail(io_path_error(parent, created));
        }
        // started is counted before the write but reported only after verification. With three
        // files, the report after the second file reads 2 of 3. A failure returns before any
        // report for that file.
        ++started;
        if (auto written = write_file(file, *dest, plan, store); !written) return written;
        if (auto verified = verify_file(file, *dest); !verified) return verified;
        report_progress(sink, UpdateProgress::counted(UpdatePhase::VerifyingDownload, started, total));
    }
    return {};
}

}  // namespace launcher_core
