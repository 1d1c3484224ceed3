/*
 * A fake website that serves the config, sign-in, register, ticket, sign-out, Google sign-in and
 * consent paths on one test server, each passed through `route`. Accounts, sessions keyed by
 * device token, pending Google grants, per-path scripted replies, the config body and the Google
 * e-mail all sit behind `mutex_`. A scripted reply for a path is used before any built-in
 * handling. Sign-in, registration and Google sign-in open sessions, a ticket request swaps a
 * session's token for a new one, and sign-out removes the session. In the Google flow,
 * `approve_google` (also reached through the consent page) issues a one-time code tied to the PKCE
 * challenge, redirect URI and nonce, and `google_signin` redeems that code.
 */
#include "fake_site.hpp"

#include "account/google_pkce.hpp"
#include "crypto.hpp"
#include "http/client.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"

#include <fmt/format.h>

#include <random>
#include <stdexcept>

namespace launcher_test {

namespace {

// What the site reads from a request body; other keys are ignored.
struct RequestBody {
    // Every field is optional so one struct serves all handlers; each handler checks the fields it
    // needs and answers "bad_request" when one is missing.
    std::optional<std::string> account;
    std::optional<std::string> password;
    std::optional<bool> agree;
    std::optional<std::string> device_id;
    std::optional<std::string> device_token;
    std::optional<std::string> code;
    std::optional<std::string> code_verifier;
    std::optional<std::string> redirect_uri;
    std::optional<std::string> nonce;

    // Maps each JSON key to the field of the same name; every key is optional.
    static constexpr auto json_record() {
        namespace json = launcher_core::json;
        return json::record("RequestBody", json::optional("account", &RequestBody::account),
                            json::optional("password", &RequestBody::password),
                            json::optional("agree", &RequestBody::agree),
                            json::optional("device_id", &RequestBody::device_id),
                            json::optional("device_token", &RequestBody::device_token),
                            json::optional("code", &RequestBody::code),
                            json::optional("code_verifier", &RequestBody::code_verifier),
                            json::optional("redirect_uri", &RequestBody::redirect_uri),
                            json::optional("nonce", &RequestBody::nonce));
    }
};

TestReply json_reply(std::uint16_t status, std::string body) {
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    // Every JSON reply carries this header, refusals included.
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

// The answer to a sign-in: the session the site opened, and the Google e-mail when there is one.
TestReply session_reply(std::string_view account, const std::optional<std::string>& google_email, std::string_view token) {
    // "google_email" is written only when one is given; "expires_at" is always the fixed
    // FakeSite::kExpiresAt.
    launcher_core::json::Writer out;
    out.begin_object();
    out.key("result");
    out.string("ok");
    out.key("account");
    out.string(account);
    if (google_email) {
        out.key("google_email");
        out.string(*google_email);
    }
    out.key("device_token");
    out.string(token);
    out.key("expires_at");
    out.i64(FakeSite::kExpiresAt);
    out.end_object();
    return json_reply(200, out.take());
}

TestReply refusal(std::uint16_t status, std::string_view result) {
    // The doubled braces are fmt escapes, so refusal(401, "auth_failed") gives
    // {"result":"auth_failed"}; sign-out also uses this form for its 200 "ok".
    return json_reply(status, fmt::format(R"({{"result":"{}"}})", result));
}

// The length must match exactly; device ids are checked against 64.
bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The names the site lets a player register: 5 to 16 of 'a'-'z' and '0'-'9', not starting with
// "guest", and not the 16-character "gg" form it keeps for accounts made through Google.
bool is_account_name(std::string_view name) {
    // For example, "guest1" is refused by the prefix rule. "gg" plus 14 characters is refused
    // because it has the same shape as google_account_for's names. "gg12345" is allowed because it
    // is only 7 characters.
    if (name.size() < 5 || name.size() > 16) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    if (name.starts_with("guest")) return false;
    return !(name.size() == 16 && name.starts_with("gg"));
}

// 5 to 32 letters and digits.
bool is_password(std::string_view password) {
    // Unlike account names, passwords allow upper-case letters; any other character is refused.
    if (password.size() < 5 || password.size() > 32) return false;
    for (char c : password) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

FakeSite::FakeSite() : FakeSite(nullptr, 0) {}

FakeSite::FakeSite(const TestCa* ca, std::uint16_t port) : server_(ca, port) {
    for (std::string_view path :
         {kConfigPath, kSignInPath, kRegisterPath, kTicketPath, kSignOutPath, kGoogleSignInPath, kConsentPath}) {
        // The lambda captures the path by value, so each registered path reaches `route` under its
        // own name.
        server_.serve(std::string(path), ReplyScript([this, path](const TestRequest& request) { return route(path, request); }));
    }
}

FakeSite::~FakeSite() = default;

// Without `trust`, the HTTP client gets no extra CA. A failure to create either client throws, so
// tests get a client or an exception.
launcher_core::SiteClient FakeSite::client(std::chrono::milliseconds request_timeout, bool trust) const {
    auto options = launcher_core::SiteClient::http_options();
    if (trust) options.extra_ca_pem = ca_pem();
    auto http = launcher_core::http::Client::create(options);
    if (!http) throw std::runtime_error("cannot make the HTTP client of the fake site's tests");
    auto made = launcher_core::SiteClient::create(base_url(), *http, request_timeout);
    if (!made) throw std::runtime_error("cannot make a website client for " + base_url());
    return std::move(*made);
}

std::string FakeSite::base_url() const { return server_.base_url(); }
const std::string& FakeSite::ca_pem() const { return server_.ca_pem(); }
std::uint16_t FakeSite::port() const { return server_.port(); }

void FakeSite::add_account(std::string account, std::string password, std::optional<std::string> google_email) {
    std::lock_guard lock(mutex_);
    // Replaces any account already stored under that name.
    accounts_[std::move(account)] = Account{std::move(password), std::move(google_email)};
}

// Lets a test open a session without a sign-in request; it works like issue_session but takes the
// lock itself.
std::string FakeSite::open_session(const std::string& account, const std::string& device_id_hex) {
    std::lock_guard lock(mutex_);
    std::string token = hex_bytes(32);
    sessions_[token] = Session{account, device_id_hex};
    return token;
}

bool FakeSite::token_valid(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return sessions_.contains(token);
}

void FakeSite::set_config_body(std::string body) {
    std::lock_guard lock(mutex_);
    config_body_ = std::move(body);
}

void FakeSite::set_google_email(std::string email) {
    std::lock_guard lock(mutex_);
    google_email_ = std::move(email);
}

std::string FakeSite::google_account_for(std::string_view email) {
    // 2 + 14 characters, the 16-character "gg" form that is_account_name keeps back from
    // registration.
    return "gg" + launcher_core::sha256_hex(email).substr(0, 14);
}

std::optional<std::string> FakeSite::approve_google(std::string_view authorization_url) {
    // Reads only the part after the first '?'; a URL without one is refused.
    const std::size_t mark = authorization_url.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    const auto pairs = launcher_core::parse_query_pairs(authorization_url.substr(mark + 1));
    // A missing key reads as an empty string, so a missing parameter and an empty one are refused
    // alike.
    const auto param = [&](std::string_view key) {
        return std::string(launcher_core::query_param(pairs, key).value_or(std::string_view()));
    };
    const std::string redirect_uri = param("redirect_uri");
    const bool loopback = redirect_uri.starts_with("http://127.0.0.1:") && redirect_uri.ends_with("/callback");
    if (param("response_type") != "code" || param("client_id").empty() || !loopback || param("state").empty() ||
        param("nonce").empty() || param("code_challenge").empty() || param("code_challenge_method") != "S256") {
        return std::nullopt;
    }
    // A '/' as the real service's codes carry, so that the redirect has something to encode.
    const std::string code = "4/" + hex_bytes(24);
    {
        std::lock_guard lock(mutex_);
        // The grant stores google_email_ as it is at approval time; a later set_google_email does
        // not change codes already issued.
        google_grants_[code] = GoogleGrant{param("code_challenge"), redirect_uri, param("nonce"), google_email_};
    }
    // Both the code and the state are percent-encoded; with the '/' in the code, the redirect
    // carries "%2F".
    return fmt::format("{}?code={}&state={}", redirect_uri, launcher_core::percent_encode(code),
                       launcher_core::percent_encode(param("state")));
}

void FakeSite::script(std::string_view path, TestReply reply) {
    std::lock_guard lock(mutex_);
    // Replies queue per path, first in first out, and `route` hands them out before it checks
    // method or body.
    scripted_[std::string(path)].push_back(std::move(reply));
}

std::vector<TestRequest> FakeSite::requests() const { return server_.requests(); }
std::size_t FakeSite::request_count(std::string_view path) const { return server_.request_count(path); }

std::string FakeSite::hex_bytes(std::size_t count) {
    // One generator per thread, seeded once. Each byte gives two hex characters, so hex_bytes(32)
    // makes a 64-character token.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(random() & 0xff));
    return out;
}

TestReply FakeSite::route(std::string_view path, const TestRequest& request) {
    {
        std::lock_guard lock(mutex_);
        // The lock is released before the built-in handlers run, because each handler takes
        // `mutex_` itself.
        if (auto it = scripted_.find(path); it != scripted_.end() && !it->second.empty()) {
            TestReply reply = std::move(it->second.front());
            it->second.pop_front();
            return reply;
        }
    }
    if (path == kConfigPath) {
        if (request.method != "GET") return refusal(405, "method");
        std::lock_guard lock(mutex_);
        return json_reply(200, config_body_);
    }
    if (path == kConsentPath) return consent(request);
    if (request.method != "POST") return refusal(405, "method");
    if (path == kSignInPath) return signin(request, false);
    if (path == kRegisterPath) return signin(request, true);
    if (path == kTicketPath) return ticket(request);
    if (path == kGoogleSignInPath) return google_signin(request);
    // Only the sign-out path is left here, since the constructor registers no other paths.
    return signout(request);
}

// Takes no lock; every caller already holds `mutex_`.
std::string FakeSite::issue_session(const std::string& account, const std::string& device_id) {
    std::string token = hex_bytes(32);
    sessions_[token] = Session{account, device_id};
    return token;
}

TestReply FakeSite::consent(const TestRequest& request) {
    if (request.method != "GET") return refusal(405, "method");
    // A '?' is put in front because approve_google reads the parameters after the first '?'.
    auto location = approve_google("?" + request.query);
    if (!location) {
        TestReply reply;
        reply.status = 400;
        reply.body = "not an authorization request this page accepts";
        return reply;
    }
    return TestReply::redirect(302, std::move(*location));
}

TestReply FakeSite::google_signin(const TestRequest& request) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->code || !body->code_verifier || !body->redirect_uri || !body->nonce || !body->device_id) {
        return refusal(400, "bad_request");
    }
    if (!is_lower_hex(*body->device_id, 64)) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    // A code is redeemed once, whatever the outcome, as an authorization server does.
    auto grant = google_grants_.extract(*body->code);
    // The verifier is hashed into its challenge and compared; the redirect URI and nonce must
    // equal those given at approval.
    if (grant.empty() || launcher_core::pkce_challenge(*body->code_verifier) != grant.mapped().challenge ||
        *body->redirect_uri != grant.mapped().redirect_uri || *body->nonce != grant.mapped().nonce) {
        return refusal(400, "invalid_grant");
    }
    const std::string email = grant.mapped().email;
    const std::string account = google_account_for(email);
    // Nobody can sign in to a Google-made account with a password: it gets one nobody knows.
    if (!accounts_.contains(account)) accounts_[account] = Account{hex_bytes(32), email};
    return session_reply(account, email, issue_session(account, *body->device_id));
}

// Registration refuses in this order: bad name, bad password, terms not accepted, then a name
// already taken (409). A new account gets a session at once, just as a sign-in does.
TestReply FakeSite::signin(const TestRequest& request, bool registering) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->account || !body->password || !body->device_id) return refusal(400, "bad_request");
    if (!is_lower_hex(*body->device_id, 64)) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    if (registering) {
        if (!is_account_name(*body->account)) return refusal(400, "bad_account");
        if (!is_password(*body->password)) return refusal(400, "bad_password");
        // Only an explicit true passes; a missing "agree" counts as refusal.
        if (body->agree != true) return refusal(400, "terms_required");
        if (accounts_.contains(*body->account)) return refusal(409, "account_taken");
        accounts_[*body->account] = Account{*body->password, std::nullopt};
    } else {
        // An unknown name and a wrong password are one answer: the site does not tell which.
        const auto it = accounts_.find(*body->account);
        if (it == accounts_.end() || it->second.password != *body->password) return refusal(401, "auth_failed");
    }
    return session_reply(*body->account, std::nullopt, issue_session(*body->account, *body->device_id));
}

std::map<std::string, FakeSite::Session, std::less<>>::iterator FakeSite::find_session(std::string_view token,
                                                                                       std::string_view account,
                                                                                       std::string_view device_id) {
    const auto it = sessions_.find(token);
    // The token must exist and belong to the same account and device; any mismatch reads as no
    // session.
    if (it == sessions_.end() || it->second.account != account || it->second.device_id != device_id) return sessions_.end();
    return it;
}

TestReply FakeSite::ticket(const TestRequest& request) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->account || !body->device_id || !body->device_token) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    const auto it = find_session(*body->device_token, *body->account, *body->device_id);
    if (it == sessions_.end()) return refusal(401, "bad_token");
    // The session is copied before erase, because erasing invalidates `it`.
    Session session = it->second;
    // The old token stops working here, so each ticket request gives the caller a new device token
    // it must keep.
    sessions_.erase(it);
    std::string token = hex_bytes(32);
    sessions_[token] = session;
    launcher_core::json::Writer out;
    out.begin_object();
    out.key("result");
    out.string("ok");
    out.key("account");
    out.string(session.account);
    // The e-mail comes from the account record, so only accounts made through Google sign-in carry
    // it.
    if (const auto account = accounts_.find(session.account); account != accounts_.end() && account->second.google_email) {
        out.key("google_email");
        out.string(*account->second.google_email);
    }
    out.key("device_token");
    out.string(token);
    out.key("expires_at");
    out.i64(kExpiresAt);
    out.key("ticket_id");
    // 16 bytes give a 32-character ticket id; the key below gives 64 characters.
    out.string(hex_bytes(16));
    out.key("ticket_key");
    out.string(hex_bytes(32));
    out.end_object();
    return json_reply(200, out.take());
}

TestReply FakeSite::signout(const TestRequest& request) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->account || !body->device_id || !body->device_token) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    const auto it = find_session(*body->device_token, *body->account, *body->device_id);
    if (it == sessions_.end()) return refusal(401, "bad_token");
    // Only a session matching token, account and device is removed; other sessions of the same
    // account stay open.
    sessions_.erase(it);
    return refusal(200, "ok");
}

}  // namespace launcher_test
