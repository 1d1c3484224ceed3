// A crash server for tests and the demo, inside the calling process on 127.0.0.1: it takes
// multipart crash uploads on POST "/v1/crashes", over plain http or over https with a test CA.
//
// Each upload is checked strictly: the method, the Content-Type "multipart/form-data;
// boundary=----ZokaCrashReport" with 16 lower-case hex digits, the parts in their fixed order
// ("meta", then optionally "minidump", "game_tail", "fairy_tail") with their fixed file names
// and content types, a minidump that starts with "MDMP", and a Content-Length equal to the
// body that exactly these parts make in the upload layout. A refused request gets 400 with the
// reason, which is also kept (`rejections`); an accepted one is recorded (`uploads`) and gets
// the next scripted reply, or the default reply once the script is used up.
#pragma once

#include "support/https_test_server.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fake_crash_server {

using launcher_test::TestReply;
using launcher_test::TestScheme;

struct UploadPart {
    std::string name;
    std::string file_name;
    std::string content_type;
    std::string bytes;

    bool operator==(const UploadPart&) const = default;
};

struct CrashUpload {
    std::string boundary;
    std::vector<UploadPart> parts;

    // The part of that name, or null.
    const UploadPart* part(std::string_view name) const;
};

// Replies a script may give.
TestReply accept_reply(std::string body = {});                   // 200 with this body
TestReply status_reply(std::uint16_t status, std::string body = {});
TestReply endless_reply();                                       // 200, a body without end
TestReply redirect_reply();                                      // 302 to another path
TestReply reset_reply();                                         // connection reset, no reply
TestReply delayed_reply(std::chrono::milliseconds delay);        // 200 after `delay`

class FakeCrashServer {
public:
    explicit FakeCrashServer(TestScheme scheme = TestScheme::Http);
    ~FakeCrashServer();
    FakeCrashServer(const FakeCrashServer&) = delete;
    FakeCrashServer& operator=(const FakeCrashServer&) = delete;

    // "http://127.0.0.1:{port}/v1/crashes" (or https).
    std::string upload_url() const;
    std::uint16_t port() const;
    // The CA that issued the https certificate (meaningless for plain http).
    const std::string& ca_pem() const;

    // The replies of the next accepted uploads, in turn.
    void script(std::vector<TestReply> replies);
    // The reply once the script is used up; at first `accept_reply("{\"id\":\"fake\"}\n")`.
    void set_default_reply(TestReply reply);

    std::vector<CrashUpload> uploads() const;
    std::vector<std::string> rejections() const;
    std::size_t request_count() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<launcher_test::HttpsTestServer> server_;
};

}  // namespace fake_crash_server
