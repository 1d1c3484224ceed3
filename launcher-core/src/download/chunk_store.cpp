#include "download/chunk_store.hpp"

#include "byte_class.hpp"
#include "crypto.hpp"
#include "fs/whole_file.hpp"
#include "platform/file_info.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "trust/manifest_checks.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <type_traits>
#include <vector>

namespace launcher_core {
namespace {

// The decoding window that kMaxChunkRawSize needs: 2^24 bytes.
constexpr int kMaxChunkRawWindowLog = 24;
static_assert(std::uint64_t{1} << kMaxChunkRawWindowLog == kMaxChunkRawSize);

bool is_chunk_hash(std::string_view hash) { return hash.size() == 64 && every_byte(hash, is_hex_digit); }

// Decoding state kept between chunks: making it per chunk costs large allocations and their
// release for every few kilobytes decoded. One shelf for the process, not one per thread: a
// thread-owned object is destroyed as its thread ends, and the Windows runtime may already have
// released that thread's storage by then. A taker owns what it took, so two decodings never
// share one; a bounded number is kept.
template <class T>
class Shelf {
public:
    std::unique_ptr<T> take() {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) return nullptr;
        auto item = std::move(kept_.back());
        kept_.pop_back();
        return item;
    }

    void give_back(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        if (kept_.size() < kMostKept) kept_.push_back(std::move(item));
    }

    // Never destroyed: threads that outlive the static objects at exit may still use it.
    static Shelf& instance() {
        static auto* shelf = new Shelf;
        return *shelf;
    }

private:
    static constexpr std::size_t kMostKept = 32;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> kept_;
};

struct DecodingContext {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~DecodingContext() { ZSTD_freeDCtx(context); }
    DecodingContext() = default;
    DecodingContext(const DecodingContext&) = delete;
    DecodingContext& operator=(const DecodingContext&) = delete;
};

}  // namespace

Result<std::string> chunk_rel_path(std::string_view hash) {
    if (!is_chunk_hash(hash)) {
        return fail(CoreError::InvalidManifest{fmt::format("invalid blake3 hash '{}'", hash)});
    }
    std::string lower(hash);
    for (char& c : lower) c = ascii_lower(c);
    return fmt::format("chunks/{}/{}/{}.chk", lower.substr(0, 2), lower.substr(2, 2), lower);
}

Result<std::string> decode_chunk(std::string_view stored, const ChunkRef& chunk) {
    if (chunk.raw_size > kMaxChunkRawSize) {
        return fail(CoreError::InvalidManifest{
            fmt::format("chunk {} raw_size {} exceeds cap {}", chunk.blake3, chunk.raw_size, kMaxChunkRawSize)});
    }
    if (stored.size() != chunk.compressed_size) {
        return fail(CoreError::SizeMismatch{fmt::format("chunk {}", chunk.blake3), chunk.compressed_size, stored.size()});
    }

    std::string raw;
    switch (chunk.compression) {
        case ChunkCompression::none: raw.assign(stored); break;
        case ChunkCompression::zstd: {
            // The library is given exactly raw_size bytes: a frame that would produce more fails
            // inside it instead of growing anything. Not the count handed to the callback, which
            // can be the larger capacity made (libstdc++ 12). The buffer is not cleared first:
            // the library writes what it returns, and the rest is cut off.
            // Without a context (none could be made) the library decodes with one of its own.
            std::size_t written = 0;
            auto& shelf = Shelf<DecodingContext>::instance();
            auto decoder = shelf.take();
            if (!decoder) decoder = std::make_unique<DecodingContext>();
            const std::size_t size = chunk.raw_size;
            raw.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
                written = decoder->context != nullptr
                              ? ZSTD_decompressDCtx(decoder->context, buffer, size, stored.data(), stored.size())
                              : ZSTD_decompress(buffer, size, stored.data(), stored.size());
                return ZSTD_isError(written) != 0 ? 0 : written;
            });
            if (decoder->context != nullptr) shelf.give_back(std::move(decoder));
            if (ZSTD_isError(written) != 0) {
                return fail(CoreError::InvalidManifest{
                    fmt::format("zstd decompress failed: {}", ZSTD_getErrorName(written))});
            }
            break;
        }
    }

    if (raw.size() != chunk.raw_size) {
        return fail(CoreError::SizeMismatch{fmt::format("chunk {} (raw)", chunk.blake3), chunk.raw_size, raw.size()});
    }
    std::string got = blake3_hex(std::string_view(raw));
    if (got != chunk.blake3) {
        return fail(CoreError::HashMismatch{fmt::format("chunk {}", chunk.blake3), chunk.blake3, std::move(got)});
    }
    return raw;
}

struct ChunkStreamCheck::Decoder {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    // Never read before the library writes it, so it is not cleared.
    std::unique_ptr<char[]> output{new char[ZSTD_DStreamOutSize()]};
    std::size_t output_size = ZSTD_DStreamOutSize();

    Decoder() {
        // A frame asking for a larger window than a chunk can hold is left to `decode_chunk`,
        // which needs no window; that bounds what one check can allocate.
        if (context != nullptr) ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, kMaxChunkRawWindowLog);
    }
    ~Decoder() { ZSTD_freeDCtx(context); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

ChunkStreamCheck::ChunkStreamCheck(const ChunkRef& chunk) : chunk_(chunk) {
    if (chunk_.raw_size > kMaxChunkRawSize) failed_ = true;
    if (chunk_.compression == ChunkCompression::zstd) {
        decoder_ = Shelf<Decoder>::instance().take();
        // A decoder given back may hold the state of a frame it stopped in: it starts afresh,
        // keeping its parameters.
        if (decoder_ && ZSTD_isError(ZSTD_DCtx_reset(decoder_->context, ZSTD_reset_session_only)) != 0) {
            decoder_.reset();
        }
        if (!decoder_) decoder_ = std::make_unique<Decoder>();
        if (decoder_->context == nullptr) failed_ = true;
    }
}

ChunkStreamCheck::~ChunkStreamCheck() {
    if (decoder_ && decoder_->context != nullptr) Shelf<Decoder>::instance().give_back(std::move(decoder_));
}

void ChunkStreamCheck::update(std::string_view piece) {
    if (failed_) return;
    stored_bytes_ += piece.size();
    if (stored_bytes_ > chunk_.compressed_size) {
        failed_ = true;
        return;
    }
    const auto hash = [this](const char* data, std::size_t size) {
        raw_bytes_ += size;
        if (raw_bytes_ > chunk_.raw_size) {
            failed_ = true;
            return;
        }
        raw_hash_.update(std::span(reinterpret_cast<const std::uint8_t*>(data), size));
    };
    if (chunk_.compression == ChunkCompression::none) {
        hash(piece.data(), piece.size());
        return;
    }
    ZSTD_inBuffer in{piece.data(), piece.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{decoder_->output.get(), decoder_->output_size, 0};
        const std::size_t hint = ZSTD_decompressStream(decoder_->context, &out, &in);
        if (ZSTD_isError(hint) != 0) {
            failed_ = true;
            return;
        }
        hash(decoder_->output.get(), out.pos);
        if (failed_) return;
        frame_complete_ = hint == 0;
        // A full output block may have more behind it even when the input is used up.
        if (in.pos == in.size && out.pos < out.size) return;
    }
}

bool ChunkStreamCheck::verified() const {
    if (failed_ || stored_bytes_ != chunk_.compressed_size || raw_bytes_ != chunk_.raw_size) return false;
    if (chunk_.compression == ChunkCompression::zstd && !frame_complete_) return false;
    return to_hex(raw_hash_.finish()) == chunk_.blake3;
}

std::filesystem::path ChunkStore::chunk_path(std::string_view hash) const {
    return dir_ / fmt::format("{}.chk", hash);
}

std::filesystem::path ChunkStore::partial_path(std::string_view hash) const {
    return dir_ / fmt::format("{}.part", hash);
}

namespace {

// A listed name "h.chk" or "h.part" (letters of either case, as on Windows), lower-cased.
struct ListedName {
    std::string hash;
    bool partial = false;
};

template <class Char>
std::optional<ListedName> listed_chunk_name(std::basic_string_view<Char> name) {
    constexpr std::size_t kHashSize = 64;
    if (name.size() != kHashSize + 4 && name.size() != kHashSize + 5) return std::nullopt;
    std::string lower(name.size(), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (static_cast<std::make_unsigned_t<Char>>(name[i]) > 0x7f) return std::nullopt;
        lower[i] = ascii_lower(static_cast<char>(name[i]));
    }
    const bool partial = lower.ends_with(".part");
    if (!partial && !lower.ends_with(".chk")) return std::nullopt;
    lower.resize(kHashSize);
    if (!is_chunk_hash(lower)) return std::nullopt;
    return ListedName{std::move(lower), partial};
}

}  // namespace

bool ChunkListing::may_hold(const std::unordered_set<std::string>& stems, std::string_view hash) const {
    if (!complete_) return true;
    std::string lower(hash);
    for (char& c : lower) c = ascii_lower(c);
    return stems.contains(lower);
}

ChunkListing ChunkStore::list() const {
    ChunkListing listing;
    std::error_code error;
    std::filesystem::directory_iterator it(dir_, error);
    if (error) {
        // No folder holds no chunk; any other failure leaves the look-up to each hash.
        listing.complete_ = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
        return listing;
    }
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path name = it->path().filename();
        if (auto listed = listed_chunk_name(std::basic_string_view<std::filesystem::path::value_type>(name.native()))) {
            (listed->partial ? listing.partials_ : listing.chunks_).insert(std::move(listed->hash));
        }
    }
    if (error) return listing;
    listing.complete_ = true;
    return listing;
}

bool ChunkStore::has_chunk(std::string_view hash) const {
    // A hash from an unchecked reference could hold separators; it names no chunk file here.
    if (!is_chunk_hash(hash)) return false;
    const auto info = platform::file_info(chunk_path(hash));
    return info.has_value() && !info->is_directory;
}

Result<std::string> ChunkStore::read_chunk(const ChunkRef& chunk) const {
    if (!is_chunk_hash(chunk.blake3)) {
        return fail(CoreError::InvalidManifest{fmt::format("invalid blake3 hash '{}'", chunk.blake3)});
    }
    const auto path = chunk_path(chunk.blake3);
    auto file = platform::FileReader::open_no_follow(path);
    if (!file) return fail(io_path_error(path, file.error()));
    // No stored chunk is longer than its compressed size, nor than any chunk may be (a reference
    // that was never checked could name any size): a longer file is not read, and is refused as
    // a file of the wrong length always is, with the length its handle shows.
    const std::uint64_t bound = std::min<std::uint64_t>(chunk.compressed_size, kMaxChunkBytes);
    auto stored = read_to_end_within(*file, bound);
    if (!stored && stored.error() == std::errc::file_too_large) {
        const auto length = file->size();
        return fail(CoreError::SizeMismatch{fmt::format("chunk {}", chunk.blake3), chunk.compressed_size,
                                            std::max<std::uint64_t>(length ? *length : 0, bound + 1)});
    }
    if (!stored) return fail(io_path_error(path, stored.error()));
    return decode_chunk(*stored, chunk);
}

bool ChunkStore::keep_if_valid(const ChunkRef& chunk) const {
    if (!has_chunk(chunk.blake3)) return false;
    if (read_chunk(chunk)) return true;
    remove_chunk(chunk.blake3);
    return false;
}

void ChunkStore::remove_chunk(std::string_view hash) const {
    if (!is_chunk_hash(hash)) return;
    (void)platform::remove_file(chunk_path(hash));
}

}  // namespace launcher_core
