#include "fake_site.hpp"

#include "json/record.hpp"
#include "json/writer.hpp"

#include <fmt/format.h>

#include <random>

namespace launcher_test {

namespace {

// What the site reads from a request body; other keys are ignored.
struct RequestBody {
    std::optional<std::string> account;
    std::optional<std::string> password;
    std::optional<bool> agree;
    std::optional<std::string> device_id;
    std::optional<std::string> device_token;

    static constexpr auto json_record() {
        namespace json = launcher_core::json;
        return json::record("RequestBody", json::optional("account", &RequestBody::account),
                            json::optional("password", &RequestBody::password),
                            json::optional("agree", &RequestBody::agree),
                            json::optional("device_id", &RequestBody::device_id),
                            json::optional("device_token", &RequestBody::device_token));
    }
};

TestReply json_reply(std::uint16_t status, std::string body) {
    TestReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

TestReply refusal(std::uint16_t status, std::string_view result) {
    return json_reply(status, fmt::format(R"({{"result":"{}"}})", result));
}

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
    if (name.size() < 5 || name.size() > 16) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    if (name.starts_with("guest")) return false;
    return !(name.size() == 16 && name.starts_with("gg"));
}

// 5 to 32 letters and digits.
bool is_password(std::string_view password) {
    if (password.size() < 5 || password.size() > 32) return false;
    for (char c : password) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

FakeSite::FakeSite() {
    for (std::string_view path : {kConfigPath, kSignInPath, kRegisterPath, kTicketPath, kSignOutPath}) {
        server_.serve(std::string(path), ReplyScript([this, path](const TestRequest& request) { return route(path, request); }));
    }
}

FakeSite::~FakeSite() = default;

std::string FakeSite::base_url() const { return server_.base_url(); }
const std::string& FakeSite::ca_pem() const { return server_.ca_pem(); }
std::uint16_t FakeSite::port() const { return server_.port(); }

void FakeSite::add_account(std::string account, std::string password, std::optional<std::string> google_email) {
    std::lock_guard lock(mutex_);
    accounts_[std::move(account)] = Account{std::move(password), std::move(google_email)};
}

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

void FakeSite::script(std::string_view path, TestReply reply) {
    std::lock_guard lock(mutex_);
    scripted_[std::string(path)].push_back(std::move(reply));
}

std::vector<TestRequest> FakeSite::requests() const { return server_.requests(); }
std::size_t FakeSite::request_count(std::string_view path) const { return server_.request_count(path); }

std::string FakeSite::hex_bytes(std::size_t count) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{:02x}", static_cast<unsigned>(random() & 0xff));
    return out;
}

TestReply FakeSite::route(std::string_view path, const TestRequest& request) {
    {
        std::lock_guard lock(mutex_);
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
    if (request.method != "POST") return refusal(405, "method");
    if (path == kSignInPath) return signin(request, false);
    if (path == kRegisterPath) return signin(request, true);
    if (path == kTicketPath) return ticket(request);
    return signout(request);
}

TestReply FakeSite::signin(const TestRequest& request, bool registering) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->account || !body->password || !body->device_id) return refusal(400, "bad_request");
    if (!is_lower_hex(*body->device_id, 64)) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    if (registering) {
        if (!is_account_name(*body->account)) return refusal(400, "bad_account");
        if (!is_password(*body->password)) return refusal(400, "bad_password");
        if (body->agree != true) return refusal(400, "terms_required");
        if (accounts_.contains(*body->account)) return refusal(409, "account_taken");
        accounts_[*body->account] = Account{*body->password, std::nullopt};
    } else {
        // An unknown name and a wrong password are one answer: the site does not tell which.
        const auto it = accounts_.find(*body->account);
        if (it == accounts_.end() || it->second.password != *body->password) return refusal(401, "auth_failed");
    }
    std::string token = hex_bytes(32);
    sessions_[token] = Session{*body->account, *body->device_id};
    launcher_core::json::Writer out;
    out.begin_object();
    out.key("result");
    out.string("ok");
    out.key("account");
    out.string(*body->account);
    out.key("device_token");
    out.string(token);
    out.key("expires_at");
    out.i64(kExpiresAt);
    out.end_object();
    return json_reply(200, out.take());
}

TestReply FakeSite::ticket(const TestRequest& request) {
    auto body = launcher_core::json::from_json<RequestBody>(request.body);
    if (!body || !body->account || !body->device_id || !body->device_token) return refusal(400, "bad_request");
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(*body->device_token);
    if (it == sessions_.end() || it->second.account != *body->account || it->second.device_id != *body->device_id) {
        return refusal(401, "bad_token");
    }
    Session session = it->second;
    sessions_.erase(it);
    std::string token = hex_bytes(32);
    sessions_[token] = session;
    launcher_core::json::Writer out;
    out.begin_object();
    out.key("result");
    out.string("ok");
    out.key("account");
    out.string(session.account);
    if (const auto account = accounts_.find(session.account); account != accounts_.end() && account->second.google_email) {
        out.key("google_email");
        out.string(*account->second.google_email);
    }
    out.key("device_token");
    out.string(token);
    out.key("expires_at");
    out.i64(kExpiresAt);
    out.key("ticket_id");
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
    const auto it = sessions_.find(*body->device_token);
    if (it == sessions_.end() || it->second.account != *body->account || it->second.device_id != *body->device_id) {
        return refusal(401, "bad_token");
    }
    sessions_.erase(it);
    return refusal(200, "ok");
}

}  // namespace launcher_test
