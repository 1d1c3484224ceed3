// How the signed-in player is named: display name, Google-made account, or the account name.
#include "account/summary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

// One row of the table: name becomes the test's suffix, account and display_name fill the summary,
// and label is the text the function must return.
struct LabelCase {
    std::string_view name;
    std::string account;
    std::optional<std::string> display_name;
    std::string label;
};

class AccountDisplayLabel : public testing::TestWithParam<LabelCase> {};

// The rules are tried in order: a non-empty display name wins, then the Google label for an
// account shaped like kGoogleName, and otherwise the account name itself.
TEST_P(AccountDisplayLabel, FirstRuleThatApplies) {
    const SessionSummary summary{GetParam().account, GetParam().display_name, 0};
    EXPECT_EQ(account_display_label(summary), GetParam().label);
}

// The cases below each change one thing about this shape: the count after gg, the case of the
// prefix or of one character, or a punctuation mark. Each of those changes makes the label fall
// back to the account name.
const std::string kGoogleName = "gg0123456789abcd";

// Each case is named from its name field, so names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountDisplayLabel,
    testing::Values(
        LabelCase{"GoogleNameShowsGoogleAccount", kGoogleName, std::nullopt, "Tài khoản Google"},
        LabelCase{"DisplayNameWins", kGoogleName, "someone@example.com", "someone@example.com"},
        LabelCase{"EmptyDisplayNameIsPassedOver", kGoogleName, "", "Tài khoản Google"},
        LabelCase{"UpperCaseLetterAmongTheFourteen", "gg0123456789aBcd", std::nullopt, "gg0123456789aBcd"},
        LabelCase{"ThirteenAfterGg", "gg0123456789abc", std::nullopt, "gg0123456789abc"},
        LabelCase{"FifteenAfterGg", "gg0123456789abcde", std::nullopt, "gg0123456789abcde"},
        LabelCase{"UpperCasePrefix", "GG0123456789abcd", std::nullopt, "GG0123456789abcd"},
        LabelCase{"PunctuationAmongTheFourteen", "gg0123456789ab-d", std::nullopt, "gg0123456789ab-d"},
        LabelCase{"PlainAccount", "player1", std::nullopt, "player1"},
        LabelCase{"PlainAccountWithDisplayName", "player1", "Người chơi", "Người chơi"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher_core
