#include "download/downloader.hpp"

#include "crypto.hpp"

#include "support/https_test_server.hpp"
#include "support/loopback_relay.hpp"
#include "support/nginx_mirror.hpp"
#include "support/temp_dir.hpp"
#include "support/system.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace launcher_core {
namespace {

using launcher_test::HttpsTestServer;
using launcher_test::TestReply;
using namespace std::chrono_literals;

Downloader make_downloader(std::vector<std::string> mirrors, const std::string& ca_pem,
                           http::ClientOptions options = mirror_client_options()) {
    options.extra_ca_pem = ca_pem;
    auto downloader = Downloader::create(mirrors, 1, std::move(options));
    EXPECT_TRUE(downloader) << (downloader ? "" : core_error_to_string(downloader.error()));
    return std::move(*downloader);
}

Result<std::optional<std::string>> fetch(const Downloader& downloader, std::string_view rel, std::uint64_t max) {
    return fetch_from_mirrors(downloader.mirrors(), *downloader.client(), rel, max);
}

std::string message(const Result<std::optional<std::string>>& result) {
    if (result) return *result ? "bytes: " + **result : "nothing";
    return core_error_to_string(result.error());
}

// An https address on which nothing listens.
std::string refused_address() { return "https://127.0.0.1:" + std::to_string(launcher_test::free_port()); }

TEST(ValidateMirrorUrl, AppliesTheRulesInOrder) {
    struct Case {
        const char* input;
        const char* expected;  // the accepted text, or the whole error message
    };
    const Case cases[] = {
        {"  https://mirror.example.com/base///  ", "https://mirror.example.com/base"},
        {"HTTPS://Mirror.Example.com/", "HTTPS://Mirror.Example.com"},
        {"https://mirror.example.com:8443/zoka", "https://mirror.example.com:8443/zoka"},
        {"http://mirror.example.com",
         "insecure or invalid mirror URL 'http://mirror.example.com': plain http:// mirrors are refused; mirror URL must use https://"},
        {"ftp://mirror.example.com/",
         "insecure or invalid mirror URL 'ftp://mirror.example.com': unsupported URL scheme 'ftp'; mirror URL must use https://"},
        {"https://user:secret@mirror.example.com",
         "insecure or invalid mirror URL 'https://***@mirror.example.com': mirror URL must not contain embedded credentials"},
        {"https://user@mirror.example.com/base",
         "insecure or invalid mirror URL 'https://***@mirror.example.com/base': mirror URL must not contain embedded credentials"},
        {"https://:secret@mirror.example.com",
         "insecure or invalid mirror URL 'https://***@mirror.example.com': mirror URL must not contain embedded credentials"},
        // Credentials are refused before the scheme is looked at, a missing host before it too.
        {"ftp://user@mirror.example.com",
         "insecure or invalid mirror URL 'ftp://***@mirror.example.com': mirror URL must not contain embedded credentials"},
        {"file:///srv/mirror", "insecure or invalid mirror URL 'file:///srv/mirror': mirror URL must specify a host"},
        {"https://mirror.example.com/base?channel=x",
         "insecure or invalid mirror URL 'https://mirror.example.com/base?channel=x': malformed URL: query or fragment not allowed"},
        {"https://mirror.example.com/base#top",
         "insecure or invalid mirror URL 'https://mirror.example.com/base#top': malformed URL: query or fragment not allowed"},
    };
    for (const auto& c : cases) {
        const auto result = validate_mirror_url(c.input);
        EXPECT_EQ(result ? *result : core_error_to_string(result.error()), c.expected) << c.input;
    }
}

TEST(ValidateMirrorUrl, UnparsableAddressIsMalformed) {
    for (const char* input : {"mirror.example.com", "https://", "https://mirror example.com", ""}) {
        const auto result = validate_mirror_url(input);
        ASSERT_FALSE(result) << input;
        const auto* error = result.error().get_if<CoreError::InvalidMirrorUrl>();
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(error->reason.starts_with("malformed URL: ")) << input << ": " << error->reason;
        EXPECT_GT(error->reason.size(), std::string_view("malformed URL: ").size()) << input;
    }
}

TEST(DownloaderCreate, ValidatesTheListInOrder) {
    const std::vector<std::string> second_bad{"https://a.example.com", "http://b.example.com", "ftp://c"};
    const auto bad = Downloader::create(second_bad, 3);
    ASSERT_FALSE(bad);
    ASSERT_TRUE(bad.error().is<CoreError::InvalidMirrorUrl>());
    EXPECT_EQ(bad.error().get_if<CoreError::InvalidMirrorUrl>()->url, "http://b.example.com");

    const std::vector<std::string> blanks{"", "   ", "\t"};
    const auto none = Downloader::create(blanks, 3);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is<CoreError::NoMirrors>());
    EXPECT_TRUE(Downloader::create(std::vector<std::string>{}, 3).error().is<CoreError::NoMirrors>());

    const std::vector<std::string> good{" https://a.example.com/ ", "", "https://b.example.com//"};
    const auto downloader = Downloader::create(good, 0);
    ASSERT_TRUE(downloader);
    EXPECT_EQ(downloader->mirrors(), (std::vector<std::string>{"https://a.example.com", "https://b.example.com"}));
    EXPECT_EQ(downloader->max_chunk_retries(), 1u);

    const Downloader copy = *downloader;
    EXPECT_EQ(copy.client(), downloader->client());
}

TEST(ContentRangeMatches, ReadsStartAndTotalOnly) {
    struct Case {
        std::optional<std::string_view> header;
        bool expected;
    };
    const Case cases[] = {
        {"bytes 100-4095/4096", true},  {"bytes 100-0/4096", true},      {"bytes 100-x/4096", true},
        {"bytes 99-4095/4096", false},  {"bytes 100-4095/*", false},     {"bytes=100-4095/4096", false},
        {std::nullopt, false},          {"bytes  100-4095/4096", false}, {"bytes 100-4095/4097", false},
        {"bytes 100/4096", false},      {"bytes 100-4095", false},       {"bytes +100-4095/4096", false},
        {"bytes 100-4095/4096\x01", false}, {"bytes 100-4095/18446744073709551616", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_range_matches(c.header, 100, 4096), c.expected) << c.header.value_or("<none>");
    }
}

TEST(CheckRedirect, RefusesInOrder) {
    EXPECT_EQ(check_redirect(1, "https://b.example.com/x"), std::nullopt);
    EXPECT_EQ(check_redirect(4, "https://b.example.com/x"), std::nullopt);
    EXPECT_EQ(check_redirect(5, "https://b.example.com/x"), "too many HTTP redirects");
    EXPECT_EQ(check_redirect(5, "http://b.example.com/x"), "too many HTTP redirects");
    EXPECT_EQ(check_redirect(1, "http://b.example.com/x"), "redirect to non-https URL is forbidden");
    EXPECT_EQ(check_redirect(1, "http://u:p@b.example.com/x"), "redirect to non-https URL is forbidden");
    EXPECT_EQ(check_redirect(1, "https://u:p@b.example.com/x"), "redirect URL must not contain credentials");
    EXPECT_EQ(check_redirect(1, "https://u@b.example.com/x"), "redirect URL must not contain credentials");
}

TEST(FetchFromMirrors, FallsBackInOrderAndKeepsTheAnsweredError) {
    HttpsTestServer a;
    launcher_test::TestCa ca;
    HttpsTestServer b(ca);
    // Both servers' authorities are trusted through one extra PEM text.
    const std::string both = a.ca_pem() + ca.cert_pem();
    b.serve("/m/channels/stable/timestamp.json", TestReply{.body = "B-file"});
    a.serve("/m/channels/stable/timestamp.json", TestReply{.status = 503, .body = "busy"});
    a.serve("/m/channels/stable/forbidden.json", TestReply{.status = 403});

    const auto refused = refused_address();
    {
        const auto d = make_downloader({a.url("/m"), b.url("/m")}, both);
        EXPECT_EQ(message(fetch(d, "channels/stable/missing.json", 1024)), "nothing");
        EXPECT_EQ(message(fetch(d, "channels/stable/timestamp.json", 1024)), "bytes: B-file");
    }
    {
        // 503 alone: the status is the result; 403 alone: the file is absent.
        const auto d = make_downloader({a.url("/m")}, both);
        EXPECT_EQ(message(fetch(d, "/channels/stable/timestamp.json", 1024)),
                  "mirror returned HTTP 503 for '" + a.url("/m/channels/stable/timestamp.json") + "'");
        EXPECT_EQ(message(fetch(d, "channels/stable/forbidden.json", 1024)), "nothing");
    }
    {
        // 503 on A, refused on C: the mirror that answered gives the result, in either order.
        for (const bool answering_first : {true, false}) {
            const auto mirrors = answering_first ? std::vector{a.url("/m"), refused} : std::vector{refused, a.url("/m")};
            const auto d = make_downloader(mirrors, both);
            EXPECT_EQ(message(fetch(d, "channels/stable/timestamp.json", 1024)),
                      "mirror returned HTTP 503 for '" + a.url("/m/channels/stable/timestamp.json") + "'");
        }
    }
}

// What one mirror does with the next root while the other answers 404, in either order of the
// two. A mirror that gave no answer (not reachable, TLS refused, hung up or silent before any
// status line) says nothing about the file, which is absent. A mirror that answered anything but
// 404 or 403 may hold it: its failure is the result, so that a mirror answering 404 cannot hide a
// document that an honest one failed to hand over.
TEST(FetchFromMirrors, A404ElsewhereOutweighsOnlyAMirrorThatGaveNoAnswer) {
    HttpsTestServer answering;
    launcher_test::TestCa ca;
    HttpsTestServer failing(ca);
    HttpsTestServer stranger;  // its authority is not trusted: every TLS handshake fails
    launcher_test::SilentListener silent;
    const std::string root(1000, 'r');
    failing.serve("/drop/root.2.json", TestReply{.reset_without_reply = true});
    failing.serve("/403/root.2.json", TestReply{.status = 403});
    failing.serve("/503/root.2.json", TestReply{.status = 503});
    failing.serve("/429/root.2.json", TestReply{.status = 429});
    failing.serve("/announced/root.2.json", TestReply{.body = root + root});
    failing.serve("/streamed/root.2.json", TestReply{.body = root + root, .chunked = true, .piece_size = 100});
    failing.serve("/half/root.2.json", TestReply{.body = root.substr(0, 500), .content_length = root.size()});
    failing.serve("/reset/root.2.json", TestReply{.body = root, .piece_size = 100, .reset_after = 500});
    const auto refused = refused_address();
    failing.serve("/redirect/root.2.json", TestReply::redirect(302, refused + "/root.2.json"));
    failing.serve("/to-http/root.2.json",
                  TestReply::redirect(302, "http://127.0.0.1:" + std::to_string(failing.port()) + "/503/root.2.json"));
    const std::string both = answering.ca_pem() + ca.cert_pem();
    // The client's usual connect bound, also for the silent mirror's wait: the bound is the
    // client's for every mirror, and a shorter one cuts short the answering mirror's handshake on a
    // loaded machine (TLS under the sanitizers, tests side by side), which then reads as a mirror
    // that gave no answer.
    const auto options = mirror_client_options();

    const auto at = [&](const char* base) { return failing.url(base); };
    const auto named = [&](const char* base) { return failing.url(std::string(base) + "/root.2.json"); };
    struct Case {
        const char* name;
        std::string mirror;
        std::string result;  // "nothing", or the start of the error's text
    };
    const std::vector<Case> cases = {
        {"refusing connections", refused + "/m", "nothing"},
        {"failing its TLS handshake", stranger.url("/m"), "nothing"},
        {"accepting connections and never answering", silent.url("/m"), "nothing"},
        {"dropping the request", at("/drop"), "nothing"},
        {"answering 403", at("/403"), "nothing"},
        {"answering 503", at("/503"), "mirror returned HTTP 503 for '" + named("/503") + "'"},
        {"answering 429", at("/429"), "mirror returned HTTP 429 for '" + named("/429") + "'"},
        {"announcing a body over the cap", at("/announced"),
         "metadata '" + named("/announced") + "' exceeds max allowed size (2000 > 1024 bytes)"},
        {"sending a body over the cap", at("/streamed"), "metadata '" + named("/streamed") + "' exceeds max allowed size"},
        {"sending its head and half its body", at("/half"), "network request failed for '" + named("/half") + "': "},
        {"resetting the connection inside the body", at("/reset"), "network request failed for '" + named("/reset") + "': "},
        {"redirecting to a host that is down", at("/redirect"), "network request failed for '" + named("/redirect") + "': "},
        {"redirecting to plain http", at("/to-http"),
         "network request failed for '" + named("/to-http") + "': redirect to non-https URL is forbidden"},
    };
    for (const auto& c : cases) {
        for (const bool failing_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (failing_first ? ", first" : ", second"));
            const std::vector<std::string> mirrors =
                failing_first ? std::vector{c.mirror, answering.url("/m")} : std::vector{answering.url("/m"), c.mirror};
            const auto result = message(fetch(make_downloader(mirrors, both, options), "root.2.json", 1024));
            EXPECT_TRUE(result.starts_with(c.result)) << result;
        }
    }
    // With no mirror answering at all, the failure is the result.
    const auto result = fetch(make_downloader({refused + "/m", at("/drop")}, both), "root.2.json", 1024);
    ASSERT_FALSE(result);
    const auto* network = result.error().get_if<CoreError::Network>();
    ASSERT_NE(network, nullptr) << message(result);
    EXPECT_EQ(network->url, named("/drop"));
}

TEST(FetchFromMirrors, JoinsPathsWithOneSlashAndEncodesSegments) {
    HttpsTestServer server;
    server.serve("/base/root.2.json", TestReply{.body = "root"});
    server.serve("/base/dir/a b#c%d?.txt", TestReply{.body = "odd"});
    const auto d = make_downloader({"  " + server.url("/base") + "//  "}, server.ca_pem());
    EXPECT_EQ(message(fetch(d, "///root.2.json", 100)), "bytes: root");
    EXPECT_EQ(message(fetch(d, "dir/a b#c%d?.txt", 100)), "bytes: odd");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("user-agent"), "zoka-launcher/0.1.0");
    EXPECT_EQ(requests[0].header("accept-encoding"), std::nullopt);
    EXPECT_EQ(requests[0].header("range"), std::nullopt);
}

TEST(FetchFromMirrors, ByteCapsAnnouncedAndStreamed) {
    HttpsTestServer server;
    const std::string body(1000, 'x');
    server.serve("/exact", TestReply{.body = body});
    server.serve("/chunked", TestReply{.body = body + "y", .chunked = true, .piece_size = 100});
    // Announces more than the cap; the body is never read.
    server.serve("/announced", TestReply{.body = body + "y"});
    // Announces less than it sends: only the announced bytes are taken as the body.
    server.serve("/longer", TestReply{.body = body + "yyyy", .content_length = 1000});
    const auto d = make_downloader({server.base_url()}, server.ca_pem());

    EXPECT_EQ(message(fetch(d, "exact", 1000)), "bytes: " + body);
    const auto announced = fetch(d, "announced", 1000);
    ASSERT_FALSE(announced);
    const auto* too_large = announced.error().get_if<CoreError::MetadataTooLarge>();
    ASSERT_NE(too_large, nullptr) << message(announced);
    EXPECT_EQ(too_large->size, 1001u);
    EXPECT_EQ(too_large->max, 1000u);
    EXPECT_EQ(too_large->name, server.url("/announced"));

    const auto streamed = fetch(d, "chunked", 1000);
    ASSERT_FALSE(streamed);
    const auto* streamed_error = streamed.error().get_if<CoreError::MetadataTooLarge>();
    ASSERT_NE(streamed_error, nullptr) << message(streamed);
    EXPECT_EQ(streamed_error->size, 1001u);  // the piece that crossed the cap: 10 x 100 + 1
    EXPECT_EQ(message(fetch(d, "chunked", 1001)), "bytes: " + body + "y");

    const auto longer = fetch(d, "longer", 1000);
    EXPECT_TRUE(!longer || *longer == std::optional<std::string>(body)) << message(longer);
}

// The digest is of the body that wins, taken as it arrives: not of what a mirror that failed
// half-way sent before it.
TEST(FetchFromMirrors, HashesTheWinningBodyAsItArrives) {
    launcher_test::TestCa ca;
    HttpsTestServer first(ca);
    HttpsTestServer second(ca);
    const std::string body(1000, 'x');
    // More than the cap, in pieces: refused after most of it arrived.
    first.serve("/doc", TestReply{.body = std::string(1001, 'y'), .chunked = true, .piece_size = 100});
    second.serve("/doc", TestReply{.body = body, .chunked = true, .piece_size = 100});
    const auto d = make_downloader({first.base_url(), second.base_url()}, ca.cert_pem());

    std::string sha256 = "unset";
    const auto fetched = fetch_from_mirrors(d.mirrors(), *d.client(), "doc", 1000, &sha256);
    EXPECT_EQ(message(fetched), "bytes: " + body);
    EXPECT_EQ(sha256, sha256_hex(body));
}

TEST(FetchFromMirrors, RedirectPolicy) {
    HttpsTestServer server;
    server.serve("/file", TestReply{.body = "landed"});
    for (int i = 1; i <= 5; ++i) {
        server.serve("/hop" + std::to_string(i),
                     TestReply::redirect(i % 2 == 0 ? 302 : 307, i == 1 ? "/file" : "/hop" + std::to_string(i - 1)));
    }
    server.serve("/to-http", TestReply::redirect(301, "http://127.0.0.1:" + std::to_string(server.port()) + "/file"));
    server.serve("/to-credentials", TestReply::redirect(302, "https://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/file"));
    const auto d = make_downloader({server.base_url()}, server.ca_pem());

    EXPECT_EQ(message(fetch(d, "hop4", 100)), "bytes: landed");  // four redirects followed
    const auto url = [&](const char* path) { return server.url(path); };
    EXPECT_EQ(message(fetch(d, "hop5", 100)), "network request failed for '" + url("/hop5") + "': too many HTTP redirects");
    EXPECT_EQ(message(fetch(d, "to-http", 100)),
              "network request failed for '" + url("/to-http") + "': redirect to non-https URL is forbidden");
    EXPECT_EQ(message(fetch(d, "to-credentials", 100)),
              "network request failed for '" + url("/to-credentials") + "': redirect URL must not contain credentials");
}

TEST(FetchFromMirrors, TimeOuts) {
    HttpsTestServer server;
    // The head comes at once, the body only after ten minutes (or when the server stops).
    server.serve("/stalls", TestReply{.body = std::string(100, 's'), .piece_delay = 600s});
    // 20 pieces, one every 60 ms: never 1.5 s between two reads, but 1.2 s in all.
    const std::string body(200, 'z');
    server.serve("/trickles", TestReply{.body = body, .piece_size = 10, .piece_delay = 60ms});

    auto options = mirror_client_options();
    options.read_timeout = 1500ms;
    const auto reading = make_downloader({server.base_url()}, server.ca_pem(), options);
    const auto stalled = fetch(reading, "stalls", 1000);
    ASSERT_FALSE(stalled);
    EXPECT_TRUE(stalled.error().is<CoreError::Network>()) << message(stalled);
    // Steady small pieces never leave 300 ms between two reads.
    EXPECT_EQ(message(fetch(reading, "trickles", 1000)), "bytes: " + body);

    options.request_timeout = 200ms;
    const auto whole = make_downloader({server.base_url()}, server.ca_pem(), options);
    const auto cut = fetch(whole, "trickles", 1000);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is<CoreError::Network>()) << message(cut);
}

TEST(FetchFromMirrors, ATricklingMirrorTimesOutAndTheNextOneServes) {
    HttpsTestServer a;
    launcher_test::TestCa ca;
    HttpsTestServer b(ca);
    // One byte every 50 ms: never long without data, but a fiftieth of the least speed accepted.
    a.serve("/channels/stable/timestamp.json", TestReply{.body = std::string(200, 't'), .piece_size = 1, .piece_delay = 50ms});
    b.serve("/channels/stable/timestamp.json", TestReply{.body = "from b"});
    auto options = mirror_client_options();
    EXPECT_EQ(options.low_speed, (http::LowSpeedLimit{1024, 30s, 16384}));
    options.low_speed = http::LowSpeedLimit{1024, 2s};

    const auto both = make_downloader({a.base_url(), b.base_url()}, a.ca_pem() + ca.cert_pem(), options);
    EXPECT_EQ(message(fetch(both, "channels/stable/timestamp.json", 65536)), "bytes: from b");
    const auto alone = make_downloader({a.base_url()}, a.ca_pem(), options);
    EXPECT_EQ(message(fetch(alone, "channels/stable/timestamp.json", 65536)),
              "network request failed for '" + a.url("/channels/stable/timestamp.json") +
                  "': timed out: fewer than 1024 bytes/s over 2000 ms");
}

TEST(MetadataDeadline, IsTheCapAtTheLeastSpeedPlusOneWindow) {
    // The time the whole cap takes at the least speed accepted, plus one window for the start.
    const http::LowSpeedLimit least{1024, 30s};
    EXPECT_EQ(metadata_deadline(0, least), 30s);
    EXPECT_EQ(metadata_deadline(65536, least), 94s);
    EXPECT_EQ(metadata_deadline(65537, least), 94001ms);
    EXPECT_EQ(metadata_deadline(1048576, least), 30s + 1024s);
    EXPECT_EQ(metadata_deadline(3, http::LowSpeedLimit{2, 100ms}), 1600ms);
    EXPECT_EQ(metadata_deadline(UINT64_MAX, least), std::chrono::milliseconds::max());
    // With a least average, the cap at that average: a 1 MiB root or snapshot of the mirror
    // client waits 94 s on one mirror, not 17 minutes.
    const auto mirror_least = *mirror_client_options().low_speed;
    EXPECT_EQ(metadata_deadline(1048576, mirror_least), 30s + 64s);
    EXPECT_EQ(metadata_deadline(65536, mirror_least), 34s);
}

// A mirror that keeps above the least speed but below the least average is given up after one
// window, and the next documents start with the mirror that served. Scaled down: 16 KiB/s on
// average after 1 s; the trickling mirror sends about 2.5 KB/s, ten times the least speed of
// 256 bytes/s however a loaded machine stretches its pieces, and would finish in about 3 s.
TEST(FetchFromMirrors, AMirrorBelowTheLeastAverageLosesTheLead) {
    HttpsTestServer a;
    launcher_test::TestCa ca;
    HttpsTestServer b(ca);
    for (const char* path : {"/channels/stable/timestamp.json", "/channels/stable/snapshot.json"}) {
        a.serve(path, TestReply{.body = std::string(8192, 'a'), .piece_size = 128, .piece_delay = 50ms});
        b.serve(path, TestReply{.body = "from b"});
    }
    auto options = mirror_client_options();
    options.low_speed = http::LowSpeedLimit{256, 1s, 16384};
    const auto both = make_downloader({a.base_url(), b.base_url()}, a.ca_pem() + ca.cert_pem(), options);
    MirrorLead lead;
    EXPECT_EQ(message(fetch_from_mirrors(both.mirrors(), *both.client(), "channels/stable/timestamp.json", 65536, nullptr,
                                         &lead)),
              "bytes: from b");
    EXPECT_EQ(lead.first(2), 1u);
    EXPECT_EQ(message(fetch_from_mirrors(both.mirrors(), *both.client(), "channels/stable/snapshot.json", 65536, nullptr,
                                         &lead)),
              "bytes: from b");
    EXPECT_EQ(a.requests().size(), 1u);

    // Alone, the trickling mirror's failure names the average.
    const auto alone = make_downloader({a.base_url()}, a.ca_pem(), options);
    const auto failed = fetch(alone, "channels/stable/timestamp.json", 65536);
    EXPECT_TRUE(message(failed).starts_with("network request failed for '" + a.url("/channels/stable/timestamp.json") +
                                            "': timed out: fewer than 16384 bytes/s on average over "))
        << message(failed);

    // With the least speed turned off, it is not given up.
    options.low_speed = std::nullopt;
    const auto unlimited = make_downloader({a.base_url(), b.base_url()}, a.ca_pem() + ca.cert_pem(), options);
    EXPECT_EQ(message(fetch(unlimited, "channels/stable/timestamp.json", 65536)), "bytes: " + std::string(8192, 'a'));
}

// A reader that takes its bytes slowly, as a download held to a rate cap does, holds the transfer
// longer than a window: counted as the server's time, the transfer would be given up, and the
// server judged as slow as the reader.
TEST(HttpClient, OurOwnSlowReadingIsNotTheServersSlowness) {
    HttpsTestServer server;
    server.serve("/file", TestReply{.body = std::string(1000, 'r'), .piece_size = 100});
    http::ClientOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.low_speed = http::LowSpeedLimit{1024, 2s, 4096};
    auto client = http::Client::create(options);
    ASSERT_TRUE(client);
    // 400 bytes/s: the reader holds the transfer for 2.5 s.
    std::string body;
    http::TransferPace pace;
    http::BodyHandler handler;
    handler.on_data = [&](std::string_view piece) {
        body.append(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.size() * 1000 / 400));
        return http::Flow::Continue;
    };
    handler.pace = &pace;
    http::Request request;
    request.url = server.url("/file");
    const auto sent = (*client)->send(request, handler);
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(body.size(), 1000u);
    EXPECT_GE(pace.bytes, 1000u);
    EXPECT_LT(pace.waited, 1250ms);  // half the time the reader held it
}

// Each hop of a request is answered after half a window, and the least average still judges the
// request after one window: a redirect does not start it again. The pace of a request counts
// every hop's time and bytes.
TEST(HttpClient, TheLeastAverageAndThePaceSpanEveryHop) {
    HttpsTestServer server;
    for (int i = 1; i <= 4; ++i) {
        auto hop = TestReply::redirect(302, i == 4 ? "/file" : "/hop" + std::to_string(i + 1));
        hop.head_delay = 200ms;
        server.serve("/hop" + std::to_string(i), hop);
    }
    server.serve("/file", TestReply{.body = std::string(1000, 'f'), .piece_size = 250, .head_delay = 200ms,
                                    .piece_delay = 25ms});
    http::ClientOptions options;
    options.extra_ca_pem = server.ca_pem();
    options.redirect_policy = check_redirect;
    options.low_speed = http::LowSpeedLimit{0, 400ms, 1'000'000};
    auto client = http::Client::create(options);
    ASSERT_TRUE(client);
    http::TransferPace pace;
    http::BodyHandler handler;
    handler.pace = &pace;
    http::Request request;
    request.url = server.url("/hop1");
    const auto judged = (*client)->send(request, handler);
    ASSERT_FALSE(judged);
    EXPECT_TRUE(judged.error().text.starts_with("timed out: fewer than 1000000 bytes/s on average over "))
        << judged.error().text;

    // Without the average, the request ends, and its pace spans all five hops.
    options.low_speed = std::nullopt;
    client = http::Client::create(options);
    ASSERT_TRUE(client);
    std::string body;
    handler.on_data = [&](std::string_view piece) {
        body.append(piece);
        return http::Flow::Continue;
    };
    const auto sent = (*client)->send(request, handler);
    ASSERT_TRUE(sent) << sent.error().text;
    EXPECT_EQ(body.size(), 1000u);
    EXPECT_GE(pace.bytes, 1000u);
    EXPECT_GE(pace.waited, 4 * 200ms);  // at least the four later hops' delays
}

// The pace of a mirror, judged over its finished transfers, with times given by the test, and
// the mirrors that failed since they last served, which never take the lead by it.
TEST(MirrorLead, PassesTheLeadWhenItsMirrorsPaceFallsBelowTheLeastAverage) {
    using Pace = http::TransferPace;
    enum class Event { Finished, Failed, ServedAfterFailure };
    struct Step {
        Event event;
        std::size_t mirror;
        Pace pace;          // Finished only
        std::size_t leads;  // the mirror that leads after the step
    };
    constexpr auto done = Event::Finished;
    struct Case {
        const char* name;
        std::size_t mirrors;
        std::optional<std::uint64_t> least;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a pacing mirror loses the lead to one never tried, which keeps it",
         2,
         16384,
         {{done, 0, {40'000, 20s}, 1},        // 2 KB/s
          {done, 0, {40'000, 20s}, 1},        // an attempt under way when the lead passed changes nothing
          {done, 1, {40'000, 100ms}, 1},      // 400 KB/s
          {done, 1, {500, 200ms}, 1}}},       // a small file's round trip does not make it slow
        {"a fast mirror keeps the lead", 2, 16384, {{done, 0, {1'000'000, 1s}, 0}, {done, 0, {50'000, 0ms}, 0}}},
        {"the lead goes to a mirror not known to be slower",
         3,
         16384,
         {{done, 0, {2000, 1s}, 1},      // 2 KB/s: to the next, never tried
          {done, 1, {1000, 1s}, 2},      // 1 KB/s: to the third, never tried
          {done, 2, {500, 1s}, 0},       // 500 B/s: the first is faster
          {done, 0, {2000, 1s}, 0}}},    // slow, but no other is faster
        {"a line slow everywhere only moves the lead",
         2,
         16384,
         {{done, 0, {4000, 1s}, 1}, {done, 1, {3000, 1s}, 0}, {done, 0, {4000, 1s}, 0}}},
        {"a mirror that failed takes the lead back only once it has served",
         2,
         16384,
         {{Event::Failed, 0, {}, 0},               // a failure alone moves nothing
          {Event::ServedAfterFailure, 1, {}, 1},  // the other mirror served the request
          {done, 1, {12'000, 1s}, 1},             // slow, but the only other mirror failed
          {done, 1, {1000, 1s}, 1},
          {done, 0, {40'000, 1s}, 1},             // an attempt under way when it failed: it served
          {done, 1, {12'000, 1s}, 0}}},           // now it is faster
        {"the lead skips a mirror that failed",
         3,
         16384,
         {{Event::Failed, 1, {}, 0}, {done, 0, {2000, 1s}, 2}, {Event::Failed, 0, {}, 2}, {done, 2, {1000, 1s}, 2}}},
        {"a mirror that served after failing is no longer failed",
         2,
         16384,
         {{Event::Failed, 1, {}, 0},
          {Event::ServedAfterFailure, 1, {}, 1},
          {Event::Failed, 0, {}, 1},
          {Event::ServedAfterFailure, 0, {}, 0},
          {done, 0, {2000, 1s}, 1}}},
        {"no least average: nothing is judged", 2, std::nullopt, {{done, 0, {10, 10s}, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorLead lead;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            switch (step.event) {
                case Event::Finished: lead.finished(step.mirror, c.mirrors, step.pace, c.least); break;
                case Event::Failed: lead.failed(step.mirror); break;
                case Event::ServedAfterFailure: lead.served_after_failure(step.mirror); break;
            }
            EXPECT_EQ(lead.first(c.mirrors), step.leads) << "step " << i;
        }
    }
}

TEST(FetchFromMirrors, RefusesAServerOfAnUnknownAuthority) {
    HttpsTestServer server;
    server.serve("/file", TestReply{.body = "secret"});
    launcher_test::TestCa stranger;
    const auto d = make_downloader({server.base_url()}, stranger.cert_pem());
    const auto result = fetch(d, "file", 100);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<CoreError::Network>()) << message(result);
    EXPECT_EQ(server.request_count("/file"), 0u);
}

TEST(FetchFromMirrors, AnUnreadableListOfAuthoritiesFailsEachTlsConnection) {
    HttpsTestServer server;
    server.serve("/file", TestReply{.body = "secret"});
    // The client is made, but with no authority to check the server against, it never connects.
    const auto d = make_downloader({server.base_url()},
                                   server.ca_pem() + "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    const auto result = fetch(d, "file", 100);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<CoreError::Network>()) << message(result);
    EXPECT_EQ(server.request_count("/file"), 0u);
}

TEST(FetchFromMirrors, ReusesTheConnectionToAHost) {
    HttpsTestServer server;
    server.serve("/one", TestReply{.body = "1"});
    server.serve("/two", TestReply{.body = "2"});
    const auto d = make_downloader({server.base_url()}, server.ca_pem());
    const Downloader copy = d;  // copies share the client and its connections
    EXPECT_EQ(message(fetch(d, "one", 10)), "bytes: 1");
    EXPECT_EQ(message(fetch(copy, "two", 10)), "bytes: 2");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

TEST(Downloader, FetchesFromAnNginxMirror) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::Nginx);
    launcher_test::TempDir root;
    std::filesystem::create_directories(root / "channels/stable");
    launcher_test::write_file(root / "channels/stable/snapshot.json", "{\"snapshot\":1}");
    launcher_test::NginxMirror mirror(root.path());
    const auto d = make_downloader({mirror.base_url()}, mirror.ca_pem());
    EXPECT_EQ(message(fetch(d, "channels/stable/snapshot.json", 1024)), "bytes: {\"snapshot\":1}");
    EXPECT_EQ(message(fetch(d, "channels/stable/missing.json", 1024)), "nothing");
}

}  // namespace
}  // namespace launcher_core
