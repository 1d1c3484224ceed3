// Reply bodies of the launcher API: what decodes into an `Answer`, and which error a status and
// a reply mean together.
#include "account/answer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

// name becomes the suffix of the test's name; decodes is the expected has_value().
struct DecodeCase {
    std::string_view name;
    std::string body;
    bool decodes;
};

// Builds a JSON array of count nulls, so 3 gives "[null,null,null]"; it probes the exact length
// the positional array form must have.
std::string nulls(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += i == 0 ? "null" : ",null";
    return text + "]";
}

class AnswerDecode : public testing::TestWithParam<DecodeCase> {};

// Every undecodable body gives the same BadAnswer error, whatever made it fail.
TEST_P(AnswerDecode, FromBody) {
    const auto answer = Answer::from_body(GetParam().body);
    EXPECT_EQ(answer.has_value(), GetParam().decodes);
    if (!answer) {
        EXPECT_EQ(answer.error().debug(), "BadAnswer");
    }
}

// The bounds check each field's type: expires_at takes any signed 64-bit integer (its lowest value
// decodes, 2^63 does not) but no string or fraction, and wait_secs takes 0 to 2^32-1. A token must
// be a string and password_signin a real boolean. Whitespace around one value is accepted, but a
// second value, a repeated key, or a bare string or null is not. Unknown keys are skipped along
// with whatever they nest, and the array form needs exactly ten entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerDecode,
    testing::Values(
        DecodeCase{"Empty", "", false},
        DecodeCase{"OnlyWhitespace", " \r\n", false},
        DecodeCase{"HtmlErrorPage", "<html><body>503 Service Unavailable</body></html>", false},
        DecodeCase{"PlainText", "Too Many Requests", false},
        DecodeCase{"EmptyObject", "{}", true},
        DecodeCase{"Surrounded", " \n{\"result\":\"ok\"}\n ", true},
        DecodeCase{"TrailingValue", R"({"result":"ok"} {})", false},
        DecodeCase{"ExtraKeySkipped", R"({"result":"closed","message":{"deep":[1,2,"x"]}})", true},
        DecodeCase{"AccountTwice", R"({"account":"a","account":"b"})", false},
        DecodeCase{"ExpiresAtString", R"({"expires_at":"1700000000"})", false},
        DecodeCase{"ExpiresAtFraction", R"({"expires_at":1.5})", false},
        DecodeCase{"ExpiresAtBeyondI64", R"({"expires_at":9223372036854775808})", false},
        DecodeCase{"ExpiresAtLowestI64", R"({"expires_at":-9223372036854775808})", true},
        DecodeCase{"WaitSecsMax", R"({"wait_secs":4294967295})", true},
        DecodeCase{"WaitSecsTwoToThe32", R"({"wait_secs":4294967296})", false},
        DecodeCase{"WaitSecsNegative", R"({"wait_secs":-1})", false},
        DecodeCase{"TokenNumber", R"({"device_token":5})", false},
        DecodeCase{"PasswordSigninString", R"({"password_signin":"true"})", false},
        DecodeCase{"AllNull", R"({"result":null,"account":null,"google_email":null,"device_token":null,"expires_at":null,"ticket_id":null,"ticket_key":null,"wait_secs":null,"google_client_id":null,"password_signin":null})", true},
        DecodeCase{"ArrayOfNine", nulls(9), false},
        DecodeCase{"ArrayOfTen", nulls(10), true},
        DecodeCase{"ArrayOfEleven", nulls(11), false},
        DecodeCase{"String", R"("ok")", false},
        DecodeCase{"Null", "null", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The object lists its keys in reverse, yet it equals the array, whose positions follow field
// order: result, account, google_email, device_token, expires_at, ticket_id, ticket_key,
// wait_secs, google_client_id, password_signin.
TEST(AnswerDecode, FieldsOfObjectAndArrayForms) {
    const auto object = Answer::from_body(
        R"({"password_signin":false,"google_client_id":"cid","wait_secs":7,"ticket_key":"K","ticket_id":"I",)"
        R"("expires_at":-3,"device_token":"T","google_email":"e@x","account":"acc","result":"ok"})");
    ASSERT_TRUE(object.has_value());
    const Answer expected{"ok", "acc", "e@x", SecretString("T"), -3, SecretString("I"), SecretString("K"), 7U,
                          "cid", false};
    EXPECT_EQ(*object, expected);

    const auto array = Answer::from_body(R"(["ok","acc","e@x","T",-3,"I","K",7,"cid",false])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, expected);

    // An explicit null counts as an absent key, so two nulls still give a default Answer.
    const auto nulls_only = Answer::from_body(R"({"account":null,"wait_secs":null})");
    ASSERT_TRUE(nulls_only.has_value());
    EXPECT_EQ(*nulls_only, Answer{});
}

TEST(AnswerDecode, SecretTextWithEscapesIsUnescaped) {
    const auto answer = Answer::from_body(R"({"device_token":"ab\u0063d","ticket_key":"k\/1"})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer->device_token, "abcd");
    EXPECT_EQ(*answer->ticket_key, "k/1");
}

// error holds the debug() text of the expected AccountError.
struct StatusCase {
    std::string_view name;
    std::uint16_t status;
    std::string body;
    std::string error;  // debug form
};

class AccountErrorFromResponse : public testing::TestWithParam<StatusCase> {};

// Every body here must decode, so each case tests only the mapping from status and reply to an
// error.
TEST_P(AccountErrorFromResponse, Maps) {
    const auto answer = Answer::from_body(GetParam().body);
    ASSERT_TRUE(answer.has_value()) << GetParam().body;
    EXPECT_EQ(account_error_from_response(GetParam().status, *answer).debug(), GetParam().error);
}

// A reason counts only together with its status: bad_password is BadPassword under 400, AuthFailed
// under 401 (any body), and BadAnswer under 403. Reasons match case by case, so Bad_Password is
// not bad_password. A 429 with wait_secs missing or null waits 60 seconds, and 503 is Busy
// whatever the result. A status with no mapping, 200 included, gives BadAnswer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountErrorFromResponse,
    testing::Values(
        StatusCase{"BadAccount", 400, R"({"result":"bad_account"})", "BadAccount"},
        StatusCase{"BadPassword", 400, R"({"result":"bad_password"})", "BadPassword"},
        StatusCase{"TermsRequired", 400, R"({"result":"terms_required"})", "TermsRequired"},
        StatusCase{"BadRequestOther", 400, R"({"result":"blocked"})", "BadAnswer"},
        StatusCase{"BadRequestWithoutResult", 400, "{}", "BadAnswer"},
        StatusCase{"ReasonIsCaseSensitive", 400, R"({"result":"Bad_Password"})", "BadAnswer"},
        StatusCase{"UnauthorizedAny", 401, R"({"result":"bad_password"})", "AuthFailed"},
        StatusCase{"UnauthorizedEmpty", 401, "{}", "AuthFailed"},
        StatusCase{"Blocked", 403, R"({"result":"blocked"})", "Blocked"},
        StatusCase{"Closed", 403, R"({"result":"closed"})", "Closed"},
        StatusCase{"ForbiddenBadPassword", 403, R"({"result":"bad_password"})", "BadAnswer"},
        StatusCase{"AccountTaken", 409, R"({"result":"account_taken"})", "AccountTaken"},
        StatusCase{"ConflictOther", 409, R"({"result":"closed"})", "BadAnswer"},
        StatusCase{"WaitGiven", 429, R"({"wait_secs":0})", "Wait { wait_secs: 0 }"},
        StatusCase{"WaitLargest", 429, R"({"wait_secs":4294967295})", "Wait { wait_secs: 4294967295 }"},
        StatusCase{"WaitDefault", 429, "{}", "Wait { wait_secs: 60 }"},
        StatusCase{"WaitNull", 429, R"({"result":"slow_down","wait_secs":null})", "Wait { wait_secs: 60 }"},
        StatusCase{"Busy", 503, R"({"result":"ok"})", "Busy"},
        StatusCase{"SuccessIsNoError", 200, R"({"result":"ok"})", "BadAnswer"},
        StatusCase{"Redirect", 302, "{}", "BadAnswer"},
        StatusCase{"NotFound", 404, R"({"result":"bad_account"})", "BadAnswer"},
        StatusCase{"ServerError", 500, "{}", "BadAnswer"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace launcher_core
