// Digests and key ids: SHA-256 (OpenSSL) and BLAKE3 (unkeyed, 32-byte output) of bytes in
// memory and of whole files, and the lowercase hex text in which the update metadata names them.
#pragma once

#include "error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace launcher_core {

using Digest32 = std::array<std::uint8_t, 32>;

// The two digests of one file, computed from a single read of it.
struct FileHashes {
    std::string sha256;  // 64 lowercase hex characters
    std::string blake3;  // 64 lowercase hex characters
    std::uint64_t size = 0;  // bytes actually read

    bool operator==(const FileHashes&) const = default;
};

// Lowercase hex ("0123456789abcdef"), two characters per byte, high half first, no separators.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Incremental SHA-256. Out of memory inside OpenSSL throws std::bad_alloc.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // Ends the digest; the hasher must not be used afterwards.
    Digest32 finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Incremental BLAKE3 (default unkeyed mode, 32-byte output).
class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    Digest32 finish() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

Digest32 sha256_digest(std::span<const std::uint8_t> bytes);
Digest32 blake3_digest(std::span<const std::uint8_t> bytes);

// Digests of bytes in memory as 64 lowercase hex characters; they cannot fail.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);
std::string blake3_hex(std::span<const std::uint8_t> bytes);
std::string blake3_hex(std::string_view bytes);

// Key id of an ed25519 public key: the first 8 bytes of the SHA-256 of the 32 key bytes
// (not of their hex form), as 16 lowercase hex characters.
std::string keyid_for_public_key(std::span<const std::uint8_t, 32> public_key);

// Size of the read buffer of `hash_file`: each read asks the system for up to this many bytes.
inline constexpr std::size_t kHashReadBufferSize = 262144;

// SHA-256 and BLAKE3 of a whole file, read once from start to end; `size` is the number of
// bytes read, not the size the file system reports. Large files are hashed with the two
// digests running side by side on two threads, fed from the same read buffers. The files hashed
// lie below the install root: a link at `path` is refused, never followed, and so is anything
// else but a regular file, at once (`platform::FileReader::open_no_follow`).
// Failure: CoreError::IoPath naming `path` (cannot open, or a read fails; nothing is retried).
Result<FileHashes> hash_file(const std::filesystem::path& path);

}  // namespace launcher_core
