#include "update/verified_files.hpp"

#include "fs/whole_file.hpp"
#include "platform/file_contents.hpp"
#include "platform/file_info.hpp"
#include "runtime/threads.hpp"
#include "update/layout.hpp"

#include "json/record.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace launcher_core {
namespace {

constexpr std::uint32_t kVerifiedFilesSchema = 1;
constexpr std::uint64_t kTicksPerSecond = 10000000;

// The cache of a large install is read on at most this many threads.
constexpr std::size_t kReadThreads = 4;

using FileMap = std::map<std::string, VerifiedFileEntry>;

// The pretty form the saver writes: this head, the entries of "files", one per line at four
// spaces, then this tail (and perhaps whitespace).
constexpr std::string_view kPrettyHead = "{\n  \"schema_version\": 1,\n  \"files\": {";
constexpr std::string_view kPrettyTail = "\n  }\n}";
// Between two entries of "files". A raw line break never stands inside a JSON string, so this is
// a break between members of some object; which one is proven by reading the pieces.
constexpr std::string_view kEntryBreak = ",\n    \"";

// The entries of "files" in a text of the saver's form, read in pieces of about `piece_bytes`
// on several threads; none when the text has another form or a piece cannot be read by itself.
// Each piece is read as an object of its own: when every piece reads, their members joined with
// commas are exactly the members of "files", so the result is the one a reading of the whole
// text gives, a key given twice keeping its later value.
std::optional<FileMap> read_files_in_pieces(std::string_view text, std::size_t piece_bytes) {
    const std::size_t end = text.find_last_not_of(" \n\r\t");
    if (end == std::string_view::npos || !text.starts_with(kPrettyHead)) return std::nullopt;
    text = text.substr(0, end + 1);
    if (!text.ends_with(kPrettyTail) || text.size() < kPrettyHead.size() + kPrettyTail.size()) return std::nullopt;
    const std::string_view body =
        text.substr(kPrettyHead.size(), text.size() - kPrettyHead.size() - kPrettyTail.size());

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t from = piece_bytes; from < body.size();) {
        const std::size_t split = body.find(kEntryBreak, from);
        if (split == std::string_view::npos) break;
        pieces.push_back(body.substr(start, split - start));
        start = split + 1;  // the comma goes; the piece starts at the line break
        from = split + piece_bytes;
    }
    if (pieces.empty()) return std::nullopt;  // small enough to read whole
    pieces.push_back(body.substr(start));

    std::vector<FileMap> maps(pieces.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // One piece as an object inside an array, so that its entries nest as deep as in the
        // whole text and meet the reader's depth limit at the same point. The memory serves the
        // thread's next piece.
        std::string document;
        for (std::size_t i = next++; i < pieces.size() && !failed.load(); i = next++) {
            document.assign("[{").append(pieces[i]).append("}]");
            auto read = json::from_json<std::vector<FileMap>>(document);
            if (!read || read->size() != 1) {
                failed = true;
                return;
            }
            maps[i] = std::move(read->front());
        }
    };
    run_with_helpers(useful_threads(kReadThreads, pieces.size()) - 1, work);
    if (failed) return std::nullopt;

    // The pieces' entries are moved, not copied, into one map; a saved cache is sorted, so each
    // goes at the end.
    FileMap files = std::move(maps.front());
    for (std::size_t i = 1; i < maps.size(); ++i) {
        FileMap& piece = maps[i];
        while (!piece.empty()) {
            auto node = piece.extract(piece.begin());
            const auto at = files.insert(files.end(), std::move(node));
            if (node) at->second = std::move(node.mapped());  // a later key given twice wins
        }
    }
    return files;
}

}  // namespace

Result<VerifiedFileRecord> read_verified_files(std::string_view text, std::size_t piece_bytes) {
    if (auto files = read_files_in_pieces(text, piece_bytes)) {
        return VerifiedFileRecord{.schema_version = kVerifiedFilesSchema, .files = std::move(*files)};
    }
    return VerifiedFileRecord::from_json(text);
}

std::string verified_files_key(std::string_view mount_dir, std::string_view path) {
    std::string key;
    key.reserve(mount_dir.size() + 1 + path.size());
    key.append(mount_dir).append("/").append(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

VerifiedFileRecord load_verified_files(const std::filesystem::path& install_root) {
    VerifiedFileRecord empty{.schema_version = kVerifiedFilesSchema, .files = {}};
    // Read, not mapped: another process may shorten the file meanwhile, and a mapped page past
    // the new end would stop the launcher with a bus error.
    //
    // Whatever stops the read, a transient error included, gives the empty cache: that loses
    // nothing but time. The plan then hashes every file again, and the cache saved after it is
    // made whole from those hashes.
    const auto file = platform::FileContents::read(verified_files_path(install_root), kVerifiedFilesMaxBytes);
    if (!file) return empty;
    auto record = read_verified_files(file->bytes());
    if (!record || record->schema_version != kVerifiedFilesSchema) return empty;
    return std::move(*record);
}

Result<void> save_verified_files(const std::filesystem::path& install_root, const VerifiedFileRecord& record) {
    // The record of a large install is tens of megabytes: it is copied only to mend its schema.
    auto text = record.schema_version == kVerifiedFilesSchema
                    ? record.to_pretty_json()
                    : VerifiedFileRecord{.schema_version = kVerifiedFilesSchema, .files = record.files}.to_pretty_json();
    if (!text) return fail(std::move(text.error()));
    // write_file_atomic creates the state folder when it is missing.
    return write_file_atomic(verified_files_path(install_root), *text);
}

UnixFileTime filetime_to_unix(std::uint64_t file_time) {
    // Worked in unsigned distances on each side of 1970, so no input can overflow.
    const std::uint64_t epoch = platform::kFileTimeUnixEpoch;
    if (file_time >= epoch) {
        const std::uint64_t d = file_time - epoch;
        return {static_cast<std::int64_t>(d / kTicksPerSecond), static_cast<std::uint32_t>(d % kTicksPerSecond) * 100};
    }
    const std::uint64_t d = epoch - file_time;
    return {-static_cast<std::int64_t>(d / kTicksPerSecond), static_cast<std::uint32_t>(d % kTicksPerSecond) * 100};
}

std::optional<VerifiedFileEntry> verified_entry_for(const std::filesystem::path& path, std::uint64_t size,
                                                    std::string_view blake3, std::string_view sha256) {
    const auto info = platform::file_info(path);
    if (!info || info->size != size) return std::nullopt;
    const UnixFileTime mtime = filetime_to_unix(info->last_write_time);
    return VerifiedFileEntry{
        .size = size,
        .mtime_secs = mtime.mtime_secs,
        .mtime_nanos = mtime.mtime_nanos,
        .blake3 = std::string(blake3),
        .sha256 = std::string(sha256),
    };
}

}  // namespace launcher_core
