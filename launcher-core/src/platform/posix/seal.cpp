/*
 * Encrypts and authenticates bytes under this user's seal key, binding the caller's `entropy`
 * string as associated data so that the same string is needed to open them. A sealed blob is one
 * version byte, then a random nonce, then the ciphertext with its tag. `seal` creates the key when
 * its file is missing, while `unseal` only reads it. Every libsodium call runs only after
 * `sodium_ready` has succeeded. A blob that is malformed and one that fails to decrypt both end in
 * EBADMSG, which `unseal_refused_blob` recognises.
 */
#include "platform/seal.hpp"
#include "platform/posix/descriptor.hpp"

#include "platform/random.hpp"
#include "platform/seal_key.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>

namespace launcher_core {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// One version byte plus the 24-byte XChaCha20 nonce gives 25 bytes, so a 10-byte plaintext seals
// to 25 + 10 + 16 = 51 bytes.
constexpr std::size_t kHeaderSize = 1 + kNonceSize;
// The key file holds exactly the number of bytes the cipher takes, so a key that was read can be
// passed straight to encrypt and decrypt.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == platform::kSealKeySize);

using platform::posix::errno_code;

// sodium_init is safe to call from several threads and more than once.
bool sodium_ready() {
    // The static is set once, so a failed init stays false and every later call returns ENOSYS.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The entropy is authenticated but neither encrypted nor stored in the blob, so `unseal` must be
// given the same string.
const unsigned char* entropy_bytes(std::string_view entropy) {
    return reinterpret_cast<const unsigned char*>(entropy.data());
}

std::expected<SecretBytes, std::error_code> user_key(bool create_when_missing) {
    const auto path = platform::seal_key_path();
    if (!path) return std::unexpected(path.error());
    auto key = platform::read_seal_key(*path);
    // Any read error other than a missing file, such as EPERM for a key owned by someone else, is
    // returned rather than replaced by a new key.
    if (key || !create_when_missing || key.error() != std::errc::no_such_file_or_directory) return key;
    return platform::create_seal_key(*path);
}

}  // namespace

std::expected<std::string, std::error_code> seal(std::span<const std::uint8_t> plaintext, std::string_view entropy) {
    if (!sodium_ready()) return std::unexpected(errno_code(ENOSYS));
    const auto key = user_key(true);
    if (!key) return std::unexpected(key.error());

    // The buffer is sized for the full output, and it is trimmed to the length that encrypt
    // reports.
    std::string blob(kHeaderSize + plaintext.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = kBlobVersion;
    if (auto error = platform::random_bytes({out + 1, kNonceSize})) return std::unexpected(error);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + kHeaderSize, &written, plaintext.data(), plaintext.size(),
                                               entropy_bytes(entropy), entropy.size(), nullptr, out + 1,
                                               key->data());
    blob.resize(kHeaderSize + static_cast<std::size_t>(written));
    return blob;
}

std::expected<SecretBytes, std::error_code> unseal(std::span<const std::uint8_t> blob, std::string_view entropy) {
    if (!sodium_ready()) return std::unexpected(errno_code(ENOSYS));
    // Bytes that no seal made never open, whatever key this user has or will have.
    if (blob.size() < kHeaderSize + kTagSize || blob[0] != kBlobVersion) return std::unexpected(errno_code(EBADMSG));
    // No key is created here: a fresh key could never open an existing blob, so a missing file
    // returns the read error.
    const auto key = user_key(false);
    if (!key) return std::unexpected(key.error());

    SecretBytes plaintext(blob.size() - kHeaderSize - kTagSize);
    unsigned long long length = 0;
    // The ciphertext passed in includes the tag, hence `blob.size() - kHeaderSize`, and `length`
    // comes back as that size minus the tag.
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
        plaintext.data(), &length, nullptr, blob.data() + kHeaderSize, blob.size() - kHeaderSize,
        entropy_bytes(entropy), entropy.size(), blob.data() + 1, key->data());
    // A wrong key, different entropy or any altered byte all fail authentication, and each gives
    // the same EBADMSG as a malformed blob.
    if (rc != 0) return std::unexpected(errno_code(EBADMSG));
    plaintext.resize(static_cast<std::size_t>(length));
    return plaintext;
}

std::string_view seal_call_name() { return "crypto_aead_xchacha20poly1305_ietf_encrypt"; }

std::string_view unseal_call_name() { return "crypto_aead_xchacha20poly1305_ietf_decrypt"; }

bool unseal_refused_blob(const std::error_code& error) { return error == errno_code(EBADMSG); }

}  // namespace launcher_core
