// A stand-in for the game website's launcher API, for tests (started in-process) and the demo
// (the `fake-site` program). HTTPS on 127.0.0.1 with a free port and its own test CA.
//
// By default it keeps state like a real site would: accounts with passwords, sessions whose
// 64-hex token is bound to the account and the device id, a token rotated by every ticket and
// revoked by sign-out. Sign-in with an unknown name or a wrong password gets 401; registration
// checks the name (400 "bad_account"), the password (400 "bad_password"), "agree" (400
// "terms_required") and that the name is free (409 "account_taken"). A test may script the next
// replies of a route instead (any status and bytes, a redirect, a delay, a close mid-body, an
// endless body); every request is recorded with its method, path, headers and exact body.
//
// Google sign-in: a stand-in consent page at the authorization endpoint's path approves every
// request at once, issuing a one-time code bound to the PKCE challenge, the redirect address and
// the nonce, and sends the browser to the loopback redirect with the code and the state. The
// launcher API's "google-signin" redeems such a code (400 "invalid_grant" for a code it did not
// issue, a verifier whose S256 differs, or another redirect address or nonce) into a session of
// the account "gg" + 14 characters that belongs to the configured Google e-mail.
#pragma once

#include "account/site_client.hpp"
#include "support/https_test_server.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher_test {

class FakeSite {
public:
    static constexpr std::string_view kConfigPath = "/api/launcher/config";
    static constexpr std::string_view kSignInPath = "/api/launcher/signin";
    static constexpr std::string_view kRegisterPath = "/api/launcher/register";
    static constexpr std::string_view kTicketPath = "/api/launcher/ticket";
    static constexpr std::string_view kSignOutPath = "/api/launcher/signout";
    static constexpr std::string_view kGoogleSignInPath = "/api/launcher/google-signin";
    static constexpr std::string_view kConsentPath = "/o/oauth2/v2/auth";
    static constexpr std::string_view kDefaultGoogleEmail = "nguoichoi@example.com";
    static constexpr std::int64_t kExpiresAt = 1'900'000'000;

    FakeSite();
    // On a given port (0: a free one) with a certificate from a given CA (null: its own); the
    // demo's website address is compiled into the demo launcher, so the demo needs both fixed.
    FakeSite(const TestCa* ca, std::uint16_t port);
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    std::string base_url() const;
    const std::string& ca_pem() const;
    std::uint16_t port() const;
    // A website client of the launcher's kind that trusts this site's CA (unless told not to),
    // with the whole-request time-out given.
    launcher_core::SiteClient client(std::chrono::milliseconds request_timeout = launcher_core::SiteClient::kRequestTimeout,
                                     bool trust = true) const;

    // An account that can sign in; a Google e-mail is returned with its tickets.
    void add_account(std::string account, std::string password, std::optional<std::string> google_email = {});
    // A session as a sign-in from `device_id_hex` would make it; returns its token.
    std::string open_session(const std::string& account, const std::string& device_id_hex);
    bool token_valid(const std::string& token) const;
    // The body of the configuration reply (default {"result":"ok","password_signin":true}).
    void set_config_body(std::string body);

    // The Google identity the consent page signs in as.
    void set_google_email(std::string email);
    // The account name the site gives that identity.
    static std::string google_account_for(std::string_view email);
    // What the consent page does with an authorization URL (only its query is read): the
    // address it redirects the browser to, or none when the request is not one it accepts.
    std::optional<std::string> approve_google(std::string_view authorization_url);

    // The next request to `path` gets `reply` instead of the default; several calls queue up.
    void script(std::string_view path, TestReply reply);

    std::vector<TestRequest> requests() const;
    std::size_t request_count(std::string_view path) const;

private:
    struct Account {
        std::string password;
        std::optional<std::string> google_email;
    };
    struct Session {
        std::string account;
        std::string device_id;
    };
    struct GoogleGrant {
        std::string challenge;
        std::string redirect_uri;
        std::string nonce;
        std::string email;
    };

    TestReply route(std::string_view path, const TestRequest& request);
    TestReply signin(const TestRequest& request, bool registering);
    TestReply ticket(const TestRequest& request);
    TestReply signout(const TestRequest& request);
    TestReply google_signin(const TestRequest& request);
    TestReply consent(const TestRequest& request);
    std::string issue_session(const std::string& account, const std::string& device_id);
    // The session the token names when it belongs to that account and device, else end().
    // The caller holds the mutex.
    std::map<std::string, Session, std::less<>>::iterator find_session(std::string_view token, std::string_view account,
                                                                        std::string_view device_id);
    static std::string hex_bytes(std::size_t count);

    mutable std::mutex mutex_;
    std::map<std::string, Account, std::less<>> accounts_;
    std::map<std::string, Session, std::less<>> sessions_;  // by token
    std::map<std::string, std::deque<TestReply>, std::less<>> scripted_;
    std::map<std::string, GoogleGrant, std::less<>> google_grants_;  // by code, used once
    std::string google_email_{kDefaultGoogleEmail};
    std::string config_body_ = R"({"result":"ok","password_signin":true})";
    // Last: it is stopped first, while the state its handlers use is still alive.
    HttpsTestServer server_;
};

}  // namespace launcher_test
