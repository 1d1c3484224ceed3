// Per-user sealing of small secrets: what only the same user on this machine can open again,
// and where any change to the sealed bytes is detected.
//
// A sealed blob is a version byte, a fresh 24-byte nonce and the XChaCha20-Poly1305 (IETF)
// ciphertext with its tag, under this user's key (seal_key.hpp) and with `entropy` as
// additional data. The blob carries everything needed to open it; callers add no framing.
// Errors are the system's codes, shown with `io_error_text`: a blob that fails authentication
// (another key, another entropy, truncated, any byte changed, an unknown version) is EBADMSG.
#pragma once

#include "secret.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace launcher_core {

// Seals `plaintext`; equal plaintexts give different blobs. Makes the user's key when there is
// none yet. Errors: the key file's or the random source's.
std::expected<std::string, std::error_code> seal(std::span<const std::uint8_t> plaintext, std::string_view entropy);

// Opens a blob made by `seal` with the same entropy. Never makes a key: without a usable key file
// (missing, unreadable, another owner, open to others) it fails with that error, except for
// bytes that are no blob of `seal` at all (too short, an unknown version), refused at once.
std::expected<SecretBytes, std::error_code> unseal(std::span<const std::uint8_t> blob, std::string_view entropy);

// The names of the calls that seal and unseal on this system, for the messages of their
// failures: the per-user data protection's CryptProtectData and CryptUnprotectData on Windows,
// the AEAD encryption and decryption (crypto_aead_xchacha20poly1305_ietf_encrypt/_decrypt)
// elsewhere.
std::string_view seal_call_name();
std::string_view unseal_call_name();

// True for an `unseal` error that comes from the blob itself: it fails authentication under this
// user's key and the entropy (sealed by another user, another key or entropy, damaged, no sealed
// blob at all), so it never opens for this user. False for every failure that may pass: no key,
// a key refused where it is (a link, another owner, loose permissions), the service or memory
// unavailable.
bool unseal_refused_blob(const std::error_code& error);

}  // namespace launcher_core
