// The account file "account.dat" in the install root: this installation's device id and the
// signed-in session, sealed for the current user.
//
// Loaded once when the window opens; afterwards the store is moved between the account card and
// the one account task that runs at a time, and never read from disk again.
#pragma once

#include "account/session.hpp"
#include "account/summary.hpp"
#include "error.hpp"
#include "secret.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace launcher_core {

class AccountStore {
public:
    static constexpr std::string_view kFileName = "account.dat";
    // Bound to the account file's seal as additional data. Not a secret and not what protects
    // the file (the user's sealing key is); it keeps blobs sealed for another purpose from
    // opening as an account file. Changing it makes every existing account file unreadable.
    static constexpr std::string_view kSealEntropy = "zoka-launcher/account/v1";

    // Reads "account.dat" in `install_root`. Without that file: signed out with a new random
    // device id, and nothing is written until the first save. Every failure is
    // `AccountError::Storage` and leaves the file as it is: the system's text when the file's
    // existence or content cannot be read (or no random id can be had), "too large" beyond 32
    // bits, "CryptUnprotectData failed ({})" when unsealing fails, "not an account file",
    // "bad device id", "bad device token". A file without a complete session loads signed out.
    static std::expected<AccountStore, AccountError> load(const std::filesystem::path& install_root);

    AccountStore(AccountStore&&) noexcept = default;
    AccountStore& operator=(AccountStore&&) noexcept = default;
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Takes `session` (none: signed out) and then writes the whole store, replacing the file
    // atomically. The store keeps the new session even when writing fails, and the file then
    // keeps its previous content. Failure: `AccountError::Storage` with "too large",
    // "CryptProtectData failed ({})" or the text of the file write's error.
    std::expected<void, AccountError> save(std::optional<AccountSession> session);

    // The session as the view may see it; none when signed out.
    std::optional<SessionSummary> session() const;

    // The whole session, token included, for the requests that send it.
    const std::optional<AccountSession>& current_session() const { return session_; }
    // The 32-byte device id; it survives sign-out.
    const SecretBytes& device_id() const { return device_id_; }
    const std::filesystem::path& path() const { return path_; }

private:
    AccountStore(std::filesystem::path path, SecretBytes device_id, std::optional<AccountSession> session);

    std::filesystem::path path_;
    SecretBytes device_id_;
    std::optional<AccountSession> session_;
};

}  // namespace launcher_core
