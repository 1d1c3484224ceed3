// The website client against the fake website: what each reply becomes, the exact bytes of a
// request, the base address rule, transport failures and the reply size cap.
#include "account/site_client.hpp"

#include "account/session.hpp"
#include "account/ticket.hpp"
#include "fake_site.hpp"
#include "runtime/runtime.hpp"
#include "support/zeroing_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using namespace std::chrono_literals;
using launcher_test::FakeSite;
using launcher_test::TestReply;

// The one path the fake site is scripted for and that `post` and `outcome` send to.
constexpr std::string_view kSignIn = "/api/launcher/signin";

TestReply reply(std::uint16_t status, std::string body) {
    TestReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Builds a JSON array of `count` nulls, e.g. nulls(3) is "[null,null,null]"; the cases below show
// that an array of ten decodes while nine or eleven do not.
std::string nulls(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += i == 0 ? "null" : ",null";
    return text + "]";
}

// A request body of one field, its value wrapped as a SecretString like every text value sent.
std::vector<BodyField> field(std::string key, std::string_view value) {
    std::vector<BodyField> body;
    body.push_back({std::move(key), SecretString(value)});
    return body;
}

class SiteClientTest : public testing::Test {
protected:
    // A client with the site's settings that trusts the fake site's CA (unless told not to),
    // with the whole-request time-out given.
    SiteClient client(std::chrono::milliseconds request_timeout = SiteClient::kRequestTimeout, bool trust = true) {
        return site.client(request_timeout, trust);
    }

    // POSTs to the sign-in path with one client kept for the whole test, as the launcher does.
    std::expected<SiteReply, AccountError> post(std::vector<BodyField> body = {}) {
        // The client is made on the first post and then reused, so later posts in one test may go
        // over the connection the first one opened.
        if (!shared_) shared_ = client();
        // `block_on` runs the asynchronous request to completion on the test's runtime and returns
        // its result.
        return rt.block_on(shared_->post_json(std::string(kSignIn), std::move(body)));
    }

    // What a reply means to a caller that wanted a 200: "ok" or the error's debug form.
    std::string outcome(const TestReply& scripted) {
        // Scripting replaces whatever reply the path gave before, so each call of `outcome` sees
        // only its own reply.
        site.script(kSignIn, scripted);
        const auto got = post();
        // A transport failure or an undecodable body arrives as an error and is returned in its
        // debug form.
        if (!got) return got.error().debug();
        // Only status 200 with result "ok" is success; 200 with another result falls through and,
        // per the table below, becomes BadAnswer.
        if (got->status == 200 && got->answer.result == "ok") return "ok";
        return account_error_from_response(got->status, got->answer).debug();
    }

    FakeSite site;
    runtime::Runtime rt;
    // Declared last, so it is destroyed first, before the runtime and the fake site it talks to.
    std::optional<SiteClient> shared_;
};

// Each result text is honoured only under its own status: "bad_password" means BadPassword under
// 400 but BadAnswer under 200 or 403; 503 is Busy even with "ok"; a 429 without wait_secs waits
// 60, and 4294967295 is still kept.
TEST_F(SiteClientTest, StatusAndReplyGiveTheirError) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {200, R"({"result":"ok"})", "ok"},
        {200, R"({"result":"bad_password"})", "BadAnswer"},
        {400, R"({"result":"bad_account"})", "BadAccount"},
        {400, R"({"result":"bad_password"})", "BadPassword"},
        {400, R"({"result":"terms_required"})", "TermsRequired"},
        {400, R"({"result":"nope"})", "BadAnswer"},
        {401, R"({})", "AuthFailed"},
        {403, R"({"result":"blocked"})", "Blocked"},
        {403, R"({"result":"closed"})", "Closed"},
        {403, R"({"result":"bad_password"})", "BadAnswer"},
        {409, R"({"result":"account_taken"})", "AccountTaken"},
        {409, R"({})", "BadAnswer"},
        {429, R"({"wait_secs":0})", "Wait { wait_secs: 0 }"},
        {429, R"({})", "Wait { wait_secs: 60 }"},
        {429, R"({"wait_secs":4294967295})", "Wait { wait_secs: 4294967295 }"},
        {503, R"({"result":"ok"})", "Busy"},
        {418, R"({})", "BadAnswer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(reply(c.status, c.body)), c.expected) << c.status << " " << c.body;
    }
}

// A body must decode whatever the status: empty, HTML or plain text fail; an unknown key such as
// "message" is allowed and nulls count as absent, but a duplicate key, a wrong type, 4294967296
// for wait_secs or trailing characters all fail.
TEST_F(SiteClientTest, BodiesThatDoNotDecodeAreBadAnswerWhateverTheStatus) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {200, "", "BadAnswer"},
        {503, "<html><body>Service Unavailable</body></html>", "BadAnswer"},
        {429, "slow down", "BadAnswer"},
        {200, R"({"result":"ok","message":"welcome"})", "ok"},
        {200, R"({"account":"a","account":"b","result":"ok"})", "BadAnswer"},
        {200, R"({"result":"ok","expires_at":"17"})", "BadAnswer"},
        {429, R"({"wait_secs":4294967296})", "BadAnswer"},
        {200, R"({"result":"ok","account":null,"ticket_key":null})", "ok"},
        {503, nulls(9), "BadAnswer"},
        {503, nulls(10), "Busy"},
        {503, nulls(11), "BadAnswer"},
        {200, R"({"result":"ok"} x)", "BadAnswer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(reply(c.status, c.body)), c.expected) << c.status << " " << c.body;
    }
}

// Each reply is checked against the session rules and the ticket rules separately, so one reply
// can make a ticket without a session or a session without a ticket.
TEST_F(SiteClientTest, SessionAndTicketRulesOverTheWire) {
    const std::string token(64, 'a');
    const std::string account50(50, 'n');
    struct Case {
        std::string body;
        bool session;
        bool ticket;
    };
    // The markers in `extra`: EMPTY writes an empty account field, NOEXP drops expires_at, ID31 or
    // ID33 give a ticket id of that length instead of 32 upper-case 'B's, and NOKEY drops the
    // 64-character key.
    const auto make = [&](std::string account, std::string device_token, std::string extra) {
        std::string body = R"({"result":"ok")";
        // An empty account string leaves the field out unless EMPTY is given; only then is
        // "account":"" sent.
        if (!account.empty() || extra.find("EMPTY") != std::string::npos) body += R"(,"account":")" + account + "\"";
        if (!device_token.empty()) body += R"(,"device_token":")" + device_token + "\"";
        if (extra.find("NOEXP") == std::string::npos) body += R"(,"expires_at":-5)";
        if (extra.find("ID31") != std::string::npos) body += R"(,"ticket_id":")" + std::string(31, 'b') + "\"";
        else if (extra.find("ID33") != std::string::npos) body += R"(,"ticket_id":")" + std::string(33, 'b') + "\"";
        else body += R"(,"ticket_id":")" + std::string(32, 'B') + "\"";
        if (extra.find("NOKEY") == std::string::npos) body += R"(,"ticket_key":")" + std::string(64, 'c') + "\"";
        return body + "}";
    };
    const Case cases[] = {
        {make("abc", token, ""), true, true},
        {make(account50, token, ""), true, true},
        {make(account50 + "n", token, ""), false, true},
        {make("", token, "EMPTY"), false, true},
        {make("abc", std::string(64, 'F'), ""), true, true},
        {make("abc", std::string(63, 'a'), ""), false, true},
        {make("abc", std::string(65, 'a'), ""), false, true},
        {make("abc", token, "NOEXP"), false, true},
        {make("abc", token, "ID31"), true, false},
        {make("abc", token, "ID33"), true, false},
        {make("abc", token, "NOKEY"), true, false},
    };
    for (const auto& c : cases) {
        site.script(kSignIn, reply(200, c.body));
        const auto got = post();
        ASSERT_TRUE(got.has_value()) << c.body;
        const auto session = AccountSession::from_answer(got->answer, std::nullopt);
        EXPECT_EQ(session.has_value(), c.session) << c.body;
        if (session) {
            // The expiry of -5 comes through the wire unchanged into the session.
            EXPECT_EQ(session->expires_at, -5);
        }
        const auto ticket = LaunchTicket::from_answer(got->answer, "abc");
        EXPECT_EQ(ticket.has_value(), c.ticket) << c.body;
        if (ticket) {
            EXPECT_EQ(ticket->ticket_id.size(), 16U);
        }
    }
}

// The body must keep the fields in the order pushed and carry no spaces; non-ASCII text goes out
// as raw UTF-8, the quote and backslash in the password are escaped, and the boolean is unquoted.
TEST_F(SiteClientTest, RequestCarriesCompactBodyInOrderWithItsHeaders) {
    site.script(kSignIn, reply(200, R"({"result":"ok"})"));
    std::vector<BodyField> body;
    body.push_back({"account", SecretString("Nguyễn Văn")});
    body.push_back({"password", SecretString("p\"w\\1")});
    body.push_back({"agree", true});
    body.push_back({"device_id", SecretString(std::string(64, 'e'))});
    ASSERT_TRUE(post(std::move(body)).has_value());
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, kSignIn);
    EXPECT_EQ(seen.body, "{\"account\":\"Nguyễn Văn\",\"password\":\"p\\\"w\\\\1\",\"agree\":true,\"device_id\":\"" +
                             std::string(64, 'e') + "\"}");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("user-agent"), "zoka-launcher/0.1.0");
}

TEST_F(SiteClientTest, GetTwinReadsTheConfiguration) {
    site.set_config_body(R"({"result":"ok","password_signin":false})");
    // A fresh client is used rather than the shared one, and the configuration body is set apart
    // from the sign-in script.
    const auto got = rt.block_on(client().get_json("/api/launcher/config"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->answer.password_signin, false);
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
}

// Trailing slashes and surrounding whitespace are stripped from the base address, so " base///\n"
// becomes the bare base.
TEST_F(SiteClientTest, BaseAddressLosesTrailingSlashesAndRefusedOnesNeverReachTheSite) {
    auto http = http::Client::create(SiteClient::http_options());
    ASSERT_TRUE(http.has_value());
    EXPECT_EQ(SiteClient::create(site.base_url() + "/", *http, 1s)->base_address(), site.base_url());
    EXPECT_EQ(SiteClient::create(" " + site.base_url() + "///\n", *http, 1s)->base_address(), site.base_url());

    // The refused addresses point at the fake site's own port, so any request they made would show
    // up in its request log: plain http, user info with or without a password, ftp, and an empty
    // address.
    const std::string host = "127.0.0.1:" + std::to_string(site.port());
    const std::string refused[] = {"http://" + host, "https://player:hunter2@" + host, "https://player@" + host,
                                   "ftp://" + host, ""};
    for (const auto& address : refused) {
        const auto made = SiteClient::create(address);
        ASSERT_FALSE(made.has_value()) << address;
        // Every refusal is BadSiteUrl with the fixed prefix, and neither the user name nor the
        // password appears in the message.
        ASSERT_TRUE(made.error().is<AccountError::BadSiteUrl>()) << made.error().debug();
        const std::string text = made.error().message();
        EXPECT_TRUE(text.starts_with("website address refused: ")) << text;
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_EQ(text.find("player"), std::string::npos) << text;
    }
    // With user info present, the message shows "***" where it stood.
    EXPECT_NE(SiteClient::create("https://player:hunter2@" + host).error().message().find("***"), std::string::npos);
    // None of the refused addresses produced a request at the fake site.
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(SiteClientTest, RedirectIsOneRequestAndBadAnswer) {
    // Without a body the reply does not even decode; with one, its status is what refuses it.
    TestReply bare = TestReply::redirect(302, site.base_url() + "/api/launcher/config");
    // A 302 without a body fails to decode and so gives BadAnswer, like any undecodable reply.
    EXPECT_EQ(outcome(bare), "BadAnswer");
    TestReply with_body = bare;
    with_body.body = R"({"result":"ok"})";
    site.script(kSignIn, with_body);
    const auto got = post();
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(got->status, 302);
    EXPECT_EQ(account_error_from_response(got->status, got->answer).debug(), "BadAnswer");
    // Two sign-in requests, one per post, and none to the redirect target, so redirects are never
    // followed.
    EXPECT_EQ(site.request_count(kSignIn), 2U);
    EXPECT_EQ(site.request_count("/api/launcher/config"), 0U);
}

TEST_F(SiteClientTest, TransportFailuresAreNetwork) {
    // An unknown CA.
    {
        // Without the fake site's CA, certificate verification fails, and that failure is reported
        // as Network.
        const auto got = rt.block_on(client(SiteClient::kRequestTimeout, false).post_json(std::string(kSignIn), {}));
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().is<AccountError::Network>()) << got.error().debug();
    }
    // A reply later than a shortened time-out. A first request, without the short time-out,
    // opens the connection that the shared HTTP client keeps, so what runs out on the second is
    // the wait for the reply.
    {
        // Both clients below share one HTTP client that trusts the fake site, differing only in
        // the whole-request time-out.
        auto options = SiteClient::http_options();
        options.extra_ca_pem = site.ca_pem();
        const auto http = http::Client::create(options);
        ASSERT_TRUE(http.has_value());
        const SiteClient patient = *SiteClient::create(site.base_url(), *http, SiteClient::kRequestTimeout);
        const SiteClient impatient = *SiteClient::create(site.base_url(), *http, 1s);
        site.script(kSignIn, reply(200, R"({"result":"ok"})"));
        ASSERT_TRUE(rt.block_on(patient.post_json(std::string(kSignIn), {})).has_value());
        TestReply slow = reply(200, R"({"result":"ok"})");
        // The reply head is held back 5 s, past the impatient client's 1 s time-out.
        slow.head_delay = 5s;
        site.script(kSignIn, slow);
        const auto got = rt.block_on(impatient.post_json(std::string(kSignIn), {}));
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().is<AccountError::Network>()) << got.error().debug();
    }
    // A connection closed in the middle of the body.
    {
        TestReply cut = reply(200, R"({"result":)");
        // Announcing 400 bytes while sending only ten ends the body early, which is a transport
        // failure (Network) rather than a BadAnswer.
        cut.content_length = 400;
        site.script(kSignIn, cut);
        const auto got = post();
        ASSERT_FALSE(got.has_value());
        EXPECT_TRUE(got.error().is<AccountError::Network>()) << got.error().debug();
    }
    // A closed port.
    std::string closed_base;
    {
        // The fake site lives only in this scope; its address outlives it, pointing at a port
        // nothing listens on.
        FakeSite gone;
        closed_base = gone.base_url();
    }
    auto options = SiteClient::http_options();
    options.extra_ca_pem = site.ca_pem();
    auto http = http::Client::create(options);
    // Making the client does not contact the site, so it succeeds; the failure only comes at the
    // request.
    const auto closed = SiteClient::create(closed_base, *http, SiteClient::kRequestTimeout);
    ASSERT_TRUE(closed.has_value());
    const auto got = rt.block_on(closed->post_json(std::string(kSignIn), {}));
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().is<AccountError::Network>()) << got.error().debug();
}

TEST_F(SiteClientTest, RepliesPastTheCapAreBadAnswer) {
    const std::size_t cap = SiteClient::kMaxReplyBytes;
    // Exactly the cap still decodes.
    std::string full = R"({"result":"ok"})";
    // Padded with spaces to exactly the cap; trailing whitespace after the object is allowed, so
    // this still decodes as "ok".
    full.resize(cap, ' ');
    EXPECT_EQ(outcome(reply(200, full)), "ok");

    // Announced larger: refused from the head.
    TestReply announced = reply(200, R"({"result":"ok"})");
    // Refused on the announced length alone, even though the body actually sent is small.
    announced.content_length = cap + 1;
    EXPECT_EQ(outcome(announced), "BadAnswer");

    // Grows past the cap without announcing it.
    TestReply grown = reply(200, full + " ");
    // Chunked, the reply is one byte over the cap with no length announced, so the limit must be
    // enforced while reading.
    grown.chunked = true;
    EXPECT_EQ(outcome(grown), "BadAnswer");

    // Never ends: abandoned at the cap, and no buffer of the reply ever grew past it.
    TestReply endless = reply(200, std::string(64 * 1024, ' '));
    endless.endless = true;
    launcher_test::ZeroingCheck check;
    EXPECT_EQ(outcome(endless), "BadAnswer");
    // The lower bound shows the reply really was buffered to near the cap, which is what gives the
    // upper bound its meaning.
    EXPECT_GT(check.largest_block(), cap / 2);
    EXPECT_LE(check.largest_block(), cap);
}

TEST_F(SiteClientTest, RequestAndReplyBuffersAreWipedWhenFreed) {
    // Secret bytes go both ways, a password in the request and a device token in the reply, so
    // both sets of buffers are covered.
    site.script(kSignIn, reply(200, R"({"result":"ok","device_token":")" + std::string(64, 'a') + R"("})"));
    launcher_test::ZeroingCheck check;
    {
        const auto got = post(field("password", "correct horse battery staple"));
        ASSERT_TRUE(got.has_value());
    }
    EXPECT_GT(check.freed_blocks(), 0U);
    // At least one block was freed, and every freed block held only zeroes.
    EXPECT_EQ(check.dirty_blocks(), 0U);
}

}  // namespace
}  // namespace launcher_core
