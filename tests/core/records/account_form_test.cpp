// The account form: its strict object form, its array form with the optional display name, error
// texts with positions, and the compact writer.
#include "records/account_form.hpp"

#include "support/json_outcome.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using launcher_test::case_name;
using launcher_test::outcome;

const std::filesystem::path kData = std::filesystem::path(ZOKA_TEST_DATA_DIR) / "records";

using Case = launcher_test::TextCase;

constexpr std::string_view kStoredFormKeys =
    "expected one of `device_id`, `account`, `display_name`, `device_token`, `expires_at`";

class StoredFormRead : public testing::TestWithParam<Case> {};

TEST_P(StoredFormRead, FromText) { EXPECT_EQ(outcome(StoredForm::from_json(GetParam().text)), GetParam().outcome); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFormRead,
    testing::Values(
        Case{"OnlyDeviceId", R"({"device_id":"d"})", "ok"},
        Case{"AllNull", R"({"device_id":"d","account":null,"display_name":null,"device_token":null,"expires_at":null})",
             "ok"},
        Case{"MissingDeviceId", R"({"account":"a"})", "missing field `device_id` at line 1 column 15"},
        Case{"DuplicateDeviceId", R"({"device_id":"d","device_id":"d"})",
             "duplicate field `device_id` at line 1 column 18"},
        Case{"UnknownKeyRefused", R"({"device_id":"d","ticket":null})",
             "unknown field `ticket`, " + std::string(kStoredFormKeys) + " at line 1 column 18"},
        Case{"KeysCaseSensitive", R"({"Device_id":"d"})",
             "unknown field `Device_id`, " + std::string(kStoredFormKeys) + " at line 1 column 2"},
        Case{"ExpiresAtNegative", R"({"device_id":"d","expires_at":-9223372036854775808})", "ok"},
        Case{"ExpiresAtBeyondI64", R"({"device_id":"d","expires_at":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 31"},
        Case{"ExpiresAtString", R"({"device_id":"d","expires_at":"1"})",
             R"(invalid type: string "1", expected i64 at line 1 column 31)"},
        Case{"DeviceIdNull", R"({"device_id":null})", "invalid type: null, expected a string at line 1 column 14"},
        Case{"Array", R"(["d","a","n","t",5])", "ok"},
        Case{"ArrayAllNull", R"(["d",null,null,null,null])", "ok"},
        Case{"ArrayEndsAfterSecond", R"(["d","a"])",
             "invalid length 3, expected struct StoredForm with 5 elements at line 1 column 9"},
        Case{"ArrayOfFour", R"(["d","a","n","t"])",
             "invalid length 4, expected struct StoredForm with 5 elements at line 1 column 17"},
        Case{"ArrayOfSix", R"(["d",null,null,null,null,null])", "trailing characters at line 1 column 26"},
        Case{"SecondValue", R"({"device_id":"d"}{"device_id":"d"})", "trailing characters at line 1 column 18"}),
    case_name<Case>);

TEST(StoredFormRead, FieldsAsGiven) {
    const auto form = StoredForm::from_json(R"({"expires_at":-5,"device_token":"t","account":"acc","device_id":"d"})");
    ASSERT_TRUE(form.has_value()) << outcome(form);
    EXPECT_EQ(*form, (StoredForm{"d", "acc", std::nullopt, "t", -5}));

    const auto signed_out = StoredForm::from_json(R"({"device_id":"d"})");
    ASSERT_TRUE(signed_out.has_value());
    EXPECT_EQ(*signed_out, (StoredForm{"d", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(StoredFormWrite, CompactFormMatchesFixtureByteForByte) {
    const StoredForm form{std::string(64, 'd'), "ng\xc6\xb0\xe1\xbb\x9di \"A\"", "T\xc3\xa9n\n", std::string(64, 'f'),
                          -1700000000};
    const SecretString text = form.to_compact_json().value();
    EXPECT_EQ(text, launcher_test::read_file(kData / "journal_account_form.json"));
    const auto back = StoredForm::from_json(text.view());
    ASSERT_TRUE(back.has_value()) << outcome(back);
    EXPECT_EQ(*back, form);
}

TEST(StoredFormWrite, NonesAreNullExceptDisplayNameWhichIsLeftOut) {
    const std::string device_id(64, '0');
    const StoredForm signed_out{device_id, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(signed_out.to_compact_json().value(),
              R"({"device_id":")" + device_id + R"(","account":null,"device_token":null,"expires_at":null})");

    const auto read = StoredForm::from_json(R"({"device_id":"d","account":"a","display_name":null,"device_token":"t","expires_at":0})");
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->display_name.has_value());
    EXPECT_EQ(read->to_compact_json().value(), R"({"device_id":"d","account":"a","device_token":"t","expires_at":0})");
}

}  // namespace
}  // namespace launcher_core
