#include "platform/seal_key.hpp"

#include "platform/test_hooks.hpp"

#include <utility>

namespace launcher_core::platform {

// Windows seals with the system's per-user data protection (see seal.cpp of this back end): there
// is no key file, and every call here says so.

namespace {
std::error_code no_key_file() { return std::make_error_code(std::errc::not_supported); }
}  // namespace

std::expected<std::filesystem::path, std::error_code> seal_key_path() { return std::unexpected(no_key_file()); }

std::expected<SecretBytes, std::error_code> read_seal_key(const std::filesystem::path&) {
    return std::unexpected(no_key_file());
}

std::expected<SecretBytes, std::error_code> create_seal_key(const std::filesystem::path&) {
    return std::unexpected(no_key_file());
}

// Kept for the tests' sake only: no key file is ever read here.
HookSlot<std::optional<std::filesystem::path>>& seal_key_location_slot() {
    static HookSlot<std::optional<std::filesystem::path>> slot;
    return slot;
}

}  // namespace launcher_core::platform
