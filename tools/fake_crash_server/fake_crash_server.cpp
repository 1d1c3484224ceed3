/*
 * Checks every request that reaches "/v1/crashes" against the crash upload rules, then records it
 * in a State shared with the request handler. Refused requests leave their reason in `rejections`;
 * accepted ones are stored in `uploads` and take the next reply from the script queue, or the
 * default reply when the queue is empty. `check` runs before the handler takes the mutex, so only
 * the bookkeeping is serialised. The free reply helpers build the TestReply values that tests put
 * into the script.
 */
#include "fake_crash_server.hpp"

#include <array>
#include <optional>
#include <variant>

namespace fake_crash_server {

namespace {

constexpr std::string_view kPath = "/v1/crashes";
constexpr std::string_view kContentTypePrefix = "multipart/form-data; boundary=";
constexpr std::string_view kBoundaryPrefix = "----ZokaCrashReport";

// One part the upload may carry, with the exact file name and content type it must declare.
struct PartRule {
    std::string_view name;
    std::string_view file_name;
    std::string_view content_type;
    bool required;
};

// The order here is the order parts must arrive in; only "meta" is required, and it must come
// first.
constexpr std::array<PartRule, 4> kParts{{
    {"meta", "meta.json", "application/json", true},
    {"minidump", "crash.dmp", "application/octet-stream", false},
    {"game_tail", "game_tail.log", "text/plain; charset=utf-8", false},
    {"fairy_tail", "fairy_tail.log", "text/plain; charset=utf-8", false},
}};

// Upper-case hex digits are refused, so only '0'-'9' and 'a'-'f' pass.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The body these parts make in the upload layout.
std::string layout(std::string_view boundary, const std::vector<UploadPart>& parts) {
    // Rebuilds the exact body these parts should have made: for each part "--" + boundary, the two
    // headers, a blank line, the bytes and CRLF, then the closing "--" + boundary + "--\r\n".
    std::string body;
    for (const auto& part : parts) {
        body += "--";
        body += boundary;
        body += "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"; filename=\"" + part.file_name + "\"\r\n";
        body += "Content-Type: " + part.content_type + "\r\n\r\n";
        body += part.bytes;
        body += "\r\n";
    }
    body += "--";
    body += boundary;
    body += "--\r\n";
    return body;
}

// The upload, or why it is refused.
std::variant<CrashUpload, std::string> check(const launcher_test::TestRequest& request) {
    if (request.method != "POST") return "method " + request.method + " is not POST";
    const auto content_type = request.header("content-type");
    if (!content_type || !content_type->starts_with(kContentTypePrefix)) return "Content-Type is not multipart/form-data with a boundary";
    CrashUpload upload;
    upload.boundary = content_type->substr(kContentTypePrefix.size());
    const std::string_view boundary = upload.boundary;
    // The prefix is 19 characters, so an accepted boundary is exactly 35 characters long.
    if (boundary.size() != kBoundaryPrefix.size() + 16 || !boundary.starts_with(kBoundaryPrefix)) {
        return "boundary '" + upload.boundary + "' is not the crash report boundary";
    }
    for (char c : boundary.substr(kBoundaryPrefix.size())) {
        if (!is_lower_hex(c)) return "boundary '" + upload.boundary + "' does not end in 16 lower-case hex digits";
    }

    // `next_rule` only moves forward, so each rule matches at most once and parts keep kParts
    // order. For example, "meta" then "game_tail" passes by skipping "minidump". "game_tail" first
    // reaches the required "meta" rule and is refused. A second "meta" runs past the end and is
    // refused as out of order.
    std::size_t next_rule = 0;
    for (const auto& part : request.parts) {
        while (next_rule < kParts.size() && kParts[next_rule].name != part.name) {
            if (kParts[next_rule].required) return "part '" + part.name + "' before the required part 'meta'";
            ++next_rule;
        }
        if (next_rule == kParts.size()) return "unexpected or out-of-order part '" + part.name + "'";
        const PartRule& rule = kParts[next_rule++];
        if (part.filename != rule.file_name) return "part '" + part.name + "' has file name '" + part.filename + "'";
        if (part.content_type != rule.content_type) return "part '" + part.name + "' has content type '" + part.content_type + "'";
        if (rule.name == "minidump" && !part.content.starts_with("MDMP")) return "minidump does not start with MDMP";
        upload.parts.push_back({part.name, part.filename, part.content_type, part.content});
    }
    // Catches a body with no parts at all; any non-empty list that got this far already starts
    // with "meta".
    if (upload.parts.empty() || upload.parts.front().name != "meta") return "no 'meta' part";

    // The parser is lenient about layout; the length pins the bytes between the parts down.
    const auto length = request.header("content-length");
    // Compared as decimal text, so a length with a leading zero is refused even when its value
    // matches.
    const std::string expected = layout(boundary, upload.parts);
    if (!length || *length != std::to_string(expected.size())) {
        return "Content-Length " + length.value_or("(none)") + " is not the " + std::to_string(expected.size()) +
               " bytes of the upload layout";
    }
    return upload;
}

}  // namespace

// Linear search that returns the first match; the ordering rule in `check` keeps names unique
// anyway.
const UploadPart* CrashUpload::part(std::string_view name) const {
    for (const auto& p : parts) {
        if (p.name == name) return &p;
    }
    return nullptr;
}

TestReply accept_reply(std::string body) { return TestReply{.status = 200, .body = std::move(body)}; }
TestReply status_reply(std::uint16_t status, std::string body) { return TestReply{.status = status, .body = std::move(body)}; }
TestReply endless_reply() { return TestReply{.status = 200, .endless = true}; }
TestReply redirect_reply() { return TestReply::redirect(302, "/v1/crashes-moved"); }
TestReply reset_reply() { return TestReply{.reset_without_reply = true}; }
TestReply delayed_reply(std::chrono::milliseconds delay) {
    return TestReply{.status = 200, .body = "{\"id\":\"late\"}\n", .head_delay = delay};
}

// Held through a shared_ptr that the handler lambda copies, so the handler reaches the state
// without going through the FakeCrashServer object.
struct FakeCrashServer::State {
    mutable std::mutex mutex;
    std::deque<TestReply> script;
    TestReply default_reply = accept_reply("{\"id\":\"fake\"}\n");
    std::vector<CrashUpload> uploads;
    std::vector<std::string> rejections;
    std::size_t requests = 0;
};

FakeCrashServer::FakeCrashServer(TestScheme scheme)
    : state_(std::make_shared<State>()), server_(std::make_unique<launcher_test::HttpsTestServer>(scheme)) {
    server_->serve(std::string(kPath), launcher_test::ReplyScript([state = state_](const launcher_test::TestRequest& request) {
        auto checked = check(request);
        std::lock_guard lock(state->mutex);
        // Every request is counted, whether it is refused or accepted.
        ++state->requests;
        if (auto* reason = std::get_if<std::string>(&checked)) {
            state->rejections.push_back(*reason);
            // A POST that breaks a rule gets 400; any other method gets 405. A refusal never takes
            // a reply from the script.
            return status_reply(request.method == "POST" ? 400 : 405, *reason + "\n");
        }
        state->uploads.push_back(std::move(std::get<CrashUpload>(checked)));
        // The default reply is copied, not moved, so it repeats for every upload once the script
        // is used up.
        if (state->script.empty()) return state->default_reply;
        TestReply reply = std::move(state->script.front());
        state->script.pop_front();
        return reply;
    }));
}

FakeCrashServer::~FakeCrashServer() = default;

std::string FakeCrashServer::upload_url() const { return server_->url(kPath); }
std::uint16_t FakeCrashServer::port() const { return server_->port(); }
const std::string& FakeCrashServer::ca_pem() const { return server_->ca_pem(); }

void FakeCrashServer::script(std::vector<TestReply> replies) {
    std::lock_guard lock(state_->mutex);
    // Appended after any scripted replies not yet used, so several calls queue up in call order.
    for (auto& reply : replies) state_->script.push_back(std::move(reply));
}

void FakeCrashServer::set_default_reply(TestReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->default_reply = std::move(reply);
}

std::vector<CrashUpload> FakeCrashServer::uploads() const {
    std::lock_guard lock(state_->mutex);
    // Returns a copy taken under the lock; uploads that arrive later do not change it.
    return state_->uploads;
}

std::vector<std::string> FakeCrashServer::rejections() const {
    std::lock_guard lock(state_->mutex);
    return state_->rejections;
}

std::size_t FakeCrashServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

}  // namespace fake_crash_server
