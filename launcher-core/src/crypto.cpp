#include "crypto.hpp"

#include "platform/file_reader.hpp"

#include <blake3.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace launcher_core {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

// ---- SHA-256 -------------------------------------------------------------------------------

struct Sha256Hasher::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

// With the default provider, OpenSSL's digest calls fail only when memory runs out.
Sha256Hasher::Sha256Hasher() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

Digest32 Sha256Hasher::finish() {
    Digest32 out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, out.data(), &length) != 1 || length != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

// ---- BLAKE3 --------------------------------------------------------------------------------

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(std::span<const std::uint8_t> bytes) {
    blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}

Digest32 Blake3Hasher::finish() const {
    Digest32 out{};
    blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
    return out;
}

// ---- In-memory helpers -----------------------------------------------------------------------

namespace {
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

Digest32 sha256_digest(std::span<const std::uint8_t> bytes) {
    Digest32 out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

Digest32 blake3_digest(std::span<const std::uint8_t> bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256_digest(bytes)); }
std::string sha256_hex(std::string_view bytes) { return sha256_hex(as_bytes(bytes)); }
std::string blake3_hex(std::span<const std::uint8_t> bytes) { return to_hex(blake3_digest(bytes)); }
std::string blake3_hex(std::string_view bytes) { return blake3_hex(as_bytes(bytes)); }

std::string keyid_for_public_key(std::span<const std::uint8_t, 32> public_key) {
    const Digest32 digest = sha256_digest(public_key);
    return to_hex(std::span<const std::uint8_t>(digest).first(8));
}

// ---- Whole files -----------------------------------------------------------------------------

namespace {

// A count of free or filled buffers. std::counting_semaphore would do, but its waits can miss a
// release in libstdc++ builds without futexes (mingw-w64 GCC 12), which hangs the hashing.
class SlotCount {
public:
    explicit SlotCount(int count) : count_(count) {}

    void acquire() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_;
};

// Feeds the bytes of a file, block by block, to both digests. BLAKE3 runs on the caller's
// thread right after each read; SHA-256, the slower of the two, runs on a helper thread over
// the same buffer, while the caller already reads the next block into the other one. So the
// file is read once and the time is about that of SHA-256 alone. Files that fit in one buffer
// are hashed without a helper thread.
class DigestPipeline {
public:
    DigestPipeline() : storage_(new std::uint8_t[2 * kHashReadBufferSize]) {}

    ~DigestPipeline() { stop_helper(); }

    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // The buffer for the next read, once the helper is done with what it held before.
    std::span<std::uint8_t> next_buffer() {
        free_slots_.acquire();
        return {storage_.get() + slot() * kHashReadBufferSize, kHashReadBufferSize};
    }

    // Hands over the `count` bytes just read into `next_buffer()` (count > 0).
    void submit(std::size_t count) {
        const std::span<const std::uint8_t> bytes(storage_.get() + slot() * kHashReadBufferSize, count);
        if (!helper_.joinable() && blocks_ == 0 && count == kHashReadBufferSize) start_helper();
        blake3_.update(bytes);
        if (helper_.joinable()) {
            lengths_[slot()] = count;
            filled_slots_.release();
        } else {
            sha256_.update(bytes);
            free_slots_.release();
        }
        ++blocks_;
    }

    // Ends both digests after the read that returned no bytes.
    std::pair<Digest32, Digest32> finish() {
        stop_helper();
        return {sha256_.finish(), blake3_.finish()};
    }

private:
    std::size_t slot() const { return blocks_ % 2; }

    void start_helper() {
        try {
            helper_ = std::thread([this] { run_helper(); });
        } catch (const std::system_error&) {
            // No thread available: both digests are then computed on the caller's thread.
        }
    }

    void run_helper() {
        for (std::size_t block = 0;; ++block) {
            filled_slots_.acquire();
            const std::size_t index = block % 2;
            const std::size_t count = lengths_[index];
            if (count == 0) return;
            sha256_.update({storage_.get() + index * kHashReadBufferSize, count});
            free_slots_.release();
        }
    }

    // Sends the end mark (a block of length 0) and waits for the helper. The caller holds the
    // current slot: it took it for the read that ended the loop (end of file or a failure).
    void stop_helper() {
        if (!helper_.joinable()) return;
        lengths_[slot()] = 0;
        filled_slots_.release();
        helper_.join();
    }

    std::unique_ptr<std::uint8_t[]> storage_;  // two read buffers, one after the other
    std::size_t lengths_[2] = {0, 0};
    std::size_t blocks_ = 0;
    SlotCount free_slots_{2};
    SlotCount filled_slots_{0};
    Sha256Hasher sha256_;
    Blake3Hasher blake3_;
    std::thread helper_;
};

}  // namespace

Result<FileHashes> hash_file(const std::filesystem::path& path) {
    auto file = platform::FileReader::open_no_follow(path);
    if (!file) return fail(io_path_error(path, file.error()));

    DigestPipeline pipeline;
    std::uint64_t size = 0;
    for (;;) {
        const std::span<std::uint8_t> buffer = pipeline.next_buffer();
        const auto count = file->read(buffer);
        if (!count) return fail(io_path_error(path, count.error()));
        if (*count == 0) break;
        pipeline.submit(*count);
        size += *count;
    }
    const auto [sha256, blake3] = pipeline.finish();
    return FileHashes{to_hex(sha256), to_hex(blake3), size};
}

}  // namespace launcher_core
