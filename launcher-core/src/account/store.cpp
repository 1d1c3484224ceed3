#include "account/store.hpp"

#include "account/hex32.hpp"
#include "byte_class.hpp"
#include "fs/whole_file.hpp"
#include "platform/file_reader.hpp"
#include "platform/fs.hpp"
#include "platform/open_folder.hpp"
#include "platform/random.hpp"
#include "platform/seal.hpp"
#include "records/account_form.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core {
namespace {

static_assert(AccountStore::kSealEntropy.size() == 24);

// The real file is a few hundred bytes; anything much larger is not ours to read whole.
constexpr std::uint64_t kMaxFileSize = 65536;

std::unexpected<AccountError> storage(std::string text) {
    return std::unexpected(AccountError(AccountError::Storage{std::move(text)}));
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Why a file that is there gave no store.
struct ReadFailure {
    AccountError error;
    // The bytes are no account file this user can open, now or later; otherwise the file could
    // not be read now and may well be fine.
    bool file_unusable = false;
};

std::unexpected<ReadFailure> cannot_read_now(std::string text) {
    return std::unexpected(ReadFailure{AccountError(AccountError::Storage{std::move(text)}), false});
}

std::unexpected<ReadFailure> unusable(std::string text) {
    return std::unexpected(ReadFailure{AccountError(AccountError::Storage{std::move(text)}), true});
}

// The sealed bytes of the file; none when there is definitely no file. Only "not found" counts
// as no file: a file that is there but cannot be seen must not be overwritten by the next save.
std::expected<std::optional<std::string>, ReadFailure> read_sealed_file(const std::filesystem::path& path) {
    // Only a regular file: a FIFO or a device there would hold the load up, or never end.
    auto file = platform::FileReader::open_regular(path);
    if (!file) {
        if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return cannot_read_now(io_error_text(file.error()));
    }
    const auto size = file->size();
    if (!size) return cannot_read_now(io_error_text(size.error()));
    if (*size > kMaxFileSize) return unusable("too large");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(*size));
    std::array<std::uint8_t, 16384> buffer{};
    for (;;) {
        // At most one byte past the limit is asked for: a file that grows while it is read is
        // never read further than that.
        const std::size_t wanted = std::min<std::size_t>(buffer.size(), kMaxFileSize + 1 - bytes.size());
        const auto n = file->read(std::span(buffer.data(), wanted));
        if (!n) return cannot_read_now(io_error_text(n.error()));
        if (*n == 0) break;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *n);
        if (bytes.size() > kMaxFileSize) return unusable("too large");
    }
    return bytes;
}

// What an account file holds.
struct FileContent {
    SecretBytes device_id;
    std::optional<AccountSession> session;
};

// The content of the file at `path`; none when there is no file.
std::expected<std::optional<FileContent>, ReadFailure> read_account_file(const std::filesystem::path& path) {
    const auto sealed = read_sealed_file(path);
    if (!sealed) return std::unexpected(sealed.error());
    if (!*sealed) return std::nullopt;

    const auto plaintext = unseal(as_bytes(**sealed), AccountStore::kSealEntropy);
    if (!plaintext) {
        std::string text = std::string(unseal_call_name()) + " failed (" + io_error_text(plaintext.error()) + ")";
        // Only the blob itself refused means these bytes never open for this user; a missing or
        // refused key, or a service that failed, may well let the same bytes open next time.
        return unseal_refused_blob(plaintext.error()) ? unusable(std::move(text)) : cannot_read_now(std::move(text));
    }
    auto form = StoredForm::from_json(plaintext->view());
    if (!form) return unusable("not an account file");
    auto device_id = hex32_decode(form->device_id.view());
    if (!device_id) return unusable("bad device id");

    std::optional<AccountSession> session;
    if (form->account && form->device_token && form->expires_at) {
        auto token = hex32_decode(form->device_token->view());
        if (!token) return unusable("bad device token");
        // The file is our own writing: the name is taken as stored, without the site's limits.
        session = AccountSession{std::move(*form->account), std::move(form->display_name), std::move(*token),
                                 *form->expires_at};
    }
    return FileContent{std::move(*device_id), std::move(session)};
}

// The file's content, or without a file a fresh one: signed out with a new random device id.
std::expected<FileContent, AccountError> content_or_fresh(std::optional<FileContent> content) {
    if (content) return std::move(*content);
    SecretBytes device_id(32);
    // A failing source must not leave a fixed or partial id that the site would then see.
    if (auto error = platform::random_bytes(device_id.span())) return storage(io_error_text(error));
    return FileContent{std::move(device_id), std::nullopt};
}

std::optional<std::span<const std::uint8_t, 32>> as_32_bytes(const SecretBytes& bytes) {
    if (bytes.size() != 32) return std::nullopt;
    return std::span<const std::uint8_t, 32>(bytes.data(), 32);
}

// A set-aside file's number in the name `entry` of the account file's folder: 1 for
// "account.dat.broken", N for "account.dat.broken.N" (N from 2, decimal without a leading zero);
// none for any other name.
std::optional<std::uint64_t> set_aside_number(std::string_view entry) {
    constexpr std::string_view kFirst = "account.dat.broken";
    static_assert(kFirst.starts_with(AccountStore::kFileName));
    if (!entry.starts_with(kFirst)) return std::nullopt;
    entry.remove_prefix(kFirst.size());
    if (entry.empty()) return 1;
    if (!entry.starts_with('.')) return std::nullopt;
    entry.remove_prefix(1);
    // Up to 18 digits: the number after the greatest one still fits.
    if (entry.empty() || entry.size() > 18 || entry.front() == '0' || !every_byte(entry, is_decimal_digit)) {
        return std::nullopt;
    }
    std::uint64_t number = 0;
    (void)std::from_chars(entry.data(), entry.data() + entry.size(), number);
    if (number < 2) return std::nullopt;
    return number;
}

// The numbers of the set-aside files in `folder`, smallest first; none when it cannot be listed.
std::vector<std::uint64_t> set_aside_numbers(const std::filesystem::path& folder) {
    std::vector<std::uint64_t> numbers;
    const auto opened = platform::OpenFolder::open(folder);
    if (!opened) return numbers;
    const auto entries = opened->entries();
    if (!entries) return numbers;
    for (const auto& entry : *entries) {
        if (const auto number = set_aside_number(entry.name)) numbers.push_back(*number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

enum class AsideMove { Done, NameTaken, Failed };

// Moves `file` to `aside` unless something has that name, never over it: `aside` is made a
// second name of the file, which fails when the name is taken, and the file's own name then
// goes. Where no second name can be made (a file system without them; on Windows, another
// user's file), the file is moved by a move that refuses a taken name itself.
AsideMove move_to_free_name(const std::filesystem::path& file, const std::filesystem::path& aside) {
    const std::error_code linked = platform::create_hard_link(file, aside);
    if (linked == std::errc::file_exists) return AsideMove::NameTaken;
    if (!linked) {
        if (!platform::remove_file(file)) return AsideMove::Done;
        // The file keeps its place, with its one name as before, when that name cannot go.
        (void)platform::remove_file(aside);
        return AsideMove::Failed;
    }
    const std::error_code moved = platform::move_without_replacing(file, aside);
    if (moved == std::errc::file_exists) return AsideMove::NameTaken;
    return moved ? AsideMove::Failed : AsideMove::Done;
}

// Moves `file` to the set-aside name numbered after every one in use (a name taken meanwhile,
// by another launcher setting its own file aside, passes to the next number), then removes the
// oldest set-aside files beyond `kSetAsideKept`. Returns the name, or none when the file is
// still where it was.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& file) {
    constexpr int kNamesTried = 8;
    const std::filesystem::path folder = file.parent_path();
    const auto in_use = set_aside_numbers(folder);
    std::uint64_t number = in_use.empty() ? 1 : in_use.back() + 1;
    std::optional<std::filesystem::path> moved;
    for (int tried = 0; tried < kNamesTried && !moved; ++tried, ++number) {
        std::filesystem::path aside = AccountStore::set_aside_path(file, number);
        const AsideMove outcome = move_to_free_name(file, aside);
        if (outcome == AsideMove::Failed) return std::nullopt;
        if (outcome == AsideMove::Done) moved = std::move(aside);
    }
    if (!moved) return std::nullopt;
    const auto kept = set_aside_numbers(folder);
    for (std::size_t i = 0; i + AccountStore::kSetAsideKept < kept.size(); ++i) {
        (void)platform::remove_file(AccountStore::set_aside_path(file, kept[i]));
    }
    return moved;
}

}  // namespace

AccountStore::AccountStore(std::filesystem::path path, SecretBytes device_id, std::optional<AccountSession> session)
    : path_(std::move(path)), device_id_(std::move(device_id)), session_(std::move(session)) {}

std::expected<AccountStore, AccountError> AccountStore::load(const std::filesystem::path& install_root) {
    auto path = install_root / kFileName;
    auto read = read_account_file(path);
    if (!read) return std::unexpected(std::move(read.error().error));
    auto content = content_or_fresh(std::move(*read));
    if (!content) return std::unexpected(std::move(content.error()));
    return AccountStore(std::move(path), std::move(content->device_id), std::move(content->session));
}

std::filesystem::path AccountStore::set_aside_path(const std::filesystem::path& file, std::uint64_t number) {
    std::filesystem::path aside = file;
    aside += number <= 1 ? std::string(".broken") : ".broken." + std::to_string(number);
    return aside;
}

std::expected<AccountStore::Opened, AccountError> AccountStore::open(const std::filesystem::path& install_root) {
    auto path = install_root / kFileName;
    auto read = read_account_file(path);
    auto content = content_or_fresh(read ? std::move(*read) : std::nullopt);
    if (!content) return std::unexpected(std::move(content.error()));
    std::optional<UnusableFile> unusable_file;
    if (!read) {
        // Kept beside itself rather than overwritten by the next save. A file that cannot be
        // moved now stays where it is.
        std::optional<std::filesystem::path> aside;
        if (read.error().file_unusable) aside = move_aside(path);
        unusable_file = UnusableFile{std::move(read.error().error), aside.has_value(),
                                     std::move(aside).value_or(std::filesystem::path())};
    }
    return Opened{AccountStore(std::move(path), std::move(content->device_id), std::move(content->session)),
                  std::move(unusable_file)};
}

std::expected<void, AccountError> AccountStore::save(std::optional<AccountSession> session) {
    // Taken first, so that the store holds the new session whatever happens to the file.
    session_ = std::move(session);

    const auto device_id = as_32_bytes(device_id_);
    if (!device_id) return storage("bad device id");
    StoredForm form{hex32_encode(*device_id), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (session_) {
        const auto token = as_32_bytes(session_->device_token);
        if (!token) return storage("bad device token");
        form.account = session_->account;
        form.display_name = session_->display_name;
        form.device_token = hex32_encode(*token);
        form.expires_at = session_->expires_at;
    }
    const auto plaintext = form.to_compact_json();
    if (!plaintext) return storage(core_error_to_string(plaintext.error()));
    if (plaintext->size() > kMaxFileSize) return storage("too large");

    const auto sealed = seal(as_bytes(plaintext->view()), kSealEntropy);
    if (!sealed) return storage(std::string(seal_call_name()) + " failed (" + io_error_text(sealed.error()) + ")");
    // Never write a file that the next load would refuse.
    if (sealed->size() > kMaxFileSize) return storage("too large");
    if (auto written = write_file_atomic(path_, *sealed); !written) {
        return storage(core_error_to_string(written.error()));
    }
    return {};
}

std::optional<SessionSummary> AccountStore::session() const {
    if (!session_) return std::nullopt;
    return SessionSummary{session_->account, session_->display_name, session_->expires_at};
}

}  // namespace launcher_core
