// English and Vietnamese texts of every error variant, checked byte for byte.
#include "error.hpp"

#include "support/system.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace launcher_core {
namespace {

using P = std::filesystem::path;
// Code 2 in the generic category; the IoPath and Io rows expect its standard text followed by the
// raw number in the form "(os error 2)".
const std::error_code kNotFound(2, std::generic_category());

// One expected outcome per CoreError variant: the error value, the alternative index it must hold
// inside CoreError::Value, and its exact English text.
struct Row {
    CoreError error;
    // Must equal the row's position in english_rows, because the rows are listed in variant order.
    std::size_t index;
    // Compared byte for byte with core_error_to_string, so spacing, quotes and punctuation all
    // count.
    std::string english;
};

// Built fresh on each call so every test gets its own copy. VietnameseMessageByVariant pairs these
// rows with its own expected list by position. A new variant therefore needs its row inserted here
// and its Vietnamese text inserted at the same position there.
std::vector<Row> english_rows() {
    return {
        {CoreError::InvalidPath{"a/../b", "parent segment"}, 0, "invalid relative path 'a/../b': parent segment"},
        {CoreError::PathEscapesRoot{"x/y"}, 1, "path 'x/y' escapes root or crosses a reparse point/symlink"},
        {CoreError::MetadataTooLarge{"root.2.json", 70000, 65536}, 2,
         "metadata 'root.2.json' exceeds max allowed size (70000 > 65536 bytes)"},
        {CoreError::InvalidSignature{"root", "bad hex"}, 3, "invalid signature on root metadata: bad hex"},
        {CoreError::ThresholdNotMet{"snapshot", 1, 2}, 4,
         "signature threshold not met on snapshot metadata (valid 1 < required 2)"},
        {CoreError::RollbackDetected{"timestamp", 3, 7}, 5,
         "rollback detected on timestamp metadata: remote version 3 < trusted version 7"},
        {CoreError::MetadataExpired{"timestamp", "2026-01-01T00:00:00+00:00", "2026-02-01T00:00:00+00:00"}, 6,
         "metadata 'timestamp' expired at 2026-01-01T00:00:00+00:00 (now 2026-02-01T00:00:00+00:00)"},
        {CoreError::MetadataFromFuture{"release", "2027-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00"}, 7,
         "metadata 'release' issued in the future at 2027-01-01T00:00:00+00:00 (now 2026-01-01T00:00:00+00:00)"},
        {CoreError::InvalidChannelName{"Live", "uppercase"}, 8, "invalid channel name 'Live': uppercase"},
        {CoreError::ChannelMismatch{"snapshot", "live", "beta"}, 9,
         "channel mismatch on snapshot: expected 'live', got 'beta'"},
        {CoreError::HashMismatch{"a.bin", "00", "11"}, 10, "hash mismatch on 'a.bin': expected 00, got 11"},
        {CoreError::SizeMismatch{"a.bin", 10, 9}, 11, "size mismatch on 'a.bin': expected 10 bytes, got 9 bytes"},
        {CoreError::ChunkFailed{"abcd", 3, "hash"}, 12, "chunk abcd failed verification after 3 attempts: hash"},
        {CoreError::InsufficientDiskSpace{P("/games"), 100, 5}, 13,
         "insufficient disk space on '/games': need 100 bytes, available 5 bytes"},
        {CoreError::FileLocked{P("/g/a.exe")}, 14, "file is locked or in use: '/g/a.exe'"},
        {CoreError::GameRunning{"pid 7"}, 15, "game client appears to be running (pid 7); close it before updating"},
        {CoreError::AlreadyRunning{P("/g/state/launcher.lock")}, 16,
         "another launcher instance is already running for this install root (/g/state/launcher.lock)"},
        {CoreError::ApplyFailed{P("/g/a"), "denied"}, 17, "apply failed on '/g/a': denied; previous version restored cleanly"},
        {CoreError::RollbackFailed{"locked"}, 18, "apply rollback itself encountered errors: locked"},
        {CoreError::ApplyInterrupted{"BeforeOp"}, 19, "apply interrupted before completion at BeforeOp"},
        {CoreError::FinalizeFailed{"disk"}, 20,
         "update committed to disk, but finalizing state files failed (disk); next startup will finish automatically"},
        {CoreError::DownloadCancelled{}, 21, "download cancelled by user"},
        {CoreError::NoMirrors{}, 22, "no mirrors configured"},
        {CoreError::InvalidMirrorUrl{"http://m", "https only"}, 23, "insecure or invalid mirror URL 'http://m': https only"},
        {CoreError::Network{"https://m/x", "timeout"}, 24, "network request failed for 'https://m/x': timeout"},
        {CoreError::HttpStatus{503, "https://m/x"}, 25, "mirror returned HTTP 503 for 'https://m/x'"},
        {CoreError::SelfUpdateFailed{"no marker"}, 26, "self-update failed: no marker"},
        {CoreError::NotInstalled{"client"}, 27, "component 'client' is not installed"},
        {CoreError::InvalidLaunchState{"client", "missing exe"}, 28, "invalid launch state for client: missing exe"},
        {CoreError::PublishVersionNotGreater{"release", 4, "live", 5}, 29,
         "cannot publish release version 4 on channel 'live': must be greater than current version 5"},
        {CoreError::ChannelMetadataUnreadable{P("/p/t.json"), "eof"}, 30,
         "existing channel metadata '/p/t.json' cannot be read or parsed: eof"},
        {CoreError::LauncherVersionMismatch{P("/p/l.exe"), 2, 3}, 31,
         "launcher binary '/p/l.exe' reports compiled version 2, but publish config requests version 3"},
        {CoreError::LauncherVersionCheckFailed{P("/p/l.exe"), "exit 1"}, 32,
         "launcher binary '/p/l.exe' failed --print-launcher-version check: exit 1"},
        {CoreError::InvalidManifest{"empty"}, 33, "invalid manifest or format: empty"},
        {CoreError::IoPath{P("/x"), kNotFound}, 34, "I/O error on '/x': No such file or directory (os error 2)"},
        {CoreError::Io{kNotFound}, 35, "I/O error: No such file or directory (os error 2)"},
        {CoreError::Json{JsonError{"missing field `version`", 3, 1}}, 36,
         "JSON error: missing field `version` at line 3 column 1"},
        {CoreError::TomlDe{TomlDeError{"expected a string", 2, 11}}, 37,
         "TOML deserialize error: expected a string at line 2 column 11"},
        {CoreError::TomlSer{TomlSerError{"unsupported"}}, 38, "TOML serialize error: unsupported"},
    };
}

// Two checks keep the table complete and ordered. The size check fails if a variant has no row.
// The per-row index check fails if a row sits in the wrong place or builds the wrong alternative.
TEST(CoreErrorText, EveryVariantHasItsPositionAndEnglishMessage) {
    const auto rows = english_rows();
    ASSERT_EQ(rows.size(), std::variant_size_v<CoreError::Value>);
    for (const auto& row : rows) {
        // The English text is streamed after a failure so the report names the offending row
        // rather than just two numbers.
        EXPECT_EQ(row.error.index(), row.index) << row.english;
        EXPECT_EQ(core_error_to_string(row.error), row.english);
    }
}

// message takes an output string and appends to it; it does not replace what the caller already
// wrote.
TEST(CoreErrorText, MessageAppendsToTheSink) {
    std::string out = "prefix: ";
    CoreError(CoreError::NoMirrors{}).message(out);
    // The "prefix: " written before the call must survive in front of the message.
    EXPECT_EQ(out, "prefix: no mirrors configured");
}

TEST(CoreErrorText, PathsThatAreNotUtf8ShowReplacementCharacters) {
    // The path's middle part has no text form, so the message cannot show those bytes as they are.
    const CoreError e = CoreError::FileLocked{launcher_test::path_without_text_form("/g/a", "b")};
    // EF BF BD is the UTF-8 encoding of U+FFFD, the replacement character. The literal is split
    // before "b" because a hex escape swallows every following hex digit, and b is one.
    EXPECT_EQ(core_error_to_string(e), "file is locked or in use: '/g/a\xEF\xBF\xBD" "b'");
}

// Many variants share one Vietnamese text. Indexes 0-5, 8 and 9 give the rejected text, 6 and 7
// give the expired text, and 10-12 give the corrupt text.
TEST(CoreErrorText, VietnameseMessageByVariant) {
    const std::string rejected =
        "Bản cập nhật không hợp lệ nên đã bị từ chối để bảo vệ máy của bạn. Hãy thử lại sau.";
    const std::string expired = "Thông tin cập nhật đã hết hạn. Hãy kiểm tra ngày giờ của máy tính.";
    const std::string corrupt = "Dữ liệu tải về bị lỗi. Hãy thử lại hoặc bấm Khôi phục.";
    const std::string generic = "Đã xảy ra lỗi. Hãy thử lại; nếu vẫn lỗi, hãy chép chi tiết lỗi gửi quản trị viên.";
    // Holds 39 entries in variant order, from 0 to 38. The last ten generic entries cover the
    // publishing, manifest, I/O, JSON and TOML variants, 29 through 38.
    const std::vector<std::string> expected = {
        rejected, rejected, rejected, rejected, rejected, rejected, expired, expired, rejected, rejected,
        corrupt, corrupt, corrupt,
        "Không đủ dung lượng ổ đĩa: cần 0.0 MB, hiện còn 0.0 MB.",
        "Tệp đang bị khóa (trò chơi đang mở hoặc phần mềm diệt virus đang quét). Hãy thử lại.",
        "Trò chơi đang chạy. Hãy thoát game rồi thử lại.",
        "Trình khởi chạy đang mở cho thư mục cài đặt này. Vui lòng sử dụng cửa sổ đang chạy.",
        "Cập nhật không thành công; trò chơi đã được đưa về bản cũ an toàn.",
        "Chưa đưa trò chơi về bản cũ được vì tệp đang bị khóa; bản sao lưu được giữ nguyên và sẽ tự thử lại khi mở "
        "lại trình khởi chạy.",
        generic,
        "Bản cập nhật đã được áp dụng thành công; lần mở trình khởi chạy tới sẽ tự hoàn tất phần còn lại.",
        "Đã tạm dừng tải cập nhật.",
        "Trình khởi chạy thiếu địa chỉ cập nhật. Hãy cài lại trình khởi chạy.",
        "Địa chỉ cập nhật không an toàn (cần HTTPS). Hãy cài lại trình khởi chạy.",
        "Không thể kết nối tới máy chủ cập nhật.",
        "Máy chủ cập nhật đang bận. Hãy thử lại sau ít phút.",
        generic,
        "Trò chơi chưa được cài đặt.",
        "Không vào được game vì bản cài chưa đầy đủ. Hãy bấm Khôi phục.",
        generic, generic, generic, generic, generic, generic, generic, generic, generic, generic,
    };
    const auto rows = english_rows();
    // Catches a Vietnamese entry added or dropped without its matching English row; otherwise
    // every later comparison would shift by one.
    ASSERT_EQ(expected.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A copy, because the disk-space alternative is rewritten in place just below.
        CoreError e = rows[i].error;
        // Only the disk-space text carries numbers, so they are fixed here. 1100 bytes is 1100 /
        // 1048576, about 0.001 MiB, and 0 bytes is 0, so both print as 0.0 MB. That matches the
        // literal at index 13.
        if (auto* d = std::get_if<CoreError::InsufficientDiskSpace>(&e.value)) *d = {"/g", 1100, 0};
        EXPECT_EQ(e.user_message(), expected[i]) << "variant " << i;
    }
}

// The unit is 1048576 bytes, though the text labels it MB.
TEST(CoreErrorText, DiskSpaceShowsMebibytesWithOneDecimal) {
    struct Case { std::uint64_t need, available; const char* text; };
    // 1610612736 is exactly 1536 MiB and 104857600 is 100 MiB. 1572864 is 1.5 MiB. 1101005 lies
    // just above 1.05 MiB, which is 1101004.8 bytes, so one decimal shows 1.1. 1100 bytes shows
    // 0.0.
    const Case cases[] = {
        {1610612736, 104857600, "Không đủ dung lượng ổ đĩa: cần 1536.0 MB, hiện còn 100.0 MB."},
        {536870912, 0, "Không đủ dung lượng ổ đĩa: cần 512.0 MB, hiện còn 0.0 MB."},
        {1100, 1100, "Không đủ dung lượng ổ đĩa: cần 0.0 MB, hiện còn 0.0 MB."},
        {1572864, 1101005, "Không đủ dung lượng ổ đĩa: cần 1.5 MB, hiện còn 1.1 MB."},
    };
    for (const auto& c : cases) {
        // The path "/g" appears nowhere in the expected text; only the two sizes do.
        EXPECT_EQ(CoreError(CoreError::InsufficientDiskSpace{"/g", c.need, c.available}).user_message(), c.text);
    }
}

// Each account variant is checked four ways: its index, its English message, its debug form and
// its Vietnamese user message.
TEST(AccountErrorText, EveryVariantInOrderWithBothTexts) {
    struct Case { AccountError error; const char* english; const char* debug; const char* vietnamese; };
    // BadAnswer and BadSiteUrl share this text. It is declared before cases, so the c_str pointers
    // stored in the array stay valid for the whole loop.
    const std::string bad_answer = "Máy chủ trả lời lạ. Hãy cập nhật trình khởi động.";
    // In the debug column, unit variants print their bare name. Wait prints its field as "{
    // wait_secs: 60 }", and string payloads print quoted inside parentheses.
    const Case cases[] = {
        {AccountError::NotSignedIn{}, "not signed in", "NotSignedIn", "Hãy đăng nhập để chơi."},
        {AccountError::AuthFailed{}, "sign-in refused", "AuthFailed",
         "Tài khoản hoặc mật khẩu không đúng. Hãy đăng nhập lại."},
        {AccountError::BadAccount{}, "invalid account name", "BadAccount",
         "Tên tài khoản phải có 5-16 ký tự, chỉ gồm chữ thường a-z và số 0-9, không bắt đầu bằng guest và không dùng "
         "mẫu 16 ký tự bắt đầu bằng gg."},
        {AccountError::BadPassword{}, "invalid password", "BadPassword",
         "Mật khẩu phải có 5-32 ký tự, chỉ gồm chữ cái và số."},
        {AccountError::AccountTaken{}, "account name already taken", "AccountTaken",
         "Tên tài khoản này đã có người dùng, hãy chọn tên khác."},
        {AccountError::TermsRequired{}, "terms agreement required", "TermsRequired",
         "Bạn cần đồng ý với Điều khoản sử dụng và Chính sách bảo mật."},
        {AccountError::Closed{}, "feature closed", "Closed", "Chức năng này hiện đang tạm đóng."},
        {AccountError::GoogleCancelled{}, "google sign-in cancelled", "GoogleCancelled",
         "Đã huỷ đăng nhập bằng Google."},
        {AccountError::GoogleTimeout{}, "google sign-in timed out", "GoogleTimeout",
         "Quá thời gian chờ xác nhận từ Google. Vui lòng thử lại."},
        {AccountError::GoogleFailed{}, "google sign-in failed", "GoogleFailed",
         "Đăng nhập bằng Google không thành công. Vui lòng thử lại."},
        {AccountError::Wait{60}, "wait 60 s", "Wait { wait_secs: 60 }",
         "Bạn thử quá nhiều lần. Hãy đợi 60 giây rồi thử lại."},
        {AccountError::Blocked{}, "address blocked", "Blocked", "Địa chỉ mạng này đang bị chặn."},
        {AccountError::Busy{}, "server busy", "Busy", "Máy chủ đang bận. Hãy thử lại sau ít phút."},
        {AccountError::Network{"timed out"}, "network: timed out", "Network(\"timed out\")",
         "Không kết nối được tới máy chủ. Hãy kiểm tra mạng rồi thử lại."},
        {AccountError::BadAnswer{}, "unexpected answer from the website", "BadAnswer", bad_answer.c_str()},
        {AccountError::BadSiteUrl{"http://x"}, "website address refused: http://x", "BadSiteUrl(\"http://x\")",
         bad_answer.c_str()},
        {AccountError::Storage{"not an account file"}, "account file: not an account file",
         "Storage(\"not an account file\")", "Không đọc hoặc ghi được thông tin đăng nhập trên máy này."},
    };
    // Adding an account variant without a case fails here before any per-case check runs.
    ASSERT_EQ(std::size(cases), std::variant_size_v<AccountError::Value>);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The case's position must equal the variant index, so the array follows the declaration
        // order of AccountError::Value.
        EXPECT_EQ(c.error.index(), i);
        EXPECT_EQ(c.error.message(), c.english);
        EXPECT_EQ(c.error.debug(), c.debug);
        // The text for Wait embeds the number of seconds, so 60 here appears as "60 giây".
        EXPECT_EQ(c.error.user_message(), c.vietnamese);
    }
}

}  // namespace
}  // namespace launcher_core
