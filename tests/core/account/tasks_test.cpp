// The account tasks against the fake website: each checks the outcome, the account file as it
// is on disk (unsealed) and the requests the site saw.
#include "account/tasks.hpp"

#include "account/hex32.hpp"
#include "fake_site.hpp"
#include "log.hpp"
#include "platform/seal.hpp"
#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_test::FakeSite;
using launcher_test::read_file;
using launcher_test::TempDir;
using launcher_test::TestReply;
using launcher_test::write_file;

// The device id as every request must send it: lower-case hex.
const std::string kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Well-formed 64-character hex, so hex32_decode accepts it, but the site never issued it. Tests
// use it to draw a refusal, or where a scripted reply makes the token irrelevant.
const std::string kStaleToken(64, '7');
// The same Google-made shape that account_display_label recognises.
const std::string kGoogleName = "gg0123456789abcd";

// A view over the text's own bytes with no copy, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Only the status and body are set; delays and announced lengths keep TestReply's defaults.
TestReply reply(std::uint16_t status, std::string body) {
    TestReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The exact JSON the store writes once signed out. Tests compare whole files against it, so member
// order and the literal nulls matter. Doubled braces are fmt's escape for a literal brace.
std::string signed_out_file(std::string_view device_id = kId) {
    return fmt::format(R"({{"device_id":"{}","account":null,"device_token":null,"expires_at":null}})", device_id);
}

// A full session reply as the site sends it, with `extra` members appended.
std::string session_reply(std::string_view account, std::string_view token, std::string_view extra = "") {
    // `extra` is spliced in just before the closing brace, so it must begin with a comma.
    return fmt::format(R"({{"result":"ok","account":"{}","device_token":"{}","expires_at":99{}}})", account, token, extra);
}

// The debug text names the error kind and, for Wait, its field, as in "Wait { wait_secs: 60 }".
// Tests compare kinds by this text.
std::string error_debug(const AccountError& error) { return error.debug(); }

class AccountTasks : public testing::Test {
protected:
    // Every test starts from a sealed, signed-out file holding kId, so load() always sees that
    // device id. The seal key location set by the key member is already in force, because members
    // are built before SetUp runs.
    void SetUp() override {
        fs::create_directories(root);
        write_file(file, seal(bytes_of(signed_out_file()), AccountStore::kSealEntropy).value());
    }

    // A copy of one client that trusts the fake site (its connections are reused from task to
    // task, as the launcher's are), or a client of another address.
    SiteClient client(std::string base = {}) {
        // Only the first client made for the fake site's own address is kept, so a client for a
        // closed address never replaces it.
        if (base.empty() && shared_) return *shared_;
        auto options = SiteClient::http_options();
        // The fake site's certificate comes from its own CA, which this client must be told to
        // trust.
        options.extra_ca_pem = site.ca_pem();
        auto http = http::Client::create(options);
        EXPECT_TRUE(http.has_value());
        // An address with nothing listening still yields a client; the failure only shows when a
        // request is sent.
        auto made = SiteClient::create(base.empty() ? site.base_url() : base, *http, SiteClient::kRequestTimeout);
        EXPECT_TRUE(made.has_value());
        if (base.empty()) shared_ = *made;
        return *made;
    }

    // Reads the sealed file from root the way the tasks' callers would.
    AccountStore load() {
        auto store = AccountStore::load(root);
        EXPECT_TRUE(store.has_value());
        return std::move(store).value();
    }

    // Signed in as `account` with `token` (default: a session the site knows).
    AccountStore signed_in(const std::string& account, std::optional<std::string> display_name = {},
                           std::string token = {}) {
        // With no token given, a real session is opened on the site, so ticket and sign-out
        // requests are accepted.
        if (token.empty()) token = site.open_session(account, kId);
        AccountStore store = load();
        // The token text must be 64 hex characters, because the decoded value is dereferenced.
        // Saving writes the file, so this must happen before break_saves.
        EXPECT_TRUE(store.save(AccountSession{account, std::move(display_name), *hex32_decode(token), 7}).has_value());
        return store;
    }

    // Unseals with the same entropy that SetUp and the store seal with. On failure it returns an
    // empty string, so comparisons fail with a message instead of crashing.
    std::string file_text() {
        const std::string blob = read_file(file);
        const auto plaintext = unseal(bytes_of(blob), AccountStore::kSealEntropy);
        EXPECT_TRUE(plaintext.has_value());
        return plaintext ? std::string(plaintext->view()) : std::string();
    }

    // Makes every later save fail: the file's place is taken by a folder.
    void break_saves() {
        fs::remove(file);
        // A folder at the file's path makes every later write to that path fail. Stores loaded
        // before this keep working in memory.
        fs::create_directory(file);
    }

    // Checks that exactly one request reached the site and that it used `path`. Otherwise it
    // returns an empty body rather than indexing past the end.
    std::string body_of_only_request(std::string_view path) {
        const auto requests = site.requests();
        EXPECT_EQ(requests.size(), 1U);
        if (requests.size() != 1) return {};
        EXPECT_EQ(requests[0].path, path);
        return requests[0].body;
    }

    // The body ticket and sign-out requests must send: account, then the lower-case device id,
    // then the token's hex.
    static std::string session_body(std::string_view account, std::string_view token) {
        return fmt::format(R"({{"account":"{}","device_id":"{}","device_token":"{}"}})", account, kId, token);
    }

    TempDir dir;
    fs::path root = dir / "install";
    fs::path file = root / "account.dat";
    // Points the seal key at a folder inside the temporary directory, so sealing never touches a
    // real user's key.
    platform::ScopedSealKeyLocation key{dir / "config" / "zoka-launcher" / "seal.key"};
    FakeSite site;
    runtime::Runtime rt;
    // Filled by client() on first use and handed out as copies afterwards.
    std::optional<SiteClient> shared_;
};

// Callers use this only where the outcome is a Ticket, since a null get_if would be dereferenced.
// The first ticket test asserts that first.
const std::expected<LaunchTicket, AccountError>& ticket_of(const AccountResult& result) {
    return result.outcome.get_if<AccountOutcome::Ticket>()->result;
}

// --- Ticket -----------------------------------------------------------------------------------

TEST_F(AccountTasks, TicketWithoutSessionIsNotSignedInWithoutRequest) {
    // With no stored session, the task answers NotSignedIn before sending anything.
    const AccountResult result = rt.block_on(ticket_task(client(), load()));
    ASSERT_NE(result.outcome.get_if<AccountOutcome::Ticket>(), nullptr);
    EXPECT_EQ(error_debug(ticket_of(result).error()), "NotSignedIn");
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(AccountTasks, TicketSavesTheRotatedTokenAndRefreshesTheDisplayName) {
    struct Case {
        std::string account;
        std::optional<std::string> site_email;
        std::optional<std::string> stored_name;
        std::optional<std::string> expected_name;
    };
    // The table pins down how the display name is chosen. A site e-mail is taken for the
    // Google-made account and for an account that already had a stored name. It is ignored for an
    // ordinary account with none. Without an e-mail, the stored name stays.
    const Case cases[] = {
        {kGoogleName, std::nullopt, std::nullopt, std::nullopt},      // Google-made, no e-mail sent
        {kGoogleName, "new@example.com", std::nullopt, "new@example.com"},
        {"player1", "new@example.com", "Old Name", "new@example.com"},  // stored name replaced
        {"player2", std::nullopt, "Old Name", "Old Name"},               // stored name kept
        {"player3", "ignored@example.com", std::nullopt, std::nullopt},  // ordinary account
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        site.add_account(c.account, "pw", c.site_email);
        const std::string old_token = site.open_session(c.account, kId);
        AccountStore store = signed_in(c.account, c.stored_name, old_token);
        // Requests pile up across iterations, so this index marks the first request this case
        // makes.
        const std::size_t before = site.requests().size();
        const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
        const auto& ticket = ticket_of(result);
        ASSERT_TRUE(ticket.has_value()) << error_debug(ticket.error());
        EXPECT_EQ(ticket->account, c.account);
        EXPECT_EQ(ticket->ticket_id.size(), 16U);
        EXPECT_EQ(ticket->ticket_key.size(), 32U);
        // The request carries the token the store held before rotation.
        EXPECT_EQ(site.requests().at(before).body, session_body(c.account, old_token));

        const auto& session = result.store.current_session();
        ASSERT_TRUE(session.has_value());
        // The stored token is 32 raw bytes. Encoding gives the 64-character lower-case hex the
        // site knows it by.
        const std::string new_token(hex32_encode(std::span<const std::uint8_t, 32>(session->device_token.data(), 32)).view());
        EXPECT_NE(new_token, old_token);
        EXPECT_TRUE(site.token_valid(new_token));
        EXPECT_EQ(session->display_name, c.expected_name);
        // The display_name member appears only when a name is kept, placed between account and
        // device_token.
        const std::string name_json = c.expected_name ? R"(,"display_name":")" + *c.expected_name + "\"" : "";
        EXPECT_EQ(file_text(), R"({"device_id":")" + kId + R"(","account":")" + c.account + "\"" + name_json +
                                   R"(,"device_token":")" + new_token + R"(","expires_at":1900000000})");
    }
}

// The scripted reply carries a rotated token and a ticket_id but no key. The task reports
// BadAnswer, yet it still saves the new token both to disk and in memory.
TEST_F(AccountTasks, TicketReplyWithoutKeyKeepsTheRefreshedSession) {
    AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
    const std::string fresh(64, 'b');
    site.script(FakeSite::kTicketPath, reply(200, session_reply("player1", fresh, R"(,"ticket_id":")" + std::string(32, 'c') + "\"")));
    const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
    EXPECT_EQ(error_debug(ticket_of(result).error()), "BadAnswer");
    EXPECT_NE(file_text().find(fresh), std::string::npos);
    EXPECT_EQ(result.store.current_session()->device_token, *hex32_decode(fresh));
}

// A refused token clears the session and writes a signed-out file with the same device id. The
// second half shows that, if that write fails, the error becomes Storage while the in-memory store
// is still signed out.
TEST_F(AccountTasks, TicketRefusedTokenSignsOutKeepingTheDeviceId) {
    AccountStore store = signed_in("player1", std::nullopt, kStaleToken);  // unknown to the site
    const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
    EXPECT_EQ(error_debug(ticket_of(result).error()), "AuthFailed");
    EXPECT_EQ(result.store.session(), std::nullopt);
    EXPECT_EQ(file_text(), signed_out_file());

    AccountStore again = signed_in("player1", std::nullopt, kStaleToken);
    break_saves();
    const AccountResult failed = rt.block_on(ticket_task(client(), std::move(again)));
    EXPECT_TRUE(ticket_of(failed).error().is<AccountError::Storage>()) << error_debug(ticket_of(failed).error());
    EXPECT_EQ(failed.store.session(), std::nullopt);
}

// A 503 that carries a session still rotates and saves the token. One without a session leaves the
// file byte for byte. One whose session cannot be saved reports Storage instead of Busy.
TEST_F(AccountTasks, TicketBusyRefreshesTheSessionItCarries) {
    const std::string fresh(64, 'b');
    {
        SCOPED_TRACE("503 with a session");
        AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
        site.script(FakeSite::kTicketPath, reply(503, session_reply("player1", fresh)));
        const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
        EXPECT_EQ(error_debug(ticket_of(result).error()), "Busy");
        EXPECT_NE(file_text().find(fresh), std::string::npos);
    }
    {
        SCOPED_TRACE("503 without a session");
        AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
        const std::string before = file_text();
        site.script(FakeSite::kTicketPath, reply(503, R"({"result":"busy"})"));
        const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
        EXPECT_EQ(error_debug(ticket_of(result).error()), "Busy");
        EXPECT_EQ(file_text(), before);
    }
    {
        SCOPED_TRACE("503 with a session that cannot be saved");
        AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
        break_saves();
        site.script(FakeSite::kTicketPath, reply(503, session_reply("player1", fresh)));
        const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
        EXPECT_TRUE(ticket_of(result).error().is<AccountError::Storage>());
    }
}

// These replies carry no session, so the stored token and the file must stay exactly as they were.
TEST_F(AccountTasks, TicketOtherRefusalsAndNetworkFailuresLeaveTheStore) {
    struct Case {
        TestReply scripted;
        std::string expected;
    };
    // The body stops far short of the announced 100 bytes, so the reply ends early and counts as a
    // network failure.
    TestReply cut = reply(200, "{\"result\"");
    cut.content_length = 100;
    const Case cases[] = {
        {reply(429, "{}"), "Wait { wait_secs: 60 }"},
        {reply(403, R"({"result":"blocked"})"), "Blocked"},
        {cut, "Network"},
    };
    for (const auto& c : cases) {
        AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
        const std::string before = file_text();
        site.script(FakeSite::kTicketPath, c.scripted);
        const AccountResult result = rt.block_on(ticket_task(client(), std::move(store)));
        // Prefix match, because the Network text carries detail after its kind.
        EXPECT_TRUE(error_debug(ticket_of(result).error()).starts_with(c.expected)) << error_debug(ticket_of(result).error());
        EXPECT_EQ(result.store.current_session()->device_token, *hex32_decode(kStaleToken));
        EXPECT_EQ(file_text(), before);
    }
}

// --- Sign-in and registration -----------------------------------------------------------------

const std::expected<SessionSummary, AccountError>& signin_of(const AccountResult& result) {
    // Registration and sign-in both end in a SessionSummary, so one accessor serves both outcome
    // kinds.
    if (const auto* r = result.outcome.get_if<AccountOutcome::Registered>()) return r->result;
    return result.outcome.get_if<AccountOutcome::SignedIn>()->result;
}

TEST_F(AccountTasks, SignInSendsTheTrimmedNameAndSavesTheSession) {
    // A file written with upper-case hex still gives a lower-case "device_id" on the wire.
    std::string upper_id = kId;
    // Upper-cases only the hex letters, so the file holds the same id in another case.
    for (char& c : upper_id) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    write_file(file, seal(bytes_of(signed_out_file(upper_id)), AccountStore::kSealEntropy).value());
    site.add_account("abc", "pass word ");
    // The account name arrives padded and is trimmed. The password's trailing space is sent
    // unchanged.
    const AccountResult result = rt.block_on(signin_task(client(), load(), SecretString("  abc  "), SecretString("pass word ")));
    ASSERT_NE(result.outcome.get_if<AccountOutcome::SignedIn>(), nullptr);
    ASSERT_TRUE(signin_of(result).has_value()) << error_debug(signin_of(result).error());
    EXPECT_EQ(signin_of(result)->account, "abc");
    // Member order on the wire is account, password, device_id.
    EXPECT_EQ(body_of_only_request(FakeSite::kSignInPath),
              R"({"account":"abc","password":"pass word ","device_id":")" + kId + R"("})");
    EXPECT_NE(file_text().find(R"("account":"abc")"), std::string::npos);
}

TEST_F(AccountTasks, RegisterPlacesAgreeBeforeTheDeviceId) {
    const AccountResult result =
        rt.block_on(register_task(client(), load(), SecretString("newbie1"), SecretString("Secret42"), true));
    ASSERT_NE(result.outcome.get_if<AccountOutcome::Registered>(), nullptr);
    ASSERT_TRUE(signin_of(result).has_value()) << error_debug(signin_of(result).error());
    EXPECT_EQ(body_of_only_request(FakeSite::kRegisterPath),
              R"({"account":"newbie1","password":"Secret42","agree":true,"device_id":")" + kId + R"("})");
    EXPECT_EQ(result.store.session()->account, "newbie1");
    EXPECT_NE(file_text().find(R"("account":"newbie1")"), std::string::npos);
}

// Each case loads a fresh signed-out store. A refusal must leave both the memory and the file
// signed out. Cases without a scripted reply take the fake site's own answer; the others force a
// status or an incomplete 200 reply.
TEST_F(AccountTasks, SignInRefusalsGoThroughTheStatusTableAndKeepTheFile) {
    site.add_account("player1", "right1");
    struct Case {
        bool registering;
        std::string account;
        std::string password;
        std::optional<TestReply> scripted;
        std::string expected;
        bool agree = true;
    };
    const Case cases[] = {
        {false, "player1", "wrong1", std::nullopt, "AuthFailed"},
        {false, "nobody1", "right1", std::nullopt, "AuthFailed"},
        {true, "Player2", "secret1", std::nullopt, "BadAccount"},
        {true, "player2", "pw", std::nullopt, "BadPassword"},
        {true, "player2", "secret1", std::nullopt, "TermsRequired", false},
        {true, "player1", "secret1", std::nullopt, "AccountTaken"},
        {true, "player2", "secret1", reply(403, R"({"result":"closed"})"), "Closed"},
        {false, "player1", "right1", reply(403, R"({"result":"blocked"})"), "Blocked"},
        {false, "player1", "right1", reply(429, R"({"wait_secs":5})"), "Wait { wait_secs: 5 }"},
        {false, "player1", "right1", reply(503, "{}"), "Busy"},
        {false, "player1", "right1", reply(200, R"({"result":"ok","account":"player1"})"), "BadAnswer"},
        {true, "player2", "secret1", reply(200, R"({"result":"ok","account":"player2","expires_at":1})"), "BadAnswer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account + "/" + c.password);
        if (c.scripted) site.script(c.registering ? FakeSite::kRegisterPath : FakeSite::kSignInPath, *c.scripted);
        const AccountResult result =
            c.registering
                ? rt.block_on(register_task(client(), load(), SecretString(c.account), SecretString(c.password), c.agree))
                : rt.block_on(signin_task(client(), load(), SecretString(c.account), SecretString(c.password)));
        // The outcome kind follows which task ran, even when it failed.
        EXPECT_EQ(result.outcome.get_if<AccountOutcome::Registered>() != nullptr, c.registering);
        EXPECT_EQ(error_debug(signin_of(result).error()), c.expected);
        EXPECT_EQ(result.store.session(), std::nullopt);
        EXPECT_EQ(file_text(), signed_out_file());
    }
}

// Unlike a refused ticket, a failed save after sign-in keeps the new session in memory and reports
// Storage.
TEST_F(AccountTasks, SignInSaveFailureIsStorageWithTheSessionKept) {
    site.add_account("abc", "pw");
    AccountStore store = load();
    // Broken after load, because loading reads the file.
    break_saves();
    const AccountResult result = rt.block_on(signin_task(client(), std::move(store), SecretString("abc"), SecretString("pw")));
    EXPECT_TRUE(signin_of(result).error().is<AccountError::Storage>()) << error_debug(signin_of(result).error());
    ASSERT_TRUE(result.store.session().has_value());
    EXPECT_EQ(result.store.session()->account, "abc");
}

// --- Sign-out ---------------------------------------------------------------------------------

const std::expected<void, AccountError>& signout_of(const AccountResult& result) {
    return result.outcome.get_if<AccountOutcome::SignedOut>()->result;
}

TEST_F(AccountTasks, SignOutWithoutSessionSendsNothing) {
    const AccountResult result = rt.block_on(signout_task(client(), load()));
    EXPECT_TRUE(signout_of(result).has_value());
    EXPECT_TRUE(site.requests().empty());
}

// Sign-out revokes the token on the site and writes the signed-out file. Any reply status still
// counts as success.
TEST_F(AccountTasks, SignOutRevokesTheTokenAndIgnoresTheReplyStatus) {
    const std::string token = site.open_session("player1", kId);
    AccountStore store = signed_in("player1", std::nullopt, token);
    const AccountResult result = rt.block_on(signout_task(client(), std::move(store)));
    EXPECT_TRUE(signout_of(result).has_value());
    EXPECT_EQ(body_of_only_request(FakeSite::kSignOutPath), session_body("player1", token));
    EXPECT_FALSE(site.token_valid(token));
    EXPECT_EQ(file_text(), signed_out_file());

    // A refusal counts as reaching the site. While its reply is on the way, the file already
    // says signed out: the local sign-out comes first.
    launcher_core::ScopedLogCapture capture;
    TestReply refusal = reply(500, R"({"result":"oops"})");
    refusal.head_delay = 300ms;
    site.script(FakeSite::kSignOutPath, refusal);
    // Spawned rather than blocked on, so the file can be read while the delayed reply is still
    // pending.
    auto task = rt.spawn(signout_task(client(), signed_in("player1", std::nullopt, kStaleToken)));
    // At least two, because the first sign-out earlier in this test also counts.
    ASSERT_TRUE(launcher_test::wait_until([&] { return site.request_count(FakeSite::kSignOutPath) >= 2; }));
    EXPECT_EQ(file_text(), signed_out_file());
    const AccountResult refused = task.get();
    EXPECT_TRUE(signout_of(refused).has_value());
    // A refusal means the site was reached, so nothing is logged under the account target.
    EXPECT_TRUE(capture.records_of("launcher_core::account").empty());
}

TEST_F(AccountTasks, SignOutThatCannotReachTheSiteStillSignsOutAndWarns) {
    std::string closed_base;
    {
        // The site is destroyed when this block ends, leaving an address nothing answers on.
        FakeSite gone;
        closed_base = gone.base_url();
    }
    launcher_core::ScopedLogCapture capture;
    const AccountResult result = rt.block_on(signout_task(client(closed_base), signed_in("player1", std::nullopt, kStaleToken)));
    EXPECT_TRUE(signout_of(result).has_value());
    EXPECT_EQ(file_text(), signed_out_file());
    const auto records = capture.records_of("launcher_core::account");
    // Exactly one warning, whose error field is the network error's text.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, LogLevel::Warn);
    EXPECT_EQ(records[0].message, "sign-out did not reach the website; the token expires on its own");
    ASSERT_TRUE(records[0].field("error").has_value());
    EXPECT_TRUE(records[0].field("error")->starts_with("network: ")) << *records[0].field("error");
}

// The local sign-out is saved before any request, so when that save fails nothing is sent.
TEST_F(AccountTasks, SignOutSaveFailureIsStorageAndSendsNothing) {
    AccountStore store = signed_in("player1", std::nullopt, kStaleToken);
    break_saves();
    const AccountResult result = rt.block_on(signout_task(client(), std::move(store)));
    EXPECT_TRUE(signout_of(result).error().is<AccountError::Storage>());
    EXPECT_TRUE(site.requests().empty());
}

// --- Configuration ----------------------------------------------------------------------------

TEST_F(AccountTasks, ConfigurationReplies) {
    struct Case {
        TestReply scripted;
        // Every failing reply below gives BadAnswer, whether the fault is the status, the result,
        // the JSON, the id or the size.
        std::optional<SiteConfig> expected;  // none: BadAnswer
    };
    const std::string id256(256, 'x');
    TestReply oversized = reply(200, R"({"result":"ok"})");
    // Only the announced length passes the limit, by one byte; the body itself is short.
    oversized.content_length = SiteClient::kMaxReplyBytes + 1;
    // The cases show that a missing google_client_id gives none and a missing password_signin
    // gives true. An id of 256 characters passes and one of 257 fails.
    const Case cases[] = {
        {reply(200, R"({"result":"ok"})"), SiteConfig{std::nullopt, true}},
        {reply(200, R"({"result":"ok","google_client_id":""})"), std::nullopt},
        {reply(503, R"({"result":"ok"})"), std::nullopt},
        {reply(200, R"({"result":"nope","password_signin":true})"), std::nullopt},
        {reply(200, R"({"password_signin":true})"), std::nullopt},
        {reply(200, R"({"result":"ok","google_client_id":")" + id256 + "\"}"), SiteConfig{id256, true}},
        {reply(200, R"({"result":"ok","google_client_id":")" + id256 + "x\"}"), std::nullopt},
        {reply(200, R"({"result":"ok","google_client_id":"a b"})"), std::nullopt},
        {reply(200, R"({"result":"ok","google_client_id":"id.apps","password_signin":false})"), SiteConfig{"id.apps", false}},
        {reply(200, "<html>maintenance</html>"), std::nullopt},
        {oversized, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scripted.body);
        site.script(FakeSite::kConfigPath, c.scripted);
        const auto config = rt.block_on(site_config_task(client()));
        if (c.expected) {
            ASSERT_TRUE(config.has_value()) << error_debug(config.error());
            EXPECT_EQ(*config, *c.expected);
        } else {
            ASSERT_FALSE(config.has_value());
            EXPECT_EQ(error_debug(config.error()), "BadAnswer");
        }
    }
}

TEST_F(AccountTasks, ConfigurationOutOfReachIsANetworkError) {
    std::string closed_base;
    {
        FakeSite gone;
        closed_base = gone.base_url();
    }
    const auto config = rt.block_on(site_config_task(client(closed_base)));
    ASSERT_FALSE(config.has_value());
    ASSERT_TRUE(config.error().is<AccountError::Network>()) << error_debug(config.error());
    // The message carries the same "network: " prefix the sign-out warning logs.
    EXPECT_TRUE(config.error().message().starts_with("network: ")) << config.error().message();
}

// "!" and "~" are the two ends of printable ASCII and both pass. Empty text, DEL, bytes above 0x7f
// and a tab all fail.
TEST(AccountClientId, Bounds) {
    EXPECT_TRUE(is_valid_client_id("!"));
    EXPECT_TRUE(is_valid_client_id("~"));
    EXPECT_FALSE(is_valid_client_id(""));
    EXPECT_FALSE(is_valid_client_id("a\x7f"));
    EXPECT_FALSE(is_valid_client_id("\xc3\xa9"));
    EXPECT_FALSE(is_valid_client_id("tab\there"));
}

// --- A task dropped mid-request ---------------------------------------------------------------

// The password's own block, as the task's frame holds it, and what the zeroing hook saw of it.
std::atomic<const void*> g_password_block{nullptr};
// How many times the recorded password block was freed.
std::atomic<std::size_t> g_password_frees{0};
// How many freed blocks still held any non-zero byte.
std::atomic<std::size_t> g_dirty_blocks{0};

// Called for each freed block while the hook is installed. It checks every block, not only the
// password's, and scans the whole block with no early exit.
void watch_block(const void* block, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool clean = true;
    for (std::size_t i = 0; i < size; ++i) clean = clean && bytes[i] == 0;
    if (!clean) ++g_dirty_blocks;
    if (block == g_password_block.load()) ++g_password_frees;
}

// A sign-in task held mid-request is destroyed with its runtime. The password's block must then be
// freed once, and every block freed meanwhile must already be zeroed.
TEST_F(AccountTasks, TaskDroppedWithItsRuntimeWipesThePassword) {
    // Held until the site stops: the runtime is gone long before the reply could come.
    TestReply slow = reply(200, session_reply("abc", std::string(64, 'b')));
    // Far longer than the test, so the reply never arrives while the runtime lives.
    slow.head_delay = 10min;
    site.script(FakeSite::kSignInPath, slow);
    // The counters are globals and outlive earlier tests, so they are reset here.
    g_password_frees = 0;
    g_dirty_blocks = 0;
    {
        ScopedFreedBlockHook hook(&watch_block);
        {
            runtime::Runtime doomed;
            SecretString password("a password the frame keeps");
            // Moving hands the block to the task's frame without copying it.
            g_password_block = password.data();
            doomed.spawn(signin_task(client(), load(), SecretString("abc"), std::move(password)));
            // Once the request has reached the site, the task is suspended with the password in
            // its frame.
            ASSERT_TRUE(launcher_test::wait_until([&] { return site.request_count(FakeSite::kSignInPath) > 0; }));
        }  // the runtime stops while the reply is still on its way
        // Cleared while the hook is still installed, so no later free can match the old address.
        g_password_block = nullptr;
    }
    EXPECT_EQ(g_password_frees.load(), 1U);
    EXPECT_EQ(g_dirty_blocks.load(), 0U);
    // The task never got to its end: nothing was saved.
    EXPECT_EQ(file_text(), signed_out_file());
}

}  // namespace
}  // namespace launcher_core
