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

#include <cstddef>
#include <cstdint>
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
    // bits, "{unseal call} failed ({})" when unsealing fails (the system's call by its name,
    // `unseal_call_name`: CryptUnprotectData on Windows), "not an account file",
    // "bad device id", "bad device token". A file without a complete session loads signed out.
    static std::expected<AccountStore, AccountError> load(const std::filesystem::path& install_root);

    // Where account files that are no account file this user can open are kept, beside the file:
    // the first "account.dat.broken", the later ones "account.dat.broken.2", ".3" and on. A file
    // set aside takes the number after the greatest in use and never replaces anything there;
    // only the `kSetAsideKept` greatest numbers are kept, the older ones are removed.
    static std::filesystem::path set_aside_path(const std::filesystem::path& file, std::uint64_t number = 1);
    static constexpr std::size_t kSetAsideKept = 3;

    // A file that was there but could not be loaded.
    struct UnusableFile {
        AccountError error;           // what `load` gives for it
        bool set_aside = false;       // moved to `aside`; otherwise left where it was
        std::filesystem::path aside;  // the `set_aside_path` it was moved to, when set aside
    };
    struct Opened;

    // The store the launcher starts with, even when the file cannot be used: then signed out
    // with a new device id, and the first save writes a new file. A file that is no account file
    // this user can open (read whole and refused by the unsealing as damaged or sealed for another
    // user, key or entropy; too large; not the account record) is moved to a new `set_aside_path`
    // first. A file that may open later is left in place for that save to replace: it cannot be
    // read now (in use, no permission, not a plain file), or its unsealing failed for a reason
    // that may pass (no key of this user, a key refused where it is, the service unavailable).
    // So is a file that cannot be moved aside. Fails only when no random device id can be had,
    // and then touches nothing.
    static std::expected<Opened, AccountError> open(const std::filesystem::path& install_root);

    AccountStore(AccountStore&&) noexcept = default;
    AccountStore& operator=(AccountStore&&) noexcept = default;
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Takes `session` (none: signed out) and then writes the whole store, replacing the file
    // atomically. The store keeps the new session even when writing fails, and the file then
    // keeps its previous content. Failure: `AccountError::Storage` with "too large",
    // "{seal call} failed ({})" (`seal_call_name`: CryptProtectData on Windows) or the text of
    // the file write's error.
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

struct AccountStore::Opened {
    AccountStore store;
    std::optional<UnusableFile> unusable_file;  // none: the file loaded, or there was none
};

}  // namespace launcher_core
