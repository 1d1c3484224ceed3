/*
 * Validates the client's shader cache files and deletes those that fail. validate_shader_pack
 * checks the size against the stat result and then streams the pack through BufferedReader, record
 * by record. It uses the stat size as the bound on how far it reads. validate_warmup_list reads
 * the whole list and checks each line's tab columns. repair_shader_cache passes the pack and then
 * the list to check_and_remove, which counts the file, validates it, warns and deletes it on
 * failure.
 */
#include "cache_repair/shader_cache.hpp"

#include "cache_repair/cache_files.hpp"
#include "fs/whole_file.hpp"
#include "log.hpp"
#include "platform/file_reader.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <span>

namespace launcher_core {
namespace {

constexpr LogTarget kLog("launcher_core::cache_repair");

constexpr std::uint64_t kPackHeaderBytes = 16;
constexpr std::uint64_t kRecordHeaderBytes = 24;
constexpr std::uint32_t kPackVersion = 3;
constexpr std::uint8_t kMaxStage = 3;
constexpr std::uint32_t kMinPayload = 4;
constexpr std::uint32_t kMaxPayload = 16777216;
constexpr std::size_t kReadBufferBytes = 65536;

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// FNV-1a over 32 bits: XOR each byte in, then multiply by the FNV prime, starting from the offset
// basis; an empty span gives the offset basis itself.
std::uint32_t fnv1a32(std::span<const std::uint8_t> bytes) {
    std::uint32_t hash = 2166136261u;
    for (auto b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    return hash;
}

// Sequential reads through one fixed buffer, so that a large pack costs no more memory than a
// record's payload.
class BufferedReader {
public:
    explicit BufferedReader(platform::FileReader file) : file_(std::move(file)) {}

    // Fills `out` completely, or says why not.
    std::expected<void, std::string> read_exact(std::span<std::uint8_t> out) {
        // Unread bytes sit in buffer_[begin_, end_); the file is read again only once that window
        // is empty, so no buffered byte is skipped or read twice.
        while (!out.empty()) {
            if (begin_ == end_) {
                auto n = file_.read(buffer_);
                if (!n) return std::unexpected(io_error_text(n.error()));
                // A read of 0 bytes before `out` is full means the file ended early, for example
                // because it shrank after the size check.
                if (*n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
                begin_ = 0;
                end_ = *n;
            }
            // Copies what the window holds, up to what is still needed. Example: a 24-byte request
            // with 10 bytes buffered copies 10, refills, then copies 14.
            const std::size_t count = std::min(out.size(), end_ - begin_);
            std::memcpy(out.data(), buffer_.data() + begin_, count);
            begin_ += count;
            out = out.subspan(count);
        }
        return {};
    }

private:
    platform::FileReader file_;
    // This array makes a BufferedReader about 64 KiB, which is why validate_shader_pack allocates
    // it on the heap rather than the stack.
    std::array<std::uint8_t, kReadBufferBytes> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Validates one file; on a reason, warns and deletes it.
Result<void> check_and_remove(const std::filesystem::path& path, CacheFileCheck (*validate)(const std::filesystem::path&),
                              std::string_view message, CacheFilesRepaired& out) {
    // Counted before validation, so a file that fails, and is then deleted, still counts as
    // checked.
    ++out.checked;
    auto check = validate(path);
    if (check) return {};
    kLog.warn(message, {log_field("path", path), log_field("reason", check.error())});
    // A failed deletion is returned as an error on the path, and the file is not added to
    // `removed`.
    if (auto error = cache_files::remove_file(path)) return fail(io_path_error(path, error));
    out.removed.push_back(path);
    return {};
}

}  // namespace

CacheFileCheck validate_shader_pack(const std::filesystem::path& path) {
    auto size = cache_files::file_size(path);
    if (!size) return std::unexpected("stat failed: " + io_error_text(size.error()));
    if (*size < kPackHeaderBytes) return std::unexpected(fmt::format("file truncated ({} bytes < {})", *size, kPackHeaderBytes));
    if (*size > kShaderPackMaxBytes) {
        return std::unexpected(fmt::format("file exceeds max size ({} > {})", *size, kShaderPackMaxBytes));
    }
    auto file = platform::FileReader::open_no_follow(path);
    if (!file) return std::unexpected("open failed: " + io_error_text(file.error()));
    auto reader = std::make_unique<BufferedReader>(std::move(*file));

    std::array<std::uint8_t, kPackHeaderBytes> header{};
    if (auto read = reader->read_exact(header); !read) return std::unexpected("header read failed: " + read.error());
    if (as_text(std::span(header).first(4)) != "ZSCP") {
        return std::unexpected(fmt::format("invalid magic 0x{} (expected ZSCP)",
                                           cache_files::magic_hex(as_text(std::span(header).first(4)))));
    }
    if (const auto version = cache_files::le32(header.data() + 4); version != kPackVersion) {
        return std::unexpected(fmt::format("unsupported version {} (expected {})", version, kPackVersion));
    }

    std::vector<std::uint8_t> payload;
    std::uint64_t offset = kPackHeaderBytes;
    // The loop is bounded by the size from the stat, not by end of file. Bytes appended later are
    // never read, and a file that shrank makes read_exact fail.
    for (std::uint64_t index = 0; offset < *size; ++index) {
        const std::uint64_t left = *size - offset;
        // Checked before reading, so a short tail is reported with its offset rather than as a
        // read failure.
        if (left < kRecordHeaderBytes) {
            return std::unexpected(fmt::format("truncated record header at offset {} ({} trailing bytes)", offset, left));
        }
        std::array<std::uint8_t, kRecordHeaderBytes> record{};
        if (auto read = reader->read_exact(record); !read) {
            return std::unexpected(fmt::format("record {} header read failed: {}", index, read.error()));
        }
        const auto magic = as_text(std::span(record).first(4));
        if (magic != "ZSCR") {
            return std::unexpected(fmt::format("record {} at offset {} has invalid magic 0x{}", index, offset,
                                               cache_files::magic_hex(magic)));
        }
        if (record[12] > kMaxStage) return std::unexpected(fmt::format("record {} has invalid stage {}", index, record[12]));
        const std::uint32_t payload_size = cache_files::le32(record.data() + 16);
        if (payload_size < kMinPayload || payload_size > kMaxPayload) {
            return std::unexpected(fmt::format("record {} has out-of-range payload size {}", index, payload_size));
        }
        // The payload must fit in what the stat left after this record header. Example: size 100
        // and offset 16 give left 84 and after_header 60, so a payload of 64 is rejected.
        const std::uint64_t after_header = left - kRecordHeaderBytes;
        if (payload_size > after_header) {
            return std::unexpected(
                fmt::format("record {} payload truncated ({} > {} remaining)", index, payload_size, after_header));
        }
        // One vector is reused for every record; memory grows only to the largest payload, at most
        // 16 MiB.
        payload.resize(payload_size);
        if (auto read = reader->read_exact(payload); !read) {
            return std::unexpected(fmt::format("record {} payload read failed: {}", index, read.error()));
        }
        // kMinPayload of 4 guarantees that the first four bytes exist.
        if (as_text(std::span(payload).first(4)) != "DXBC") return std::unexpected(fmt::format("record {} missing DXBC magic", index));
        const std::uint32_t stored = cache_files::le32(record.data() + 20);
        if (const auto computed = fnv1a32(payload); computed != stored) {
            return std::unexpected(fmt::format("record {} FNV-1a mismatch (0x{:08x} != 0x{:08x})", index, computed, stored));
        }
        // The offset grows by exactly what read_exact consumed, so it stays in step with the
        // reader's position.
        offset += kRecordHeaderBytes + payload_size;
    }
    return {};
}

CacheFileCheck validate_warmup_list(const std::filesystem::path& path) {
    auto size = cache_files::file_size(path);
    if (!size) return std::unexpected("stat failed: " + io_error_text(size.error()));
    if (*size > kWarmupListMaxBytes) return std::unexpected(fmt::format("warmup.list exceeds max size ({})", *size));
    auto text = read_plain_file(path, kWarmupListMaxBytes);
    if (!text) return std::unexpected("read failed: " + io_error_text(text.error().get_if<CoreError::IoPath>()->error));
    if (text->find('\0') != std::string::npos) return std::unexpected(std::string("warmup.list contains NUL bytes"));

    std::string_view rest(*text);
    // Line numbers count from 1 and include blank and comment lines, so a reported number matches
    // the file.
    for (std::uint64_t number = 1; !rest.empty(); ++number) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline is still checked; a trailing newline leaves `rest` empty
        // and adds no extra line.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        std::size_t columns = 1;
        std::string_view fifth;
        // The column count is the number of tabs plus one. The fifth field is captured when the
        // count reaches 5. Example: "a\tb\tc\td\t1\tx" has 6 columns with fifth "1", while
        // "a\tb\tc\td" has 4 and is rejected.
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            if (columns == 5) fifth = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            if (tab == std::string_view::npos) break;
            ++columns;
            start = tab + 1;
        }
        if (columns < 5) {
            return std::unexpected(fmt::format("warmup.list line {} has {} tab columns (expected >= 5)", number, columns));
        }
        // The flag must be exactly "0" or "1", so " 1" fails; a "\r" has already been removed
        // above.
        if (fifth != "0" && fifth != "1") {
            return std::unexpected(fmt::format("warmup.list line {} has invalid column-major flag", number));
        }
    }
    return {};
}

Result<CacheFilesRepaired> repair_shader_cache(const std::filesystem::path& client_folder) {
    CacheFilesRepaired out;
    const auto folder = client_folder / "ShaderCache";
    // A ShaderCache that is a link, or is missing, is left alone and yields an empty result.
    if (!cache_files::is_real_folder(folder)) return out;
    // The pack is checked only when present as a regular file; anything else under that name is
    // not touched.
    if (const auto pack = folder / "v3_cache.pack"; cache_files::is_regular_file(pack)) {
        if (auto done = check_and_remove(pack, validate_shader_pack, "Repair removing corrupt player ShaderCache pack", out);
            !done) {
            return fail(std::move(done.error()));
        }
    }
    // The list is still checked after the pack was deleted, but a failure to delete the pack
    // returns before the list is reached.
    if (const auto list = folder / "warmup.list"; cache_files::is_regular_file(list)) {
        if (auto done =
                check_and_remove(list, validate_warmup_list, "Repair removing corrupt player ShaderCache warmup.list", out);
            !done) {
            return fail(std::move(done.error()));
        }
    }
    return out;
}

}  // namespace launcher_core
