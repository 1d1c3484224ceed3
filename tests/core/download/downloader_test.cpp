#include "download/downloader.hpp"

#include "crypto.hpp"

#include "support/https_test_server.hpp"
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

TEST(FetchFromMirrors, FallsBackInOrderAndKeepsTheLastError) {
    HttpsTestServer a;
    launcher_test::TestCa ca;
    HttpsTestServer b(ca);
    // Both servers' authorities are trusted through one extra PEM text.
    const std::string both = a.ca_pem() + ca.cert_pem();
    b.serve("/m/channels/stable/timestamp.json", TestReply{.body = "B-file"});
    a.serve("/m/channels/stable/timestamp.json", TestReply{.status = 503, .body = "busy"});

    const auto refused = refused_address();
    {
        const auto d = make_downloader({a.url("/m"), b.url("/m")}, both);
        EXPECT_EQ(message(fetch(d, "channels/stable/missing.json", 1024)), "nothing");
        EXPECT_EQ(message(fetch(d, "channels/stable/timestamp.json", 1024)), "bytes: B-file");
    }
    {
        // 503 alone: the status is the result.
        const auto d = make_downloader({a.url("/m")}, both);
        EXPECT_EQ(message(fetch(d, "/channels/stable/timestamp.json", 1024)),
                  "mirror returned HTTP 503 for '" + a.url("/m/channels/stable/timestamp.json") + "'");
    }
    {
        // 503 on A, refused on C: the later error replaces the earlier one.
        const auto d = make_downloader({a.url("/m"), refused}, both);
        const auto result = fetch(d, "channels/stable/timestamp.json", 1024);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().is<CoreError::Network>()) << message(result);
    }
}

// A mirror that is down says nothing about whether a file is published: when another mirror
// answers 404 the file is absent, in either order of the two, whatever failed on the other.
TEST(FetchFromMirrors, A404ElsewhereOutweighsAMirrorThatIsDown) {
    HttpsTestServer answering;
    launcher_test::TestCa ca;
    HttpsTestServer failing(ca);
    failing.serve("/m/root.2.json", TestReply{.reset_without_reply = true});
    failing.serve("/busy/root.2.json", TestReply{.status = 503});
    const std::string both = answering.ca_pem() + ca.cert_pem();
    const auto refused = refused_address();
    struct Case {
        const char* name;
        std::string down;
    };
    const Case cases[] = {
        {"refusing connections", refused + "/m"},
        {"dropping the request", failing.url("/m")},
        {"answering 503", failing.url("/busy")},
    };
    for (const auto& c : cases) {
        for (const bool down_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (down_first ? ", first" : ", second"));
            const std::vector<std::string> mirrors =
                down_first ? std::vector{c.down, answering.url("/m")} : std::vector{answering.url("/m"), c.down};
            EXPECT_EQ(message(fetch(make_downloader(mirrors, both), "root.2.json", 1024)), "nothing");
        }
    }
    // With no mirror answering at all, the failure is the result.
    const auto result = fetch(make_downloader({refused + "/m", failing.url("/m")}, both), "root.2.json", 1024);
    ASSERT_FALSE(result);
    const auto* network = result.error().get_if<CoreError::Network>();
    ASSERT_NE(network, nullptr) << message(result);
    EXPECT_EQ(network->url, failing.url("/m/root.2.json"));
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

// The pace of a mirror, judged over its finished transfers, with times given by the test.
TEST(MirrorLead, PassesTheLeadWhenItsMirrorsPaceFallsBelowTheLeastAverage) {
    using Pace = http::TransferPace;
    struct Step {
        std::size_t mirror;
        Pace pace;
        std::size_t leads;  // the mirror that leads after the step
    };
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
         {{0, {40'000, 20s}, 1},        // 2 KB/s
          {0, {40'000, 20s}, 1},        // an attempt under way when the lead passed changes nothing
          {1, {40'000, 100ms}, 1},      // 400 KB/s
          {1, {500, 200ms}, 1}}},       // a small file's round trip does not make it slow
        {"a fast mirror keeps the lead", 2, 16384, {{0, {1'000'000, 1s}, 0}, {0, {50'000, 0ms}, 0}}},
        {"the lead goes to a mirror not known to be slower",
         3,
         16384,
         {{0, {2000, 1s}, 1},      // 2 KB/s: to the next, never tried
          {1, {1000, 1s}, 2},      // 1 KB/s: to the third, never tried
          {2, {500, 1s}, 0},       // 500 B/s: the first is faster
          {0, {2000, 1s}, 0}}},    // slow, but no other is faster
        {"a line slow everywhere only moves the lead", 2, 16384, {{0, {4000, 1s}, 1}, {1, {3000, 1s}, 0}, {0, {4000, 1s}, 0}}},
        {"no least average: nothing is judged", 2, std::nullopt, {{0, {10, 10s}, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorLead lead;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            lead.finished(c.steps[i].mirror, c.mirrors, c.steps[i].pace, c.least);
            EXPECT_EQ(lead.first(c.mirrors), c.steps[i].leads) << "step " << i;
        }
    }
    // A transfer that another mirror served after a failure still moves the lead there at once.
    MirrorLead lead;
    lead.served_after_failure(1);
    EXPECT_EQ(lead.first(2), 1u);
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
