// The sealed account file: loading every kind of file, saving, and what a failed save keeps.
#include "account/store.hpp"

#include "account/hex32.hpp"
#include "fs/whole_file.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"
#include "platform/seal.hpp"
#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif


namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::write_file;

// The account file is unsealed by the system's own call, which the message of its failure names.
#ifdef _WIN32
constexpr std::string_view kUnsealCall = "CryptUnprotectData";
#else
constexpr std::string_view kUnsealCall = "crypto_aead_xchacha20poly1305_ietf_decrypt";
#endif
const std::string kUnsealFailed = "account file: " + std::string(kUnsealCall) + " failed (";

const std::string kId(64, 'a');
const std::string kTokenHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

AccountSession session_of(std::string account, std::optional<std::string> display_name, std::int64_t expires_at) {
    return AccountSession{std::move(account), std::move(display_name), *hex32_decode(kTokenHex), expires_at};
}

std::string error_text(const std::expected<AccountStore, AccountError>& store) {
    return store ? "ok" : store.error().message();
}

using launcher_test::as_unprivileged_user;

class AccountFile : public testing::Test {
protected:
    TempDir dir;
    fs::path root = dir / "install";
    fs::path file = root / "account.dat";
    platform::ScopedSealKeyLocation key{dir / "config" / "zoka-launcher" / "seal.key"};

    void SetUp() override { fs::create_directories(root); }

    void write_sealed(std::string_view plaintext, std::string_view entropy = AccountStore::kSealEntropy) {
        write_file(file, seal(bytes_of(plaintext), entropy).value());
    }

    std::string unsealed_file() {
        const std::string blob = read_file(file);
        const auto plaintext = unseal(bytes_of(blob), AccountStore::kSealEntropy);
        EXPECT_TRUE(plaintext.has_value());
        return plaintext ? std::string(plaintext->view()) : std::string();
    }

    AccountStore loaded() {
        auto store = AccountStore::load(root);
        EXPECT_TRUE(store.has_value()) << error_text(store);
        return std::move(store).value();
    }

    // Runs `check` as an unprivileged user while a saved account file cannot be read, the install
    // root's permissions being `root_perms`; the file must be the same afterwards.
    void while_the_file_is_unreadable(fs::perms root_perms, const std::function<void()>& check) {
        write_sealed(R"({"device_id":")" + kId + R"("})");
        const std::string before = read_file(file);
        fs::permissions(dir.path(), fs::perms(0755));
        fs::permissions(root, root_perms);
        {
            const launcher_test::UnreadableFile unreadable(file);
            as_unprivileged_user(dir / "unprivileged-config", check);
        }
        EXPECT_EQ(read_file(file), before);
    }
};

TEST_F(AccountFile, NoFileLoadsSignedOutWithAFreshIdAndWritesNothing) {
    const AccountStore first = loaded();
    const AccountStore second = loaded();
    EXPECT_EQ(first.session(), std::nullopt);
    EXPECT_EQ(first.path(), file);
    ASSERT_EQ(first.device_id().size(), 32U);
    EXPECT_NE(first.device_id(), second.device_id());
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_FALSE(fs::exists(dir / "config"));  // not even a sealing key
}

TEST_F(AccountFile, RandomSourceFailureGivesTheSystemTextAndNoId) {
    platform::ScopedRandomFailure broken(launcher_test::os_error(EIO));
    EXPECT_EQ(error_text(AccountStore::load(root)), "account file: " + io_error_text(launcher_test::os_error(EIO)));
}

TEST_F(AccountFile, SessionsRoundTripWithAndWithoutDisplayName) {
    for (const auto& display_name : {std::optional<std::string>("Ng\xc6\xb0\xe1\xbb\x9di \"A\""),
                                     std::optional<std::string>()}) {
        AccountStore store = loaded();
        ASSERT_TRUE(store.save(session_of("player1", display_name, -42)).has_value());
        const AccountStore back = loaded();
        EXPECT_EQ(back.device_id(), store.device_id());
        EXPECT_EQ(back.session(), (SessionSummary{"player1", display_name, -42}));
        ASSERT_TRUE(back.current_session().has_value());
        EXPECT_EQ(*back.current_session(), *store.current_session());
        fs::remove(file);
    }
}

TEST_F(AccountFile, PlaintextOfSignedInAndSignedOutFiles) {
    write_sealed(R"({"device_id":")" + kId + R"(","account":null,"device_token":null,"expires_at":null})");
    AccountStore store = loaded();
    ASSERT_TRUE(store.save(session_of("player1", "Name", 1700000000)).has_value());
    EXPECT_EQ(unsealed_file(), R"({"device_id":")" + kId +
                                   R"(","account":"player1","display_name":"Name","device_token":")" + kTokenHex +
                                   R"(","expires_at":1700000000})");

    ASSERT_TRUE(store.save(std::nullopt).has_value());
    EXPECT_EQ(store.session(), std::nullopt);
    EXPECT_EQ(unsealed_file(), R"({"device_id":")" + kId + R"(","account":null,"device_token":null,"expires_at":null})");
    EXPECT_EQ(loaded().device_id(), *hex32_decode(kId));  // sign-out keeps the device id
}

struct PlaintextCase {
    std::string_view name;
    std::string plaintext;
    std::string outcome;  // "signed in", "signed out" or the error's English text
};

class AccountFileContent : public testing::TestWithParam<PlaintextCase> {};

TEST_P(AccountFileContent, Loads) {
    TempDir dir;
    platform::ScopedSealKeyLocation key(dir / "keys" / "seal.key");
    write_file(dir / "account.dat", seal(bytes_of(GetParam().plaintext), AccountStore::kSealEntropy).value());
    const auto store = AccountStore::load(dir.path());
    if (!store) {
        EXPECT_EQ(store.error().message(), GetParam().outcome);
        return;
    }
    EXPECT_EQ(store->session() ? "signed in" : "signed out", GetParam().outcome);
    EXPECT_EQ(hex32_encode(std::span<const std::uint8_t, 32>(store->device_id().data(), 32)), kId);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountFileContent,
    testing::Values(
        PlaintextCase{"SignedIn",
                      R"({"device_id":")" + kId + R"(","account":"p","device_token":")" + kTokenHex + R"(","expires_at":1})",
                      "signed in"},
        PlaintextCase{"OnlyDeviceId", R"({"device_id":")" + kId + R"("})", "signed out"},
        PlaintextCase{"UpperCaseIdAndToken",
                      R"({"device_id":")" + std::string(64, 'A') + R"(","account":"p","device_token":"AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899","expires_at":1})",
                      "signed in"},
        PlaintextCase{"ExpiresAtNullDropsTheSession",
                      R"({"device_id":")" + kId + R"(","account":"p","device_token":")" + kTokenHex + R"(","expires_at":null})",
                      "signed out"},
        PlaintextCase{"AccountMissingDropsABadToken",
                      R"({"device_id":")" + kId + R"(","device_token":"zz","expires_at":1})", "signed out"},
        PlaintextCase{"LongAccountNameKept",
                      R"({"device_id":")" + kId + R"(","account":")" + std::string(300, 'x') + R"(","device_token":")" +
                          kTokenHex + R"(","expires_at":1})",
                      "signed in"},
        PlaintextCase{"ExtraKey", R"({"device_id":")" + kId + R"(","extra":1})", "account file: not an account file"},
        PlaintextCase{"NotJson", "device_id=" + kId, "account file: not an account file"},
        PlaintextCase{"Empty", "", "account file: not an account file"},
        PlaintextCase{"TrailingCharacters", R"({"device_id":")" + kId + R"("} )" + "x",
                      "account file: not an account file"},
        PlaintextCase{"DeviceIdMissing", R"({"account":null})", "account file: not an account file"},
        PlaintextCase{"ExpiresAtString",
                      R"({"device_id":")" + kId + R"(","account":"p","device_token":")" + kTokenHex + R"(","expires_at":"1"})",
                      "account file: not an account file"},
        PlaintextCase{"DeviceId63", R"({"device_id":")" + kId.substr(1) + R"("})", "account file: bad device id"},
        PlaintextCase{"DeviceIdNotHex", R"({"device_id":")" + kId.substr(1) + R"(g"})", "account file: bad device id"},
        PlaintextCase{"BadToken",
                      R"({"device_id":")" + kId + R"(","account":"p","device_token":")" + kTokenHex.substr(2) + R"(","expires_at":1})",
                      "account file: bad device token"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountFile, FilesThatDoNotUnsealAreReportedAndLeftAsTheyAre) {
    const std::string plaintext = R"({"device_id":")" + kId + R"("})";
    const std::string bad_message = kUnsealFailed + io_error_text(launcher_test::os_error(EBADMSG)) + ")";
    struct Variant {
        std::string_view name;
        std::string blob;
    };
    const std::string good = seal(bytes_of(plaintext), AccountStore::kSealEntropy).value();
    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    std::vector<Variant> variants = {
        {"another entropy", seal(bytes_of(plaintext), "zoka-launcher/account/v2").value()},
        {"a flipped byte", flipped},
        {"a truncated file", good.substr(0, good.size() - 1)},
    };
    // Another user's blob can only be made where the sealing key is a file of our own.
    if (!launcher_test::missing(launcher_test::Need::SealKeyFile)) {
        platform::ScopedSealKeyLocation other_user(dir / "other-user" / "zoka-launcher" / "seal.key");
        variants.push_back({"another user's key", seal(bytes_of(plaintext), AccountStore::kSealEntropy).value()});
    }
    for (const auto& variant : variants) {
        write_file(file, variant.blob);
        EXPECT_EQ(error_text(AccountStore::load(root)), bad_message) << variant.name;
        EXPECT_EQ(read_file(file), variant.blob) << variant.name;
    }
}

TEST_F(AccountFile, MissingOrLooseKeyIsAnUnsealFailure) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SealKeyFile);
    write_sealed(R"({"device_id":")" + kId + R"("})");
    const fs::path key_file = dir / "config" / "zoka-launcher" / "seal.key";
    fs::permissions(key_file, fs::perms(0644));
    EXPECT_EQ(error_text(AccountStore::load(root)),
              kUnsealFailed + "Operation not permitted (os error 1))");
    fs::remove(key_file);
    EXPECT_EQ(error_text(AccountStore::load(root)),
              kUnsealFailed + "No such file or directory (os error 2))");
    EXPECT_FALSE(fs::exists(key_file));
}

TEST_F(AccountFile, UnreadablePlacesAreStorageErrorsNotAMissingFile) {
    fs::create_directory(file);
    EXPECT_EQ(error_text(AccountStore::load(root)), "account file: " + io_error_text(launcher_test::os_error(EISDIR)));
}

TEST_F(AccountFile, APathThroughAFileIsAStorageError) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::NotAFolderError);
    write_file(dir / "not-a-folder", "x");
    EXPECT_EQ(error_text(AccountStore::load(dir / "not-a-folder")),
              "account file: " + io_error_text(launcher_test::os_error(ENOTDIR)));
}

TEST_F(AccountFile, ALinkThatNeverResolvesIsAStorageError) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SymbolicLinks);
    fs::create_symlink("account.dat", file);  // a link to itself never resolves
    EXPECT_EQ(error_text(AccountStore::load(root)), "account file: Too many levels of symbolic links (os error 40)");
}

TEST_F(AccountFile, UnreadableFileIsAStorageErrorAndStaysAsItIs) {
    while_the_file_is_unreadable(fs::perms(0755), [&] {
        EXPECT_EQ(error_text(AccountStore::load(root)),
                  "account file: " + io_error_text(launcher_test::UnreadableFile::error()));
    });
}

TEST_F(AccountFile, FilesBeyondSixtyFourKibibytesAreTooLargeAndKept) {
    // A real file is a few hundred bytes; one sealed to (about) 64 KiB still loads. The sealing
    // may pad to its block size, so the name is shortened until the sealed file fits.
    const std::string head = R"({"device_id":")" + kId + R"(","account":"p","display_name":")";
    const std::string tail = R"(","device_token":")" + kTokenHex + R"(","expires_at":5})";
    std::string name(65536 - head.size() - tail.size(), 'n');
    const auto sealed_form = [&] {
        const std::string plaintext = head + name + tail;
        return seal(bytes_of(plaintext), AccountStore::kSealEntropy).value();
    };
    std::string sealed = sealed_form();
    name.resize(name.size() - (sealed.size() - 65536));
    for (sealed = sealed_form(); sealed.size() > 65536; sealed = sealed_form()) name.pop_back();
    write_file(file, sealed);
    ASSERT_GT(fs::file_size(file), 65536u - 64);
    EXPECT_EQ(loaded().session()->display_name, name);

    // The limit itself, byte exact: a file of 65536 bytes is read whole and goes on to be
    // unsealed (these bytes are no sealed file), one byte more is too large.
    for (const std::uint64_t size : {std::uint64_t{65536}, std::uint64_t{65537}, std::uint64_t{1} << 32}) {
        SCOPED_TRACE(size);
        if (size <= 65537) {
            write_file(file, std::string(size, 'x'));
        } else if (const auto error = launcher_test::make_sparse_file(file, size)) {
            // Growing a plain file to 4 GiB would need that much free space on some systems.
            GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB: " << error.message();
        }
        const std::string text = error_text(AccountStore::load(root));
        if (size == 65536) {
            EXPECT_TRUE(text.starts_with(kUnsealFailed)) << text;
        } else {
            EXPECT_EQ(text, "account file: too large");
        }
        EXPECT_EQ(fs::file_size(file), size);
    }
}

#ifndef _WIN32
TEST_F(AccountFile, AFifoInThePlaceOfTheFileIsAStorageErrorWithoutWaiting) {
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << std::strerror(errno);
    auto load = std::async(std::launch::async, [&] { return error_text(AccountStore::load(root)); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the stuck load go (a writer that closes at once ends its wait) before failing.
        const int fd = ::open(file.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
        ADD_FAILURE() << "loading waited on the FIFO";
    }
    EXPECT_EQ(load.get(), "account file: " + io_error_text(launcher_test::os_error(EINVAL)));
    EXPECT_TRUE(fs::is_fifo(file));
}
#endif

TEST_F(AccountFile, SaveToALockedTargetKeepsTheOldFileAndTheNewSessionInMemory) {
    write_sealed(R"({"device_id":")" + kId + R"("})");
    const std::string before = read_file(file);
    AccountStore store = loaded();

    ScopedRetrySleep no_wait([](std::chrono::milliseconds) {});
    platform::ScopedMoveHook locked([](const fs::path&, const fs::path&) {
        return launcher_test::os_error(EBUSY);
    });
    const auto saved = store.save(session_of("player1", std::nullopt, 5));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "account file: " + core_error_to_string(CoreError::FileLocked{file}));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(store.session(), (SessionSummary{"player1", std::nullopt, 5}));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no temporary left
}

TEST_F(AccountFile, SaveOverAFolderFailsAndLeavesTheFolder) {
    AccountStore store = loaded();
    fs::create_directory(file);
    write_file(file / "inside", "kept");
    const auto saved = store.save(session_of("player1", std::nullopt, 5));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().debug().substr(0, 8), "Storage(");
    EXPECT_EQ(read_file(file / "inside"), "kept");
    EXPECT_EQ(store.session()->account, "player1");
}

// Where the key file is the seal's, a seal that fails for want of a key names the system's own
// sealing call, and nothing is written.
TEST_F(AccountFile, ASealThatFailsNamesTheSystemsCall) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SealKeyFile);
    AccountStore store = loaded();
    write_file(dir / "not-a-folder", "x");
    platform::ScopedSealKeyLocation nowhere(dir / "not-a-folder" / "zoka-launcher" / "seal.key");
    const auto saved = store.save(session_of("player1", std::nullopt, 5));
    ASSERT_FALSE(saved.has_value());
    const std::string message = saved.error().message();
    EXPECT_TRUE(message.starts_with("account file: crypto_aead_xchacha20poly1305_ietf_encrypt failed (")) << message;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(AccountFile, SaveIntoAnUnwritableFolderKeepsTheOldFile) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::PosixPermissions);
    write_sealed(R"({"device_id":")" + kId + R"("})");
    const std::string before = read_file(file);
    AccountStore store = loaded();
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(root, fs::perms(0555));
    fs::permissions(file, fs::perms(0644));

    const fs::path config = dir / "unprivileged-config";
    as_unprivileged_user(config, [&] {
        platform::ScopedSealKeyLocation own_key(config / "zoka-launcher" / "seal.key");
        const auto saved = store.save(session_of("player1", std::nullopt, 5));
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(saved.error().message().find("Permission denied (os error 13)") != std::string::npos)
            << saved.error().message();
        EXPECT_EQ(store.session(), (SessionSummary{"player1", std::nullopt, 5}));
    });
    EXPECT_EQ(read_file(file), before);
    fs::permissions(root, fs::perms(0755));
}

// Opening at start: a file that is there but cannot be used gives a fresh store, signed out with
// a new device id, and the file is kept: beside itself when it never opens for this user, in its
// place when it may open later. Either way the first save writes a new file that loads.
TEST_F(AccountFile, OpenStartsAfreshAndKeepsAFileItCannotUse) {
    const std::string plaintext = R"({"device_id":")" + kId + R"("})";
    const std::string bad_message = kUnsealFailed + io_error_text(launcher_test::os_error(EBADMSG)) + ")";
    const fs::path key_file = dir / "config" / "zoka-launcher" / "seal.key";
    struct Row {
        std::string_view name;
        std::function<void()> make;  // puts the file (and whatever stops it loading) in place
        bool set_aside;
        std::string error;  // the English text; empty: only its start is known ("{unseal call} failed")
        std::function<void()> undo = [] {};
    };
    std::vector<Row> rows = {
        {"damaged bytes", [&] { write_file(file, "not sealed at all"); }, true, ""},
        {"another entropy", [&] { write_sealed(plaintext, "zoka-launcher/account/v2"); }, true, ""},
        {"sealed, but not the account record", [&] { write_sealed(R"({"device":1})"); }, true,
         "account file: not an account file"},
        {"too large", [&] { write_file(file, std::string(65537, 'x')); }, true, "account file: too large"},
        {"a folder in its place", [&] { fs::create_directory(file); }, false,
         "account file: " + io_error_text(launcher_test::os_error(EISDIR))},
    };
    if (!launcher_test::missing(launcher_test::Need::SealKeyFile)) {
        rows.push_back({"another user's key",
                        [&] {
                            platform::ScopedSealKeyLocation other_user(dir / "other-user" / "seal.key");
                            write_sealed(plaintext);
                        },
                        true, bad_message});
        // No key, or a key refused where it is: the key may come back or be put right, and the
        // same bytes then open again.
        rows.push_back({"no key of this user at all",
                        [&] {
                            write_sealed(plaintext);
                            fs::remove(key_file);
                        },
                        false, kUnsealFailed + "No such file or directory (os error 2))"});
        rows.push_back({"a key reached through a link",
                        [&] {
                            write_sealed(plaintext);
                            fs::rename(key_file, key_file.parent_path() / "real.key");
                            fs::create_symlink(key_file.parent_path() / "real.key", key_file);
                        },
                        false,
                        kUnsealFailed + io_error_text(launcher_test::os_error(ELOOP)) + ")",
                        [&] {
                            fs::remove(key_file);
                            fs::rename(key_file.parent_path() / "real.key", key_file);
                        }});
        rows.push_back({"a key open to others",
                        [&] {
                            write_sealed(plaintext);
                            fs::permissions(key_file, fs::perms(0644));
                        },
                        false, kUnsealFailed + "Operation not permitted (os error 1))",
                        [&] { fs::permissions(key_file, fs::perms(0600)); }});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        const bool folder = fs::is_directory(file);
        const std::string before = folder ? std::string() : read_file(file);
        auto opened = AccountStore::open(root);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        ASSERT_TRUE(opened->unusable_file.has_value());
        const std::string error = opened->unusable_file->error.message();
        if (row.error.empty()) {
            EXPECT_TRUE(error.starts_with(kUnsealFailed)) << error;
        } else {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(opened->unusable_file->set_aside, row.set_aside);
        AccountStore& store = opened->store;
        EXPECT_EQ(store.path(), file);
        EXPECT_EQ(store.session(), std::nullopt);
        ASSERT_EQ(store.device_id().size(), 32U);
        EXPECT_NE(store.device_id(), *hex32_decode(kId));

        const fs::path aside = AccountStore::set_aside_path(file);
        EXPECT_EQ(aside, root / "account.dat.broken");
        if (row.set_aside) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_EQ(read_file(aside), before);
        } else {
            EXPECT_FALSE(fs::exists(aside));
            if (!folder) {
                EXPECT_EQ(read_file(file), before);
            }
        }
        row.undo();
        if (!folder) {  // nothing is ever written over a folder
            ASSERT_TRUE(store.save(session_of("player1", std::nullopt, 5)).has_value());
            EXPECT_EQ(loaded().session(), (SessionSummary{"player1", std::nullopt, 5}));
            if (row.set_aside) {
                EXPECT_EQ(read_file(aside), before);
            }
        }
        fs::remove_all(root);
        fs::create_directories(root);
    }
}

TEST_F(AccountFile, OpenLoadsAGoodFileAndStartsWithoutOneAsLoadDoes) {
    write_sealed(R"({"device_id":")" + kId + R"(","account":"p","device_token":")" + kTokenHex +
                 R"(","expires_at":1})");
    auto opened = AccountStore::open(root);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->unusable_file.has_value());
    EXPECT_EQ(opened->store.session(), (SessionSummary{"p", std::nullopt, 1}));
    EXPECT_EQ(opened->store.device_id(), *hex32_decode(kId));

    fs::remove(file);
    opened = AccountStore::open(root);
    ASSERT_TRUE(opened.has_value());
    EXPECT_FALSE(opened->unusable_file.has_value());
    EXPECT_EQ(opened->store.session(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(root));

    platform::ScopedRandomFailure broken(launcher_test::os_error(EIO));
    EXPECT_FALSE(AccountStore::open(root).has_value());
}

// A file that cannot be read now (held without sharing, or no permission) stays where it is,
// although the user could move it.
TEST_F(AccountFile, OpenLeavesAFileItCannotReadNowInPlace) {
    while_the_file_is_unreadable(fs::perms(0777), [&] {
        const auto opened = AccountStore::open(root);
        ASSERT_TRUE(opened.has_value());
        ASSERT_TRUE(opened->unusable_file.has_value());
        EXPECT_FALSE(opened->unusable_file->set_aside);
        EXPECT_EQ(opened->unusable_file->error.message(),
                  "account file: " + io_error_text(launcher_test::UnreadableFile::error()));
        EXPECT_EQ(opened->store.session(), std::nullopt);
        EXPECT_FALSE(fs::exists(AccountStore::set_aside_path(file)));
    });
    fs::permissions(root, fs::perms(0755));
}

// A file that cannot be moved aside now stays where it is; the next save replaces it.
TEST_F(AccountFile, OpenLeavesADamagedFileInPlaceWhenItCannotBeMoved) {
    write_file(file, "not sealed at all");
    platform::ScopedHardLinkHook no_second_name(
        [](const fs::path&, const fs::path&) { return launcher_test::os_error(EBUSY); });
    platform::ScopedMoveHook in_use([](const fs::path&, const fs::path&) { return launcher_test::os_error(EBUSY); });
    const auto opened = AccountStore::open(root);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(opened->unusable_file.has_value());
    EXPECT_FALSE(opened->unusable_file->set_aside);
    EXPECT_EQ(read_file(file), "not sealed at all");
    EXPECT_FALSE(fs::exists(AccountStore::set_aside_path(file)));
}

// The names in `folder`, sorted, with the content of each.
std::vector<std::pair<std::string, std::string>> files_in(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Opens the store over `bytes` in the account file, which must then be set aside; where it went.
fs::path set_aside_once(const fs::path& root, const std::string& bytes) {
    write_file(root / "account.dat", bytes);
    const auto opened = AccountStore::open(root);
    EXPECT_TRUE(opened.has_value());
    if (!opened || !opened->unusable_file) {
        ADD_FAILURE() << "the file loaded";
        return {};
    }
    EXPECT_TRUE(opened->unusable_file->set_aside);
    EXPECT_FALSE(fs::exists(root / "account.dat"));
    return opened->unusable_file->aside;
}

// On an install two users share, each one's launcher sets the other's file aside in turn: every
// file set aside keeps a name of its own, and the first user's own file is there to be found.
TEST_F(AccountFile, TwoUsersFilesSetAsideInTurnAreBothKept) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::SealKeyFile);
    const auto sign_in_as = [&](const fs::path& key_file, std::string_view account) {
        platform::ScopedSealKeyLocation user(key_file);
        auto opened = AccountStore::open(root);
        if (!opened) {
            ADD_FAILURE() << opened.error().message();
            return std::optional<AccountStore::UnusableFile>();
        }
        EXPECT_TRUE(opened->store.save(session_of(std::string(account), std::nullopt, 5)).has_value());
        return std::move(opened->unusable_file);
    };
    // Each user has a key of their own already, as each Windows user has.
    const fs::path first_key = dir / "first" / "seal.key";
    const fs::path second_key = dir / "second" / "seal.key";
    ASSERT_TRUE(platform::create_seal_key(first_key).has_value());
    ASSERT_TRUE(platform::create_seal_key(second_key).has_value());
    EXPECT_FALSE(sign_in_as(first_key, "first").has_value());
    const std::string first_file = read_file(file);
    const auto first_aside = sign_in_as(second_key, "second");
    ASSERT_TRUE(first_aside.has_value());
    EXPECT_EQ(first_aside->aside, root / "account.dat.broken");
    const std::string second_file = read_file(file);
    const auto second_aside = sign_in_as(first_key, "first");
    ASSERT_TRUE(second_aside.has_value());
    EXPECT_EQ(second_aside->aside, root / "account.dat.broken.2");

    EXPECT_EQ(read_file(root / "account.dat.broken"), first_file);
    EXPECT_EQ(read_file(root / "account.dat.broken.2"), second_file);
    // Put back by hand, the first user's own file opens for that user as it did.
    platform::ScopedSealKeyLocation first_user(first_key);
    fs::create_directories(dir / "own");
    fs::copy_file(root / "account.dat.broken", dir / "own" / "account.dat");
    const auto own = AccountStore::load(dir / "own");
    ASSERT_TRUE(own.has_value()) << error_text(own);
    EXPECT_EQ(own->session(), (SessionSummary{"first", std::nullopt, 5}));
}

// Files set aside one after the other take the numbers after the greatest in use; only the three
// newest stay, the oldest going first.
TEST_F(AccountFile, SetAsideFilesTakeTheNextNumberAndOnlyTheNewestStay) {
    EXPECT_EQ(set_aside_once(root, "first"), root / "account.dat.broken");
    EXPECT_EQ(set_aside_once(root, "second"), root / "account.dat.broken.2");
    EXPECT_EQ(set_aside_once(root, "third"), root / "account.dat.broken.3");
    using Files = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(files_in(root), (Files{{"account.dat.broken", "first"},
                                     {"account.dat.broken.2", "second"},
                                     {"account.dat.broken.3", "third"}}));
    EXPECT_EQ(set_aside_once(root, "fourth"), root / "account.dat.broken.4");
    EXPECT_EQ(files_in(root), (Files{{"account.dat.broken.2", "second"},
                                     {"account.dat.broken.3", "third"},
                                     {"account.dat.broken.4", "fourth"}}));

    // Names that only look like set-aside ones are neither counted nor removed.
    for (const char* other :
         {"account.dat.broken.02", "account.dat.broken.x", "account.dat.broken.1", "account.dat.old"}) {
        write_file(root / other, "other");
    }
    EXPECT_EQ(set_aside_once(root, "fifth"), root / "account.dat.broken.5");
    EXPECT_EQ(files_in(root), (Files{{"account.dat.broken.02", "other"},
                                     {"account.dat.broken.1", "other"},
                                     {"account.dat.broken.3", "third"},
                                     {"account.dat.broken.4", "fourth"},
                                     {"account.dat.broken.5", "fifth"},
                                     {"account.dat.broken.x", "other"},
                                     {"account.dat.old", "other"}}));
}

// Another launcher (another user's, on a shared install) setting its file aside at the same
// moment takes the name first: this one's file goes to the next number, and the other's stays.
// Where the file system has no second names, the file is moved to a name nothing has.
TEST_F(AccountFile, ASetAsideNameTakenMeanwhileIsNeverReplaced) {
    int calls = 0;
    {
        platform::ScopedHardLinkHook taken_first([&](const fs::path&, const fs::path& link) {
            if (calls++ == 0) write_file(link, "the other launcher's");
            return std::error_code();
        });
        EXPECT_EQ(set_aside_once(root, "mine"), root / "account.dat.broken.2");
    }
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(read_file(root / "account.dat.broken"), "the other launcher's");
    EXPECT_EQ(read_file(root / "account.dat.broken.2"), "mine");

    platform::ScopedHardLinkHook no_second_names(
        [](const fs::path&, const fs::path&) { return launcher_test::os_error(EPERM); });
    EXPECT_EQ(set_aside_once(root, "moved"), root / "account.dat.broken.3");
    EXPECT_EQ(read_file(root / "account.dat.broken"), "the other launcher's");
    EXPECT_EQ(read_file(root / "account.dat.broken.2"), "mine");
    EXPECT_EQ(read_file(root / "account.dat.broken.3"), "moved");
}

// Where no second name can be made, the file is moved by a move that never replaces: another
// launcher's file set aside at the chosen name at the very moment of the move stays, and the next
// number is taken.
TEST_F(AccountFile, ASetAsideMoveNeverReplacesAFileThatTookTheNameAtThatMoment) {
    platform::ScopedHardLinkHook no_second_names(
        [](const fs::path&, const fs::path&) { return launcher_test::os_error(EPERM); });
    std::vector<fs::path> moves;
    platform::ScopedMoveHook taken_at_the_move([&](const fs::path&, const fs::path& target) {
        if (moves.empty()) write_file(target, "the other launcher's");
        moves.push_back(target);
        return std::error_code();
    });
    EXPECT_EQ(set_aside_once(root, "mine"), root / "account.dat.broken.2");
    EXPECT_EQ(moves, (std::vector<fs::path>{root / "account.dat.broken", root / "account.dat.broken.2"}));
    EXPECT_EQ(read_file(root / "account.dat.broken"), "the other launcher's");
    EXPECT_EQ(read_file(root / "account.dat.broken.2"), "mine");
}

}  // namespace
}  // namespace launcher_core
