#include "update/verified_files.hpp"

#include "fs.hpp"
#include "platform/file_info.hpp"
#include "platform/file_contents.hpp"
#include "update/layout.hpp"

namespace launcher_core {
namespace {

constexpr std::uint32_t kVerifiedFilesSchema = 1;
constexpr std::uint64_t kTicksPerSecond = 10000000;

}  // namespace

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
    const auto file = platform::FileContents::read(verified_files_path(install_root));
    if (!file) return empty;
    auto record = VerifiedFileRecord::from_json(file->bytes());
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
