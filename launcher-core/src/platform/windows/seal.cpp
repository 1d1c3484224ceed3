#include "platform/seal.hpp"

#include "platform/windows/win32.hpp"

#include <dpapi.h>

#include <cstring>
#include <limits>

namespace launcher_core {
namespace {

DATA_BLOB blob_of(const void* data, std::size_t size) {
    return DATA_BLOB{static_cast<DWORD>(size), static_cast<BYTE*>(const_cast<void*>(data))};
}

bool fits(std::size_t size) { return size <= std::numeric_limits<DWORD>::max(); }

}  // namespace

// The system's per-user data protection: only the same Windows user can open the blob, and the
// entropy must match. Never a prompt.
std::expected<std::string, std::error_code> seal(std::span<const std::uint8_t> plaintext, std::string_view entropy) {
    if (!fits(plaintext.size()) || !fits(entropy.size())) {
        return std::unexpected(std::make_error_code(std::errc::value_too_large));
    }
    DATA_BLOB in = blob_of(plaintext.data(), plaintext.size());
    DATA_BLOB extra = blob_of(entropy.data(), entropy.size());
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::unexpected(platform::win32::last_error());
    }
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return sealed;
}

std::expected<SecretBytes, std::error_code> unseal(std::span<const std::uint8_t> blob, std::string_view entropy) {
    if (!fits(blob.size()) || !fits(entropy.size())) {
        return std::unexpected(std::make_error_code(std::errc::value_too_large));
    }
    DATA_BLOB in = blob_of(blob.data(), blob.size());
    DATA_BLOB extra = blob_of(entropy.data(), entropy.size());
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::unexpected(platform::win32::last_error());
    }
    SecretBytes plaintext(out.cbData);
    if (out.cbData != 0) std::memcpy(plaintext.data(), out.pbData, out.cbData);
    // The system's copy of the plaintext is wiped before its memory goes back.
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return plaintext;
}

std::string_view seal_call_name() { return "CryptProtectData"; }

std::string_view unseal_call_name() { return "CryptUnprotectData"; }

bool unseal_refused_blob(const std::error_code& error) {
    // The data protection says "the data is invalid" or "bad data" for a blob that is damaged,
    // sealed with another entropy or no sealed blob at all, and "key not valid for use in
    // specified state" for one whose key this user does not hold (another user's blob).
    for (const DWORD code : {static_cast<DWORD>(ERROR_INVALID_DATA), static_cast<DWORD>(NTE_BAD_DATA),
                             static_cast<DWORD>(NTE_BAD_KEY_STATE)}) {
        if (error == platform::win32::error(code)) return true;
    }
    return false;
}

}  // namespace launcher_core
