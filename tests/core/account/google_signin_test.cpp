// Google sign-in against the fake website, with the test playing the browser: it takes the
// authorization URL from the open-URL callback, lets the fake consent page approve it where a
// real code is needed, and sends the redirect (or anything else) to the loopback listener
// itself, reading each reply to the end.
#include "account/google_signin.hpp"

#include "account/google_callback_replies.hpp"
#include "account/google_pkce.hpp"
#include "account/hex32.hpp"
#include "fake_site.hpp"
#include "platform/seal_key.hpp"
#include "platform/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_browser.hpp"
#include "support/system/socket.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace launcher_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher_test::accepts_connections;
using launcher_test::browse;
using launcher_test::FakeSite;
using launcher_test::TestReply;

// Runs google_signin_attempt on a runtime executor against the fake website, with the test acting
// as the browser on the loopback listener. start() loads a fresh AccountStore from the temp
// install dir, records its device id in hex and spawns run_attempt, which fulfils the Running
// promises: one for the first URL the attempt opens and one for its result. Each test then calls
// opened() to get the URL with its port and state, uses approved_target() to get the redirect the
// fake consent page issues, sends requests with browse(), and finally calls finish(). A test that
// replaces the runtime or the limits must do so before start().
std::string get(std::string_view target) { return launcher_test::get_request(target); }

// The "/" in this id must come out as "%2F" in the URL, while "~" stays as it is.
constexpr std::string_view kClientId = "1234-abc.apps.example/x~y";

std::string fixture(std::string_view name) {
    // The fixtures hold the exact reply bytes the listener must send, so comparisons are byte for
    // byte.
    return launcher_test::read_file(fs::path(ZOKA_TEST_DATA_DIR) / "google_signin" / name);
}

// Far longer than a loaded machine under Wine takes to send a request or the redirect: only a
// fault runs them out. The tests of the deadlines themselves shorten them.
GoogleSigninLimits test_limits() {
    // Only the two deadlines change; every other limit keeps its default.
    GoogleSigninLimits limits;
    limits.wait = 120s;
    limits.connection = 60s;
    return limits;
}

// Stays all empty with port 0 when no URL arrives, so later browses to it fail instead of reaching
// a listener.
struct OpenedUrl {
    std::string raw;
    QueryPairs pairs;
    std::uint16_t port = 0;
    std::string state;
};

OpenedUrl read_url(std::string raw) {
    OpenedUrl url;
    url.raw = std::move(raw);
    if (url.raw.find('?') == std::string::npos) return url;  // none opened: port 0 refuses
    url.pairs = parse_query_pairs(url.raw.substr(url.raw.find('?') + 1));
    const std::string redirect(query_param(url.pairs, "redirect_uri").value_or(""));
    const std::size_t colon = redirect.rfind(':');
    url.port = static_cast<std::uint16_t>(std::stoul(redirect.substr(colon + 1)));
    url.state = std::string(query_param(url.pairs, "state").value_or(""));
    return url;
}

// A running attempt as its caller sees it.
struct Running {
    // finish() adds kEventLimit to this wait to decide how long it will block.
    GoogleSigninLimits limits;
    std::promise<std::string> url_promise;
    std::future<std::string> url = url_promise.get_future();
    // Counts every call of the open callback, so tests can check that a URL was opened exactly
    // once or never.
    std::atomic<int> opened{0};
    std::promise<AccountResult> done_promise;
    std::future<AccountResult> done = done_promise.get_future();
    // Shared with the attempt; setting it to true is how a test cancels it.
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
};

asio::awaitable<void> run_attempt(std::shared_ptr<Running> running, std::string client_id, SiteClient client,
                                  AccountStore store, GoogleSigninLimits limits) {
    OpenUrlCallback open = [running](std::string url) {
        // The post-increment returns 0 only on the first call, so only that call sets the promise;
        // a second set_value on a std::promise would throw.
        if (running->opened++ == 0) running->url_promise.set_value(std::move(url));
    };
    auto result = co_await google_signin_attempt(std::move(client_id), std::move(client), std::move(store),
                                                 running->cancel, std::move(open), limits);
    running->done_promise.set_value(std::move(result));
}

std::expected<SessionSummary, AccountError> outcome_of(const AccountResult& result) {
    // Any outcome other than GoogleSignedIn is reported as BadAnswer.
    const auto* google = result.outcome.get_if<AccountOutcome::GoogleSignedIn>();
    if (google == nullptr) return std::unexpected(AccountError(AccountError::BadAnswer{}));
    return google->result;
}

std::string describe(const std::expected<SessionSummary, AccountError>& result) {
    // Gives failure messages either the account that signed in or the error's debug name.
    return result ? "signed in as " + result->account : result.error().debug();
}

class GoogleSignin : public testing::Test {
protected:
    SiteClient client() { return site.client(); }

    std::shared_ptr<Running> start(GoogleSigninLimits limits = test_limits(), std::string client_id = std::string(kClientId)) {
        // Each start loads the store from disk again, so it sees any session an earlier attempt in
        // the same test saved.
        auto store = AccountStore::load(root);
        EXPECT_TRUE(store.has_value());
        // The exchange-body check in the success test compares against this hex device id.
        device_id_hex = std::string(hex32_encode(std::span<const std::uint8_t, 32>(store->device_id().data(), 32)).view());
        auto running = std::make_shared<Running>();
        running->limits = limits;
        // The attempt runs detached, so the test sees it only through the Running promises.
        asio::co_spawn(runtime->executor(),
                       run_attempt(running, std::move(client_id), client(), std::move(*store), limits), asio::detached);
        return running;
    }

    static OpenedUrl opened(Running& running) {
        // When nothing arrives within kEventLimit, this records a failure and returns an empty
        // OpenedUrl rather than blocking.
        if (running.url.wait_for(launcher_test::kEventLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the attempt opened no URL";
            return {};
        }
        return read_url(running.url.get());
    }

    // The attempt's outcome. It ends on its own within its wait; one that has not ended a minute
    // after that is cancelled, so that the test fails on its outcome rather than hanging.
    static AccountResult finish(Running& running) {
        if (running.done.wait_for(running.limits.wait + launcher_test::kEventLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the attempt did not end within its wait";
            // Setting the cancel flag gives a stuck attempt a second chance to end, so the test
            // can report its outcome.
            running.cancel->store(true);
            if (running.done.wait_for(launcher_test::kEventLimit) != std::future_status::ready) {
                ADD_FAILURE() << "the attempt did not end when cancelled";
                std::abort();  // the coroutine still refers to the running state
            }
        }
        return running.done.get();
    }

    // The redirect the fake consent page sends the browser to for this URL, as a request target.
    std::string approved_target(const OpenedUrl& url) {
        const auto location = site.approve_google(url.raw);
        EXPECT_TRUE(location.has_value()) << url.raw;
        const std::string prefix = fmt::format("http://127.0.0.1:{}", url.port);
        EXPECT_TRUE(location->starts_with(prefix)) << *location;
        return location->substr(prefix.size());
    }

    // The code the consent page issued inside an approved target, still encoded.
    static std::string encoded_code(std::string_view target) {
        // Adding 5 skips "code=". The value runs to the next "&", or to the end when there is
        // none, because npos minus start makes substr take the rest:
        // "/callback?code=a%2Fb&state=s" gives "a%2Fb".
        const std::size_t start = target.find("code=") + 5;
        return std::string(target.substr(start, target.find('&', start) - start));
    }

    launcher_test::TempDir temp;
    // The store lives under this directory, so reloading from it reads what the attempt saved.
    fs::path root = temp / "install";
    // Points the seal key at the temp dir for the life of the fixture.
    platform::ScopedSealKeyLocation seal_key{temp / "seal.key"};
    FakeSite site;
    // Members are destroyed in reverse order, so this runtime is destroyed before the fake site
    // and the temp dir. The single-threaded test replaces it before starting an attempt.
    std::unique_ptr<runtime::Runtime> runtime = std::make_unique<runtime::Runtime>();
    std::string device_id_hex;
};

TEST_F(GoogleSignin, InvalidClientIdIsABadAnswerWithoutAListener) {
    // Rejected ids are: empty, containing a space, 257 bytes long, and containing a DEL byte. Each
    // must end the attempt before it opens a URL or calls the site.
    for (const std::string& id : {std::string(), std::string("has space"), std::string(257, 'a'), std::string("a\x7f")}) {
        auto running = start(test_limits(), id);
        const auto result = outcome_of(finish(*running));
        ASSERT_FALSE(result.has_value()) << id;
        EXPECT_TRUE(result.error().is<AccountError::BadAnswer>()) << result.error().debug();
        EXPECT_EQ(running->opened, 0);
    }
    EXPECT_EQ(site.request_count(FakeSite::kGoogleSignInPath), 0u);
}

TEST_F(GoogleSignin, TheUrlTheRedirectAndTheExchangeOfASuccessfulSignIn) {
    auto running = start();
    const OpenedUrl url = opened(*running);

    // The parameters in their fixed order, each encoded.
    const std::string expected_prefix = fmt::format(
        "{}?response_type=code&client_id=1234-abc.apps.example%2Fx~y&redirect_uri=http%3A%2F%2F127.0.0.1%3A{}"
        "%2Fcallback&scope=openid%20email&state=",
        google_authorization_endpoint(), url.port);
    EXPECT_TRUE(url.raw.starts_with(expected_prefix)) << url.raw;
    std::vector<std::string> keys;
    for (const auto& [key, value] : url.pairs) keys.push_back(key);
    // The keys must appear in this exact order, nine of them with no duplicates.
    EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state", "nonce",
                                              "code_challenge", "code_challenge_method", "prompt"}));
    const std::string nonce(query_param(url.pairs, "nonce").value_or(""));
    const std::string challenge(query_param(url.pairs, "code_challenge").value_or(""));
    const auto lower_hex_64 = [](std::string_view s) {
        return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    // 64 lower-case hex characters hold 32 bytes, and state and nonce must differ from each other.
    EXPECT_TRUE(lower_hex_64(url.state)) << url.state;
    EXPECT_TRUE(lower_hex_64(nonce)) << nonce;
    EXPECT_NE(url.state, nonce);
    // 43 characters is the unpadded base64url length of a 32-byte SHA-256 digest.
    EXPECT_EQ(challenge.size(), 43u);
    EXPECT_TRUE(url.raw.ends_with(fmt::format("&state={}&nonce={}&code_challenge={}&code_challenge_method=S256"
                                              "&prompt=select_account",
                                              url.state, nonce, challenge)))
        << url.raw;
    EXPECT_GE(url.port, 1024);

    // Bound to 127.0.0.1 alone: another loopback address of this machine finds nothing there.
    EXPECT_FALSE(accepts_connections("127.0.0.2", url.port));
    EXPECT_FALSE(accepts_connections("::1", url.port));

    const std::string target = approved_target(url);
    // The issued code contains an encoded "/", so matching the exchange body against the decoded
    // code proves the listener decodes it.
    EXPECT_NE(encoded_code(target).find("%2F"), std::string::npos) << target;  // decoded before it is sent on
    EXPECT_EQ(browse(url.port, get(target)), fixture("success.http"));
    const auto result = outcome_of(finish(*running));
    ASSERT_TRUE(result.has_value()) << describe(result);
    const std::string account = FakeSite::google_account_for(FakeSite::kDefaultGoogleEmail);
    EXPECT_EQ(*result, (SessionSummary{account, std::string(FakeSite::kDefaultGoogleEmail), FakeSite::kExpiresAt}));

    // The exchange: the members in order, the verifier that S256 turns into the challenge.
    const auto requests = site.requests();
    ASSERT_EQ(requests.back().path, FakeSite::kGoogleSignInPath);
    const std::string& body = requests.back().body;
    // 17 is the length of the "code_verifier":" key text, so verifier_at points at the first
    // character of the value.
    const std::size_t verifier_at = body.find("\"code_verifier\":\"") + 17;
    const std::string verifier = body.substr(verifier_at, body.find('"', verifier_at) - verifier_at);
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(pkce_challenge(verifier), challenge);
    const std::string code = percent_decode(encoded_code(target));
    // The body must be this exact JSON, with its members in this order and the redirect_uri
    // carrying the listener's port.
    EXPECT_EQ(body, fmt::format(R"({{"code":"{}","code_verifier":"{}","redirect_uri":"http://127.0.0.1:{}/callback",)"
                                R"("nonce":"{}","device_id":"{}"}})",
                                code, verifier, url.port, nonce, device_id_hex));

    // The session is on disk.
    const auto reloaded = AccountStore::load(root);
    ASSERT_TRUE(reloaded.has_value());
    // The session read back from disk must equal the one the attempt returned.
    EXPECT_EQ(reloaded->session(), *result);
    EXPECT_EQ(running->opened, 1);
}

TEST_F(GoogleSignin, StrayRequestsAreAnsweredAndTheWaitGoesOn) {
    auto running = start();
    const OpenedUrl url = opened(*running);
    struct Stray {
        std::string what;
        std::string request;
        std::string reply;
    };
    const std::string failure = fixture("failure.http");
    // The state is correct and no code is given; only the header inserted next makes the head
    // invalid UTF-8.
    std::string invalid_utf8 = get("/callback?state=" + url.state);
    // The invalid header goes just before "Host:" so the request line stays valid.
    invalid_utf8.insert(invalid_utf8.find("Host:"), "X-Name: \xc3\x28\r\n");
    // These 13 strays stay under the limit of 16, so none of them ends the wait. The favicon, a
    // prefix-matching path and a POST each get their own reply, and everything else gets the
    // failure page.
    const std::vector<Stray> strays = {
        {"favicon", get("/favicon.ico"), fixture("not_found.http")},
        {"path with the callback as prefix", get("/callbackx?code=a&state=" + url.state), fixture("not_found.http")},
        {"POST to the callback", "POST /callback HTTP/1.1\r\nContent-Length: 0\r\n\r\n", fixture("method_not_allowed.http")},
        {"error without a state", get("/callback?error=access_denied"), failure},
        {"error with another state", get("/callback?error=access_denied&state=" + std::string(64, '0')), failure},
        // Only the browser we sent knows the state: a code without it ends nothing.
        {"a code with a wrong state", get("/callback?code=c&state=" + url.state.substr(1) + "0"), failure},
        {"a code without a state", get("/callback?code=c"), failure},
        {"two states, ours second", get("/callback?state=" + std::string(64, '0') + "&code=c&state=" + url.state), failure},
        {"no request line", "HELLO\r\n\r\n", failure},
        {"HTTP/2", "GET /callback HTTP/2\r\n\r\n", failure},
        {"head not UTF-8", invalid_utf8, failure},
        {"head over 8192 bytes", "GET /callback HTTP/1.1\r\nX-Fill: " + std::string(9000, 'x') + "\r\n\r\n", failure},
        {"end of stream before the blank line", "GET /callback HTTP/1.1\r\n", failure},
    };
    for (const Stray& stray : strays) {
        // This is the only stray that needs its connection closed after sending; every other stray
        // waits for the full reply.
        const bool hang_up = stray.what == "end of stream before the blank line";
        const std::string reply =
            hang_up ? launcher_test::browse_then_hang_up(url.port, stray.request) : browse(url.port, stray.request);
        EXPECT_EQ(reply, stray.reply) << stray.what;
    }
    // A zero wait only checks whether the attempt is still running after all the strays.
    EXPECT_EQ(running->done.wait_for(0s), std::future_status::timeout);

    // A head that comes one byte at a time is put together and read.
    EXPECT_EQ(browse(url.port, get(approved_target(url)), /*byte_by_byte=*/true), fixture("success.http"));
    const auto result = outcome_of(finish(*running));
    EXPECT_TRUE(result.has_value()) << describe(result);

    // A connection that sends nothing is answered at the connection deadline, and the attempt
    // still waits: only the cancel flag ends it.
    GoogleSigninLimits short_connection = test_limits();
    // Only the per-connection deadline is shortened; the overall wait stays at 120 s, so only
    // cancel can end this attempt quickly.
    short_connection.connection = 200ms;
    auto silent = start(short_connection);
    const OpenedUrl silent_url = opened(*silent);
    // An empty request makes the connection sit idle until the 200 ms deadline, after which the
    // listener sends the failure page.
    EXPECT_EQ(browse(silent_url.port, ""), failure);
    EXPECT_EQ(silent->done.wait_for(0s), std::future_status::timeout);
    silent->cancel->store(true);
    const auto cancelled = outcome_of(finish(*silent));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(cancelled.error().is<AccountError::GoogleCancelled>()) << cancelled.error().debug();
}

TEST_F(GoogleSignin, FifteenStrayRequestsAreToleratedAndTheSixteenthEndsTheAttempt) {
    // Fifteen strays still allow the redirect to sign in, while the sixteenth stray ends the
    // attempt as GoogleFailed, although it still gets its 404 reply.
    for (const int strays : {15, 16}) {
        auto running = start();
        const OpenedUrl url = opened(*running);
        for (int i = 0; i < strays; ++i) {
            EXPECT_EQ(browse(url.port, get("/favicon.ico")), fixture("not_found.http")) << i;
        }
        if (strays == 15) {
            EXPECT_EQ(browse(url.port, get(approved_target(url))), fixture("success.http"));
        }
        const auto result = outcome_of(finish(*running));
        if (strays == 15) {
            EXPECT_TRUE(result.has_value()) << describe(result);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().is<AccountError::GoogleFailed>()) << result.error().debug();
        }
    }
}

TEST_F(GoogleSignin, TheRedirectThatEndsTheWait) {
    struct Case {
        std::string what;
        // The request target, from the attempt's state and the (encoded) code the site issued.
        std::function<std::string(const std::string& state, const std::string& code)> target;
        std::string reply;                         // fixture name
        std::optional<std::string> error;          // the outcome's variant; none: signed in
        bool exchanged = true;                     // whether the website was asked
    };
    // A rejected redirect gets the failure page, ends as GoogleFailed and never reaches the site.
    const auto failed = [](std::string what, auto target) {
        return Case{std::move(what), std::move(target), "failure.http", "GoogleFailed", false};
    };
    // Any error parameter with our state, even an empty one next to a code, ends the attempt as
    // cancelled. With two states only the first counts, and a code that decodes to contain a
    // space, is empty or exceeds 1024 bytes is refused.
    const std::vector<Case> cases = {
        {"error with our state", [](auto& s, auto&) { return "/callback?error=access_denied&state=" + s; },
         "cancelled.http", "GoogleCancelled", false},
        {"error with an empty value and our state, beside a code",
         [](auto& s, auto& c) { return "/callback?code=" + c + "&state=" + s + "&error="; }, "cancelled.http",
         "GoogleCancelled", false},
        {"two states, ours first", [](auto& s, auto& c) { return "/callback?state=" + s + "&code=" + c + "&state=x"; },
         "success.http", std::nullopt},
        {"the state percent-encoded byte by byte (\"%61\" is \"a\")",
         [](auto& s, auto& c) {
             std::string escaped;
             // Every character of the state is a lower-case hex digit, so each one is written as
             // "%" plus two hex digits of its byte. The "&&" that follows also checks that empty
             // parts are dropped.
             for (const char ch : s) escaped += fmt::format("%{:02x}", ch);
             return "/callback?code=" + c + "&&state=" + escaped;
         },
         "success.http", std::nullopt},
        failed("no code", [](auto& s, auto&) { return "/callback?state=" + s; }),
        failed("an empty code", [](auto& s, auto&) { return "/callback?code=&state=" + s; }),
        failed("a code of 1025 bytes", [](auto& s, auto&) { return "/callback?code=" + std::string(1025, 'c') + "&state=" + s; }),
        failed("a code with \"+\"", [](auto& s, auto& c) { return "/callback?code=" + c + "+x&state=" + s; }),
        failed("a code with \"%20\"", [](auto& s, auto& c) { return "/callback?code=" + c + "%20x&state=" + s; }),
        // Taken by the listener; the site never issued it, and says so.
        {"a code of 1024 bytes", [](auto& s, auto&) { return "/callback?code=" + std::string(1024, 'c') + "&state=" + s; },
         "success.http", "BadAnswer"},
    };
    for (const Case& c : cases) {
        // The site's request counter accumulates across cases in this fixture, so each case counts
        // only its own increase.
        const std::size_t exchanges_before = site.request_count(FakeSite::kGoogleSignInPath);
        auto running = start();
        const OpenedUrl url = opened(*running);
        const std::string code = encoded_code(approved_target(url));
        EXPECT_EQ(browse(url.port, get(c.target(url.state, code))), fixture(c.reply)) << c.what;
        const auto result = outcome_of(finish(*running));
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().debug(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(result.has_value()) << c.what << ": " << describe(result);
        }
        EXPECT_EQ(site.request_count(FakeSite::kGoogleSignInPath) - exchanges_before, c.exchanged ? 1u : 0u) << c.what;
        if (c.what == "a code of 1024 bytes") {
            // The exchange body must carry the full 1024-byte code.
            EXPECT_NE(site.requests().back().body.find(std::string(1024, 'c')), std::string::npos);
        }
    }
}

TEST_F(GoogleSignin, CancelEndsTheWaitWithinASliceWithoutHoldingAWorker) {
    // One worker and the product's 180 s: the attempt must give the worker back between slices,
    // and only the cancel flag can end it this early.
    runtime = runtime::Runtime::single_threaded();
    // Default limits make the wait 180 s, far longer than the test, so only the cancel can end it
    // here.
    auto running = start(GoogleSigninLimits{});
    const OpenedUrl url = opened(*running);
    // block_on can complete only if the attempt's coroutine has released the one worker between
    // its slices.
    EXPECT_EQ(runtime->block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
    running->cancel->store(true);
    const auto result = outcome_of(finish(*running));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<AccountError::GoogleCancelled>()) << result.error().debug();
    // After the cancel, the listener's port no longer accepts connections.
    EXPECT_FALSE(accepts_connections("127.0.0.1", url.port));
}

TEST_F(GoogleSignin, TimeOutWithoutARedirect) {
    GoogleSigninLimits limits = test_limits();
    // No redirect is ever sent, so the 300 ms wait runs out and the attempt ends as GoogleTimeout.
    limits.wait = 300ms;
    auto running = start(limits);
    opened(*running);
    const auto result = outcome_of(finish(*running));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<AccountError::GoogleTimeout>()) << result.error().debug();
}

TEST_F(GoogleSignin, DuringTheExchangeThePortIsClosedAndCancelChangesNothing) {
    const std::string account = FakeSite::google_account_for("a@example.com");
    TestReply slow;
    slow.body = fmt::format(R"({{"result":"ok","account":"{}","google_email":"a@example.com","device_token":"{}",)"
                            R"("expires_at":5}})",
                            account, std::string(64, 'a'));
    // Delaying the reply head keeps the exchange in flight while the test checks the port and sets
    // cancel.
    slow.head_delay = 1500ms;
    site.script(FakeSite::kGoogleSignInPath, slow);

    auto running = start();
    const OpenedUrl url = opened(*running);
    EXPECT_EQ(browse(url.port, get(approved_target(url))), fixture("success.http"));
    // The port check must wait until the exchange request has reached the site; until then, the
    // listener may still be open.
    ASSERT_TRUE(launcher_test::wait_until([&] { return site.request_count(FakeSite::kGoogleSignInPath) > 0; }));
    EXPECT_FALSE(accepts_connections("127.0.0.1", url.port));
    // Cancelling during the exchange must not stop it, so the scripted session is still returned.
    running->cancel->store(true);
    const auto result = outcome_of(finish(*running));
    ASSERT_TRUE(result.has_value()) << describe(result);
    EXPECT_EQ(*result, (SessionSummary{account, "a@example.com", 5}));
}

TEST_F(GoogleSignin, ExchangeFailures) {
    struct Case {
        std::string what;
        TestReply reply;
        std::string error;
    };
    const auto reply = [](std::uint16_t status, std::string body) {
        TestReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    };
    // Each scripted status and body must map to the named error, and a 200 reply that lacks
    // session fields counts as a bad answer.
    const std::vector<Case> cases = {
        {"busy", reply(503, R"({"result":"busy"})"), "Busy"},
        {"refused", reply(403, R"({"result":"blocked"})"), "Blocked"},
        {"200 without a session", reply(200, R"({"result":"ok","account":"gg0123456789abcd"})"), "BadAnswer"},
        {"not JSON", reply(200, "<html>"), "BadAnswer"},
    };
    for (const Case& c : cases) {
        site.script(FakeSite::kGoogleSignInPath, c.reply);
        auto running = start();
        const OpenedUrl url = opened(*running);
        // The browser is told of success before the website has answered.
        EXPECT_EQ(browse(url.port, get(approved_target(url))), fixture("success.http")) << c.what;
        const AccountResult done = finish(*running);
        const auto result = outcome_of(done);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().debug(), c.error) << c.what;
        // A failed exchange must leave the returned store without a session.
        EXPECT_FALSE(done.store.session().has_value()) << c.what;
    }
}

TEST_F(GoogleSignin, ABrowserThatHangsUpBeforeItsReplyEndsNothing) {
    auto running = start();
    const OpenedUrl url = opened(*running);
    // Reset at once: the listener's reply then goes to a dead connection, which must not raise
    // SIGPIPE in this process.
    for (int i = 0; i < 3; ++i) launcher_test::send_and_reset(url.port, get("/favicon.ico"));
    EXPECT_EQ(browse(url.port, get(approved_target(url))), fixture("success.http"));
    const auto result = outcome_of(finish(*running));
    EXPECT_TRUE(result.has_value()) << describe(result);
}

// The browser's own deadline: a server that accepts and then says nothing ends the wait instead
// of hanging the test; bytes and the end of the stream end it at once.
TEST(LoopbackBrowser, AReadWaitsForDataOrItsDeadline) {
    using asio::ip::tcp;
    asio::io_context io;
    // Port 0 lets the system pick a free loopback port, and the accept completes the connection
    // the client just made.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    const auto handle = static_cast<std::intptr_t>(client.native_handle());

    // With no data sent, the 200 ms deadline must expire and return false.
    EXPECT_FALSE(launcher_test::wait_readable(handle, 200ms));
    asio::write(server, asio::buffer("x", 1));
    EXPECT_TRUE(launcher_test::wait_readable(handle, 30s));
    char byte = 0;
    EXPECT_EQ(client.read_some(asio::buffer(&byte, 1)), 1u);
    server.close();
    // Once the server closes, end of stream also counts as readable, so the wait returns well
    // before its deadline.
    EXPECT_TRUE(launcher_test::wait_readable(handle, 30s));
}

TEST(GoogleCallbackReplies, ExactBytesOfEachReply) {
    const auto html = [](CallbackPage page) {
        // Each page reply is built from the page's own status, reason and HTML, then compared with
        // its fixture byte for byte.
        return html_response_bytes(callback_page_status(page), callback_page_reason(page), callback_page_html(page));
    };
    EXPECT_EQ(html(CallbackPage::Failure), fixture("failure.http"));
    EXPECT_EQ(html(CallbackPage::Success), fixture("success.http"));
    EXPECT_EQ(html(CallbackPage::Cancelled), fixture("cancelled.http"));
    EXPECT_EQ(text_response_bytes(404, "Not Found", "Not Found"), fixture("not_found.http"));
    EXPECT_EQ(text_response_bytes(405, "Method Not Allowed", "Method Not Allowed"), fixture("method_not_allowed.http"));
}

}  // namespace
}  // namespace launcher_core
