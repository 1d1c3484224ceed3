#include "cache_repair/packs.hpp"

#include "byte_class.hpp"
#include "cache_repair/cache_files.hpp"
#include "cache_repair/pack_index.hpp"
#include "crypto.hpp"
#include "fs/whole_file.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "runtime/threads.hpp"
#include "utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <optional>
#include <thread>

namespace launcher_core {
namespace {

constexpr std::uint64_t kMaxIndexBytes = 268435456;
// The most bytes the pointer Index/current.txt is read for: its one line that counts names a
// build id, a digest and a size in a few hundred bytes.
constexpr std::uint64_t kMaxPointerBytes = 65536;
// The most bytes the game's verified-pack list is read for: a line for each pack, named as a
// shard is (a shard name is at most 128 bytes) with a few columns after it, for at most as many
// packs as an index may name shards.
constexpr std::uint64_t kMaxVerifiedListBytes = std::uint64_t{kMaxPackShards} * 1024;
constexpr std::uint32_t kShardVersion = 1;
constexpr std::size_t kShardReadBlock = 262144;
constexpr std::size_t kMaxHashThreads = 4;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

CoreError invalid(std::string detail) { return CoreError::InvalidManifest{std::move(detail)}; }

// What the first line of Index/current.txt names.
struct PackPointer {
    std::string build_id;
    std::string sha256;  // lower-cased
    std::uint64_t size = 0;
};

Result<std::optional<PackPointer>> read_pointer(const std::filesystem::path& path) {
    auto text = read_plain_file(path, kMaxPointerBytes);
    if (!text) return fail(std::move(text.error()));
    if (!utf8::is_valid(*text)) return fail(io_path_error(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    std::string_view rest(*text);
    while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
    if (rest.empty()) return fail(invalid(fmt::format("ZPAK pointer '{}' is empty", path_display(path))));
    std::string_view line = rest.substr(0, rest.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);

    std::vector<std::string_view> columns;
    for (std::size_t start = 0;;) {
        const auto tab = line.find('\t', start);
        columns.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (columns.size() != 3) {
        return fail(invalid(fmt::format("ZPAK pointer '{}' has {} columns (expected 3)", path_display(path), columns.size())));
    }
    PackPointer pointer;
    const auto size_text = columns[2];
    const auto* end = size_text.data() + size_text.size();
    const auto parsed = std::from_chars(size_text.data(), end, pointer.size);
    if (size_text.empty() || !every_byte(size_text, is_decimal_digit) || parsed.ec != std::errc() || parsed.ptr != end) {
        return fail(invalid(fmt::format("ZPAK pointer '{}' has invalid index size '{}'", path_display(path), size_text)));
    }
    if (!is_safe_pack_name(columns[0]) || columns[1].size() != 64 || !every_byte(columns[1], is_hex_digit)) {
        return fail(invalid(fmt::format("ZPAK pointer '{}' has invalid build_id or SHA-256", path_display(path))));
    }
    if (pointer.size > kMaxIndexBytes) return fail(invalid(fmt::format("ZPAK index size {} exceeds limit", pointer.size)));
    pointer.build_id = std::string(columns[0]);
    pointer.sha256 = ascii_lowercase(columns[1]);
    return pointer;
}

Result<PackIndex> read_index(const std::filesystem::path& path, const PackPointer& pointer) {
    const auto mismatch = [&](std::uint64_t actual) {
        return invalid(fmt::format("ZPAK index '{}' size {} != expected {}", path_display(path), actual, pointer.size));
    };
    // The size is compared before reading, so that a huge file is never loaded.
    auto size = cache_files::file_size(path);
    if (!size) return fail(io_path_error(path, size.error()));
    if (*size != pointer.size) return fail(mismatch(*size));
    auto bytes = read_plain_file(path, pointer.size);
    if (!bytes && is_file_too_large(bytes.error())) {
        auto now = cache_files::file_size(path);
        return fail(mismatch(now ? std::max(*now, pointer.size + 1) : pointer.size + 1));
    }
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->size() != pointer.size) return fail(mismatch(bytes->size()));
    if (auto digest = sha256_hex(*bytes); digest != pointer.sha256) {
        return fail(invalid(fmt::format("ZPAK index '{}' SHA-256 {} != expected {}", path_display(path), digest, pointer.sha256)));
    }
    auto index = parse_pack_index(*bytes, pointer.build_id);
    if (!index) return fail(invalid(fmt::format("ZPAK index '{}': {}", path_display(path), index.error())));
    return std::move(*index);
}

// Checks one shard file against its index record; the reason of the first failure.
std::optional<std::string> verify_shard(const std::filesystem::path& path, const PackShard& shard, std::size_t position,
                                        std::string_view expected_tag, std::vector<std::uint8_t>& buffer) {
    auto size = cache_files::file_size(path);
    if (!size) return "missing/unreadable: " + io_error_text(size.error());
    if (*size != shard.byte_length) return fmt::format("size mismatch ({} != expected {})", *size, shard.byte_length);
    auto file = platform::FileReader::open_no_follow(path);
    if (!file) return "open failed: " + io_error_text(file.error());

    std::array<std::uint8_t, kPackShardHeaderBytes> header{};
    for (std::size_t have = 0; have < header.size();) {
        auto n = file->read(std::span(header).subspan(have));
        if (!n) return "header read failed: " + io_error_text(n.error());
        if (*n == 0) return std::string("header read failed: failed to fill whole buffer");
        have += *n;
    }
    const std::string_view header_text(reinterpret_cast<const char*>(header.data()), header.size());
    if (header_text.substr(0, 4) != "ZPAK") return fmt::format("invalid shard magic 0x{}", cache_files::magic_hex(header_text));
    if (const auto version = cache_files::le32(header.data() + 4); version != kShardVersion) {
        return fmt::format("unsupported shard version {} (expected {})", version, kShardVersion);
    }
    if (const auto number = cache_files::le32(header.data() + 8); number != position) {
        return fmt::format("header shard_number {} != index {}", number, position);
    }
    if (const auto length = cache_files::le32(header.data() + 12); length != kPackShardHeaderBytes) {
        return fmt::format("header length {} != {}", length, kPackShardHeaderBytes);
    }
    auto tag = header_text.substr(16);
    tag = tag.substr(0, tag.find('\0'));
    if (!utf8::is_valid(tag)) return std::string("non-UTF-8 shard header tag");
    if (tag != expected_tag) return fmt::format("shard tag '{}' != expected '{}'", tag, expected_tag);

    Sha256Hasher hasher;
    hasher.update(header);
    for (;;) {
        auto n = file->read(buffer);
        if (!n) return "read failed: " + io_error_text(n.error());
        if (*n == 0) break;
        hasher.update(std::span(buffer).first(*n));
    }
    if (const auto digest = hasher.finish(); digest != shard.sha256) {
        return fmt::format("SHA-256 mismatch ({} != {})", to_hex(digest), to_hex(shard.sha256));
    }
    return std::nullopt;
}

// Verifies every shard, several at a time. The failure reported is the one of the lowest
// position, exactly as a one-by-one pass in index order would report it; shards after a known
// failure are not started.
Result<void> verify_shards(const std::filesystem::path& packs, const PackIndex& index, std::string_view build_id) {
    const std::size_t count = index.shards.size();
    std::vector<std::optional<std::string>> reasons(count);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_failure{count};
    const auto work = [&] {
        std::vector<std::uint8_t> buffer(kShardReadBlock);
        for (;;) {
            const std::size_t position = next.fetch_add(1);
            if (position >= count || position > first_failure.load()) return;
            const auto& shard = index.shards[position];
            reasons[position] = verify_shard(packs / shard.file_name, shard, position, index.expected_tag(position, build_id), buffer);
            if (!reasons[position]) continue;
            for (auto seen = first_failure.load(); position < seen && !first_failure.compare_exchange_weak(seen, position);) {
            }
        }
    };
    run_with_helpers(useful_threads(kMaxHashThreads, count) - 1, work);
    for (std::size_t position = 0; position < count; ++position) {
        if (reasons[position]) {
            return fail(invalid(fmt::format("ZPAK shard '{}': {}", path_display(packs / index.shards[position].file_name),
                                            *reasons[position])));
        }
    }
    return {};
}

// Deletes the regular files of `folder` whose lower-cased name ends with `extension` and that
// `keep` does not accept. Nothing happens when the folder is missing or is a link.
template <typename Keep>
Result<void> delete_strays(const std::filesystem::path& folder, std::string_view extension, Keep keep,
                           PackRepairPart& report) {
    if (!cache_files::is_real_folder(folder)) return {};
    auto files = cache_files::regular_files_in(folder);
    if (!files) return fail(std::move(files.error()));
    for (const auto& path : *files) {
        const auto name = cache_files::lower_file_name(path);
        if (!name.ends_with(extension) || keep(name)) continue;
        if (auto error = cache_files::remove_file(path)) return fail(io_path_error(path, error));
        report.packs_removed.push_back(path);
    }
    return {};
}

// Drops the lines of the client's verified-pack list that name a pack not verified now or
// rewritten by this run. A list that cannot be read as text is left for the client.
Result<void> prune_verified_list(const std::filesystem::path& path, const std::set<std::string>& verified,
                                 const RewrittenPackNames& rewritten, PackRepairPart& report) {
    if (!cache_files::is_regular_file(path)) return {};
    auto text = read_plain_file(path, kMaxVerifiedListBytes);
    if (!text || !utf8::is_valid(*text)) return {};
    std::vector<std::string_view> kept;
    std::uint64_t dropped = 0;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        const auto name = ascii_lowercase(line.substr(0, line.find('\t')));
        if (verified.contains(name) && !rewritten.contains(name)) {
            kept.push_back(line);
        } else {
            ++dropped;
        }
    }
    if (dropped == 0) return {};
    std::string out;
    for (auto line : kept) {
        out += line;
        out += '\n';
    }
    if (auto written = write_file_atomic(path, out); !written) return written;
    report.pack_list_lines_dropped += dropped;
    return {};
}

}  // namespace

Result<void> verify_and_prune_packs(const std::filesystem::path& folder, const RewrittenPackNames& rewritten,
                                    PackRepairPart& report) {
    const auto index_folder = folder / "Index";
    const auto pointer_path = index_folder / "current.txt";
    if (!platform::file_info(pointer_path)) return {};

    auto pointer = read_pointer(pointer_path);
    if (!pointer) return fail(std::move(pointer.error()));
    const auto index_name = (*pointer)->build_id + ".idx";
    auto index = read_index(index_folder / index_name, **pointer);
    if (!index) return fail(std::move(index.error()));

    const auto packs = folder / "Packs";
    if (auto shards = verify_shards(packs, *index, (*pointer)->build_id); !shards) return shards;
    std::set<std::string> verified;
    for (const auto& shard : index->shards) verified.insert(ascii_lowercase(shard.file_name));
    report.pack_shards_verified += index->shards.size();

    // Deleting and rewriting happen only in real folders: a folder reached through a link may
    // lie outside the install root, where these files are not ours.
    if (cache_files::is_real_folder(folder)) {
        if (auto done = delete_strays(packs, ".pak", [&](const std::string& name) { return verified.contains(name); },
                                      report);
            !done) {
            return done;
        }
        const auto current = ascii_lowercase(index_name);
        if (auto done = delete_strays(index_folder, ".idx", [&](const std::string& name) { return name == current; },
                                      report);
            !done) {
            return done;
        }
        if (cache_files::is_real_folder(index_folder)) {
            if (auto done = prune_verified_list(index_folder / "pack-verified.tsv", verified, rewritten, report); !done) {
                return done;
            }
        }
    }
    ++report.pack_indexes_verified;
    return {};
}

Result<PackRepairPart> repair_packs_in_dir(const std::filesystem::path& folder, const RewrittenPackNames& rewritten) {
    PackRepairPart part;
    if (auto done = verify_and_prune_packs(folder, rewritten, part); !done) return fail(std::move(done.error()));
    const auto skin = folder / "Skin3D";
    if (platform::file_info(skin / "Index" / "current.txt")) {
        if (auto done = verify_and_prune_packs(skin, rewritten, part); !done) return fail(std::move(done.error()));
    }
    return part;
}

}  // namespace launcher_core
