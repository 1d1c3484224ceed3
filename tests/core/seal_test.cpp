// Sealing for the current user: the key file and its checks, blobs that open only with the same
// key and entropy, and two processes making the first key at once.
#include "platform/seal.hpp"

#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using launcher_test::TempDir;

// Every seal and unseal below gets these same 24 characters; a blob opens only when its unseal is
// given exactly the entropy its seal was given.
constexpr std::string_view kEntropy = "0123456789abcdefghijklmn";

// Views the text's bytes in place, with no copy, for the byte-span parameters of seal and unseal.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits, so a folder equals 0700 only when nothing else is set.
    return info.st_mode & 07777;
}

std::error_code os_error(int value) { return {value, std::system_category()}; }

class Seal : public testing::Test {
protected:
    TempDir dir;
    fs::path key_folder = dir / "config" / "zoka-launcher";
    fs::path key_file = key_folder / "seal.key";
    // Declared after key_file because members are built in declaration order; while it lives, seal
    // and unseal use key_file instead of the user's own key.
    platform::ScopedSealKeyLocation location{key_file};

    std::string sealed(std::string_view plaintext, std::string_view entropy = kEntropy) {
        auto blob = seal(bytes_of(plaintext), entropy);
        // On failure the test is marked failed but goes on with an empty string, so the remaining
        // checks still run.
        EXPECT_TRUE(blob.has_value()) << blob.error().message();
        return blob.value_or("");
    }

    std::expected<SecretBytes, std::error_code> opened(std::string_view blob, std::string_view entropy = kEntropy) {
        return unseal(bytes_of(blob), entropy);
    }
};

TEST_F(Seal, FirstSealMakesAPrivateKeyAndBlobsOpenToTheSamePlaintext) {
    const std::string first = sealed("{\"device_id\":\"x\"}");
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_EQ(mode_of(key_folder), 0700U);
    EXPECT_EQ(mode_of(key_file), 0600U);
    EXPECT_EQ(fs::file_size(key_file), 32U);
    // Exactly one entry, the key file: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_folder), fs::directory_iterator()), 1);

    const std::string second = sealed("{\"device_id\":\"x\"}");
    EXPECT_NE(first, second);  // a fresh nonce each time
    // A fixed 41 bytes (1 + 24 + 16) on top of the plaintext's own 17, so the blob grows by
    // exactly the plaintext length.
    EXPECT_EQ(first.size(), 1 + 24 + 17 + 16U);
    for (const auto& blob : {first, second}) {
        const auto plaintext = opened(blob);
        ASSERT_TRUE(plaintext.has_value()) << plaintext.error().message();
        EXPECT_EQ(plaintext->view(), "{\"device_id\":\"x\"}");
    }
    const auto empty = opened(sealed(""));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(Seal, TamperedOrForeignBlobsNeverOpen) {
    const std::string blob = sealed("secret plaintext");

    std::vector<std::string> refused;
    for (std::size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        // Flipping the lowest bit of each byte in turn covers every position of the blob.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        refused.push_back(changed);
    }
    // Prefixes of length 0, 7, 14 and so on, then the blob one byte short and one byte long.
    for (std::size_t length = 0; length < blob.size(); length += 7) refused.push_back(blob.substr(0, length));
    refused.push_back(blob.substr(0, blob.size() - 1));
    refused.push_back(blob + '\0');
    for (const auto& bad : refused) {
        const auto plaintext = opened(bad);
        ASSERT_FALSE(plaintext.has_value());
        // Every kind of damage gives the same EBADMSG; the error does not say which part was
        // wrong.
        EXPECT_EQ(plaintext.error(), os_error(EBADMSG));
    }

    const auto other_entropy = opened(blob, "0123456789abcdefghijklmN");
    ASSERT_FALSE(other_entropy.has_value());
    EXPECT_EQ(other_entropy.error(), os_error(EBADMSG));

    // Points seal at a second, still missing key file, which the next seal creates; the blob opens
    // under that key but fails once key_file is in use again.
    platform::ScopedSealKeyLocation other_user(dir / "other" / "zoka-launcher" / "seal.key");
    const std::string foreign = sealed("secret plaintext");
    EXPECT_TRUE(opened(foreign).has_value());
    {
        platform::ScopedSealKeyLocation back(key_file);
        const auto plaintext = opened(foreign);
        ASSERT_FALSE(plaintext.has_value());
        EXPECT_EQ(plaintext.error(), os_error(EBADMSG));
    }
}

TEST_F(Seal, UnsealWithoutAUsableKeyFailsAndMakesNoKey) {
    // 64 bytes with a leading 0x01 get past the shape checks to the key lookup, so with no key
    // file the error is ENOENT, and unseal must not create the folder.
    const auto without_key = opened('\x01' + std::string(63, 'x'));
    ASSERT_FALSE(without_key.has_value());
    EXPECT_EQ(without_key.error(), os_error(ENOENT));
    EXPECT_FALSE(fs::exists(key_folder));
    // Bytes that no seal made are refused as such, key or no key.
    for (const std::string& bytes : {std::string(64, 'x'), std::string("\x01short")}) {
        // 64 'x' bytes lead with another byte, and "\x01short" is too short to be a blob, so both
        // are refused with EBADMSG before any key is looked up.
        EXPECT_EQ(opened(bytes).error(), os_error(EBADMSG));
    }
    EXPECT_FALSE(fs::exists(key_folder));

    const std::string blob = sealed("p");
    // Each mode lets the group or others read or write; any such bit makes unseal refuse the key
    // with EPERM.
    for (const auto perms : {fs::perms(0644), fs::perms(0640), fs::perms(0604), fs::perms(0660)}) {
        fs::permissions(key_file, perms);
        const auto loose = opened(blob);
        ASSERT_FALSE(loose.has_value());
        EXPECT_EQ(loose.error(), os_error(EPERM));
        EXPECT_FALSE(seal(bytes_of("p"), kEntropy).has_value());  // nor does a seal replace it
    }
    fs::permissions(key_file, fs::perms(0600));
    EXPECT_TRUE(opened(blob).has_value());

    // One byte short of the 32 the first test found gives EINVAL, unlike the EPERM of the mode and
    // owner checks.
    fs::resize_file(key_file, 31);
    EXPECT_EQ(opened(blob).error(), os_error(EINVAL));
}

TEST_F(Seal, AKeyOwnedByAnotherUserIsRefused) {
    const std::string blob = sealed("p");
    // Handing the key to uid and gid 65534 needs privileges; without them the test is skipped
    // rather than failed.
    if (::chown(key_file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "changing a file's owner needs privileges";
    const auto plaintext = opened(blob);
    ASSERT_FALSE(plaintext.has_value());
    EXPECT_EQ(plaintext.error(), os_error(EPERM));
}

TEST_F(Seal, AKeyThatIsALinkIsRefused) {
    const std::string blob = sealed("p");
    fs::rename(key_file, key_folder / "real.key");
    // The link points at the real key, still 0600 in the same folder, so only its being a link can
    // make the open fail; the test checks failure, not which error.
    fs::create_symlink(key_folder / "real.key", key_file);
    EXPECT_FALSE(opened(blob).has_value());
}

TEST_F(Seal, TwoProcessesMakingTheFirstKeyAtOnceShareOneKey) {
    constexpr int kRounds = 8;
    // Each round uses a fresh folder, so both children find no key and race to create the key
    // folder and its key.
    for (int round = 0; round < kRounds; ++round) {
        const fs::path folder = dir / ("race" + std::to_string(round));
        const fs::path file = folder / "zoka-launcher" / "seal.key";
        platform::ScopedSealKeyLocation here(file);
        fs::create_directories(folder);

        int start[2];
        // The pipe is a start gate: each child blocks reading it until every write end is closed,
        // which happens only when the parent closes its own after both forks.
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int child = 0; child < 2; ++child) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char go = 0;
                (void)::read(start[0], &go, 1);  // returns when the parent closes its end
                const auto blob = seal(bytes_of("from child " + std::to_string(child)), kEntropy);
                // Exit status 1 means seal failed, 2 that the blob could not be written out.
                int status = 1;
                if (blob) {
                    const fs::path out = folder / ("blob" + std::to_string(child));
                    FILE* f = std::fopen(out.c_str(), "wb");
                    status = (f != nullptr && std::fwrite(blob->data(), 1, blob->size(), f) == blob->size()) ? 0 : 2;
                    if (f != nullptr) std::fclose(f);
                }
                ::_exit(status);
            }
            children.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        // The parent opens both blobs with the one key it loads, so each child must have sealed
        // with that same key.
        for (int child = 0; child < 2; ++child) {
            const auto plaintext = opened(launcher_test::read_file(folder / ("blob" + std::to_string(child))));
            ASSERT_TRUE(plaintext.has_value()) << "round " << round << " child " << child;
            EXPECT_EQ(plaintext->view(), "from child " + std::to_string(child));
        }
        // One key, and no temporary file left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace launcher_core
