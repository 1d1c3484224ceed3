// An HTTPS server inside the test process, scripted per path, for tests of everything that
// talks HTTP (mirrors, the website, the crash server).
//
//   launcher_test::HttpsTestServer server;              // 127.0.0.1, a free port, its own CA
//   server.serve("/root.1.json", TestReply{.body = text});
//   server.serve("/slow", TestReply{.body = text, .piece_delay = 500ms});
//   server.serve("/flaky", {TestReply{.status = 503}, TestReply{.body = text}});  // in turn
//   client options: extra_ca_pem = server.ca_pem(); address: server.url("/root.1.json")
//
//   launcher_test::HttpsTestServer plain(TestScheme::Http);  // the same server over plain http
//
// Paths that were never scripted answer 404. The server certificate is issued at start by a
// `TestCa` (the server's own, or one given) for 127.0.0.1 and localhost; a client that does not
// trust that CA is refused by TLS. Every request is recorded (`requests`), with the client's
// port, so a test can tell whether two requests came over one connection.
#pragma once

#include "support/test_ca.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_test {

// One scripted reply and the faults it carries.
struct TestReply {
    std::uint16_t status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Announce this Content-Length instead of the body's size. Larger than the body: the body is
    // sent and the connection closed (a truncated body); smaller: the whole body is sent anyway.
    std::optional<std::uint64_t> content_length{};
    bool chunked = false;  // no Content-Length: chunked transfer encoding
    std::size_t piece_size = 16 * 1024;
    std::chrono::milliseconds head_delay{0};   // before the head is sent
    std::chrono::milliseconds piece_delay{0};  // before each piece of the body
    // Send this many body bytes, then reset the connection (TCP RST).
    std::optional<std::size_t> reset_after{};
    // Reset the connection before anything of the reply is sent.
    bool reset_without_reply = false;
    // Send `body` (or filler bytes when it is empty) over and over, chunked, until the client
    // goes away or the server stops.
    bool endless = false;
    // Run on the server's thread once the request has arrived, before anything of the reply is
    // sent (after `head_delay`): what a test makes happen while the client waits for the answer.
    std::function<void()> before_reply{};

    static TestReply redirect(std::uint16_t status, std::string location);
};

// One part of a multipart/form-data request body, in the order it came.
struct TestFormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct TestRequest {
    std::string method;
    std::string path;
    std::string query;  // the target after its first "?", as sent (not decoded)
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    int remote_port = 0;
    // A POST or PUT body: the bytes as sent, or for multipart/form-data the parts as the
    // server's parser split them (`body` stays empty then).
    std::string body;
    std::vector<TestFormPart> parts;

    std::optional<std::string> header(std::string_view lower_name) const;
};

using ReplyScript = std::function<TestReply(const TestRequest&)>;

enum class TestScheme { Https, Http };

class HttpsTestServer {
public:
    HttpsTestServer();                        // with a CA of its own
    explicit HttpsTestServer(TestScheme scheme);  // Https: as above; Http: plain http, no TLS
    explicit HttpsTestServer(const TestCa& ca);  // certificate issued by `ca`
    // Https on `port` (0: a free one) with a certificate issued by `ca` (null: a CA of its own);
    // throws when the port is taken.
    HttpsTestServer(const TestCa* ca, std::uint16_t port);
    ~HttpsTestServer();                       // stops the server and joins its thread
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "https://127.0.0.1:{port}" ("http://" for plain http)
    std::string url(std::string_view path) const;
    const std::string& ca_pem() const;

    // Scripts a path (exact match of the request path, percent-decoded by the server).
    void serve(std::string path, TestReply reply);            // the same reply every time
    void serve(std::string path, std::vector<TestReply> replies);  // in turn; the last repeats
    void serve(std::string path, ReplyScript script);

    std::vector<TestRequest> requests() const;
    std::size_t request_count(std::string_view path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace launcher_test
