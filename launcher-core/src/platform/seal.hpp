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
// (missing, unreadable, another owner, open to others) it fails with that error.
std::expected<SecretBytes, std::error_code> unseal(std::span<const std::uint8_t> blob, std::string_view entropy);

}  // namespace launcher_core
