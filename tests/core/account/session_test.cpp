// Sessions and tickets made from a reply: which replies make one, and what it then holds.
#include "account/session.hpp"
#include "account/ticket.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

// 64 hex characters, i.e. 32 bytes: byte 0 is 0x00, byte 9 is 0x99 and byte 31 is 0xff, values the
// tests below check after decoding.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The complete reply that every parameterised case starts from; each case then changes or removes
// exactly one field, so a refusal can only come from that field.
Answer session_reply() {
    Answer reply;
    reply.account = "player1";
    reply.device_token = SecretString(kToken);
    reply.expires_at = 1700000000;
    return reply;
}

// `name` becomes the test's name through the printer lambda at the end of the instantiation, and
// `change` takes a captureless lambda converted to a plain function pointer.
struct SessionCase {
    std::string_view name;
    void (*change)(Answer&);
    bool makes_session;
};

class SessionFromAnswer : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionFromAnswer, Rules) {
    Answer reply = session_reply();
    GetParam().change(reply);
    // No display name is passed, so only the reply's own fields decide whether a session is made.
    EXPECT_EQ(AccountSession::from_answer(reply, std::nullopt).has_value(), GetParam().makes_session);
}

// Taken together: the account must be present and 1 to 50 bytes long, counted in bytes rather than
// characters and kept untrimmed; the token must be exactly 64 hex characters in either case; the
// expiry must be present, but any value, even negative, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFromAnswer,
    testing::Values(
        SessionCase{"Complete", [](Answer&) {}, true},
        SessionCase{"AccountOneByte", [](Answer& a) { a.account = "a"; }, true},
        SessionCase{"AccountFiftyBytes", [](Answer& a) { a.account = std::string(50, 'a'); }, true},
        // 25 two-byte characters are 50 bytes; one more ASCII byte is too many.
        SessionCase{"AccountFiftyBytesOfTwoByteCharacters", [](Answer& a) { a.account = repeat("\xc3\xa9", 25); }, true},
        SessionCase{"AccountFiftyOneBytesOfCharacters", [](Answer& a) { a.account = repeat("\xc3\xa9", 25) + "a"; }, false},
        SessionCase{"AccountFiftyOneBytes", [](Answer& a) { a.account = std::string(51, 'a'); }, false},
        SessionCase{"AccountEmpty", [](Answer& a) { a.account = ""; }, false},
        SessionCase{"AccountMissing", [](Answer& a) { a.account.reset(); }, false},
        SessionCase{"AccountKeptUntrimmed", [](Answer& a) { a.account = " a b "; }, true},
        SessionCase{"TokenUpperCase",
                    [](Answer& a) { a.device_token = SecretString("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"); }, true},
        SessionCase{"Token63", [](Answer& a) { a.device_token = SecretString(kToken.substr(1)); }, false},
        SessionCase{"Token65", [](Answer& a) { a.device_token = SecretString(kToken + "0"); }, false},
        SessionCase{"TokenNotHex", [](Answer& a) { a.device_token = SecretString(kToken.substr(1) + "z"); }, false},
        SessionCase{"TokenMissing", [](Answer& a) { a.device_token.reset(); }, false},
        SessionCase{"ExpiresAtMissing", [](Answer& a) { a.expires_at.reset(); }, false},
        SessionCase{"ExpiresAtNegative", [](Answer& a) { a.expires_at = -1; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The second argument becomes the display name, and the token is held decoded, 32 bytes running
// from 0x00 to 0xff.
TEST(SessionFromAnswer, HoldsTheReplysValuesAndANonEmptyDisplayName) {
    const auto session = AccountSession::from_answer(session_reply(), "someone@example.com");
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->account, "player1");
    EXPECT_EQ(session->display_name, "someone@example.com");
    EXPECT_EQ(session->expires_at, 1700000000);
    ASSERT_EQ(session->device_token.size(), 32U);
    EXPECT_EQ(session->device_token[0], 0x00);
    EXPECT_EQ(session->device_token[31], 0xff);

    // An empty display name is stored as none, exactly like passing none, so a session only ever
    // holds a non-empty name.
    EXPECT_EQ(AccountSession::from_answer(session_reply(), "")->display_name, std::nullopt);
    EXPECT_EQ(AccountSession::from_answer(session_reply(), std::nullopt)->display_name, std::nullopt);
}

struct TicketCase {
    std::string_view name;
    std::optional<std::string> id;
    std::optional<std::string> key;
    bool makes_ticket;
};

class TicketFromAnswer : public testing::TestWithParam<TicketCase> {};

// A case's missing id or key simply leaves that field unset on an otherwise empty reply; the
// reply's account is never set, since the ticket takes its account from the argument.
TEST_P(TicketFromAnswer, Rules) {
    Answer reply;
    if (GetParam().id) reply.ticket_id = SecretString(*GetParam().id);
    if (GetParam().key) reply.ticket_key = SecretString(*GetParam().key);
    EXPECT_EQ(LaunchTicket::from_answer(reply, "player1").has_value(), GetParam().makes_ticket);
}

// The id must be 32 hex characters (16 bytes) and the key 64 (32 bytes), in either case; a
// 64-character id is refused even though it is valid hex.
INSTANTIATE_TEST_SUITE_P(
    Cases, TicketFromAnswer,
    testing::Values(TicketCase{"Complete", std::string(32, 'a'), kToken, true},
                    TicketCase{"UpperCase", std::string(32, 'A'), std::string(64, 'F'), true},
                    TicketCase{"Id31", std::string(31, 'a'), kToken, false},
                    TicketCase{"Id33", std::string(33, 'a'), kToken, false},
                    TicketCase{"IdOf64", kToken, kToken, false},
                    TicketCase{"IdMissing", std::nullopt, kToken, false},
                    TicketCase{"KeyMissing", std::string(32, 'a'), std::nullopt, false},
                    TicketCase{"KeyShort", std::string(32, 'a'), std::string(62, 'a'), false},
                    TicketCase{"KeyNotHex", std::string(32, 'a'), std::string(63, 'a') + "-", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply names "someone-else", yet the ticket must carry "player1" from the argument; the id
// "0f0e…00" decodes to 0x0f first and 0x00 last.
TEST(TicketFromAnswer, CarriesTheAccountPassedInAndTheDecodedBytes) {
    Answer reply;
    reply.account = "someone-else";
    reply.ticket_id = SecretString("0fcbe43a4a730a4ac6326f793beae681");
    reply.ticket_key = SecretString(kToken);
    const auto ticket = LaunchTicket::from_answer(reply, "player1");
    ASSERT_TRUE(ticket.has_value());
    EXPECT_EQ(ticket->account, "player1");
    ASSERT_EQ(ticket->ticket_id.size(), 16U);
    EXPECT_EQ(ticket->ticket_id[0], 0x0f);
    EXPECT_EQ(ticket->ticket_id[15], 0x00);
    ASSERT_EQ(ticket->ticket_key.size(), 32U);
    EXPECT_EQ(ticket->ticket_key[9], 0x99);
}

}  // namespace
}  // namespace launcher_core
