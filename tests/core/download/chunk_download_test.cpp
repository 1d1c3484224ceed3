// Chunk download against the in-process HTTPS server: reuse, resume, retries over the mirrors,
// pause, failures in list order, worker and rate-cap limits, journal and progress.
#include "download/chunk_download.hpp"

#include "download/chunk_store.hpp"
#include "platform/folder_guard.hpp"
#include "platform/test_hooks.hpp"
#include "runtime/runtime.hpp"
#include "support/chunk_fixture.hpp"
#include "support/ends_within.hpp"
#include "support/folder_chain.hpp"
#include "support/https_test_server.hpp"
#include "support/loopback_relay.hpp"
#include "support/progress_log.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace launcher_core {
namespace {

using launcher_test::HttpsTestServer;
using launcher_test::make_chunk;
using launcher_test::pseudo_random_bytes;
using launcher_test::read_file;
using launcher_test::StoredChunk;
using launcher_test::TestReply;
using launcher_test::TestRequest;
using launcher_test::write_file;
using namespace std::chrono_literals;

class ChunkDownloadTest : public ::testing::Test {
protected:
    launcher_test::TempDir dir;
    HttpsTestServer server;
    runtime::Runtime rt;
    std::filesystem::path store_dir = dir / "staging/chunks";
    std::filesystem::path journal = dir / "staging/journal.jsonl";
    std::mutex backoff_mutex;
    std::vector<std::chrono::milliseconds> backoffs;

    static StoredChunk chunk(std::uint64_t seed, std::size_t size = 4096) {
        return make_chunk(pseudo_random_bytes(seed, size));
    }

    std::string chunk_url_path(const StoredChunk& c, std::string_view mirror = "/m") const {
        return std::string(mirror) + "/" + chunk_rel_path(c.ref.blake3).value();
    }

    void serve(const StoredChunk& c, std::string_view mirror = "/m") {
        server.serve(chunk_url_path(c, mirror), TestReply{.body = c.stored});
    }

    ChunkDownload request(std::vector<ChunkRef> chunks, std::vector<std::string> mirror_paths = {"/m"},
                          std::uint32_t retries = 1, http::ClientOptions options = mirror_client_options()) {
        std::vector<std::string> mirrors;
        for (const auto& path : mirror_paths) mirrors.push_back(server.url(path));
        options.extra_ca_pem = server.ca_pem();
        auto downloader = Downloader::create(mirrors, retries, options);
        EXPECT_TRUE(downloader);
        return ChunkDownload{
            .rate_cap = std::nullopt,
            .pause_flag = std::make_shared<std::atomic<bool>>(false),
            .workers = 4,
            .progress = {},
            .downloader = std::move(*downloader),
            .chunks = std::move(chunks),
            .chunk_dir = store_dir,
            .journal_path = journal,
            .backoff_sleep = [this](std::chrono::milliseconds delay) -> asio::awaitable<void> {
                std::lock_guard lock(backoff_mutex);
                backoffs.push_back(delay);
                co_return;
            },
        };
    }

    Result<void> run(ChunkDownload download) { return rt.block_on(download_chunks(std::move(download))); }

    std::filesystem::path chk(const StoredChunk& c) const { return store_dir / (c.ref.blake3 + ".chk"); }
    std::filesystem::path part(const StoredChunk& c) const { return store_dir / (c.ref.blake3 + ".part"); }
};

std::string describe(const Result<void>& result) { return result ? "ok" : core_error_to_string(result.error()); }

TEST_F(ChunkDownloadTest, StoresChunksWithJournalAndProgress) {
    const auto a = chunk(1, 5000), b = chunk(2, 7000), c = chunk(3, 100);
    for (const auto* x : {&a, &b, &c}) serve(*x);
    launcher_test::ProgressLog log;
    auto download = request({a.ref, b.ref, c.ref, a.ref});  // a listed twice: fetched once
    download.progress = log.sink();
    download.workers = 3;
    ASSERT_EQ(describe(run(std::move(download))), "ok");

    for (const auto* x : {&a, &b, &c}) {
        EXPECT_EQ(read_file(chk(*x)), x->stored);
        EXPECT_FALSE(std::filesystem::exists(part(*x)));
    }
    EXPECT_EQ(server.request_count(chunk_url_path(a)), 1u);
    const std::string lines = read_file(journal);
    EXPECT_EQ(lines.size(), 3u * 65u);
    for (const auto* x : {&a, &b, &c}) EXPECT_NE(lines.find(x->ref.blake3 + "\n"), std::string::npos);

    const std::uint64_t total = a.stored.size() + b.stored.size() + c.stored.size();
    const auto reports = log.reports();
    ASSERT_GE(reports.size(), 3u);  // one per chunk, more when a chunk takes a while
    EXPECT_EQ(reports.back(), UpdateProgress::downloading(total, total, 3, 3, reports.back().bytes_per_sec));
    // Every stored chunk is reported; on a slow machine a report can also come before the first.
    std::set<std::uint64_t> items;
    for (const auto& report : reports) {
        EXPECT_EQ(report.phase, UpdatePhase::Downloading);
        EXPECT_EQ(report.total, total);
        EXPECT_LE(report.done, total);
        EXPECT_EQ(report.items_total, 3u);
        if (report.items_done > 0) items.insert(report.items_done);
    }
    EXPECT_EQ(items, (std::set<std::uint64_t>{1, 2, 3}));
}

TEST_F(ChunkDownloadTest, ReusesAValidChunkFileWithoutARequestEvenWhilePaused) {
    const auto a = chunk(4);
    std::filesystem::create_directories(store_dir);
    write_file(chk(a), a.stored);
    launcher_test::ProgressLog log;
    auto download = request({a.ref});
    download.pause_flag->store(true);
    download.progress = log.sink();
    ASSERT_EQ(describe(run(std::move(download))), "ok");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(read_file(journal), a.ref.blake3 + "\n");
    ASSERT_EQ(log.reports().size(), 1u);
    EXPECT_EQ(log.reports()[0].done, a.stored.size());
}

TEST_F(ChunkDownloadTest, ReplacesACorruptChunkFile) {
    const auto a = chunk(5);
    serve(a);
    std::filesystem::create_directories(store_dir);
    write_file(chk(a), std::string(a.stored.size(), 'x'));
    ASSERT_EQ(describe(run(request({a.ref}))), "ok");
    EXPECT_EQ(read_file(chk(a)), a.stored);
    EXPECT_EQ(server.request_count(chunk_url_path(a)), 1u);
}

TEST_F(ChunkDownloadTest, ResumesAPartialFile) {
    const auto a = chunk(6, 4096);
    const std::uint64_t size = a.stored.size();
    const std::string head = a.stored.substr(0, 100);
    const std::string range = fmt::format("bytes 100-{}/{}", size - 1, size);
    struct Case {
        const char* name;
        std::string partial;
        std::vector<TestReply> replies;
        std::vector<std::optional<std::string>> ranges_sent;
    };
    const std::vector<Case> cases = {
        {"206 appends", head, {TestReply{.status = 206, .body = a.stored.substr(100), .headers = {{"Content-Range", range}}}},
         {"bytes=100-"}},
        {"200 replaces", head, {TestReply{.body = a.stored}}, {"bytes=100-"}},
        {"a whole partial file is fetched again without a range", a.stored, {TestReply{.body = a.stored}}, {std::nullopt}},
        {"a partial file longer than the chunk is written afresh", a.stored + "extra", {TestReply{.body = a.stored}},
         {std::nullopt}},
        {"a mismatched range is refused and the next attempt starts over", head,
         {TestReply{.status = 206, .body = a.stored, .headers = {{"Content-Range", fmt::format("bytes 0-{}/{}", size - 1, size)}}},
          TestReply{.body = a.stored}},
         {"bytes=100-", std::nullopt}},
        {"a 206 without a partial file fails the attempt", "",
         {TestReply{.status = 206, .body = a.stored, .headers = {{"Content-Range", range}}}, TestReply{.body = a.stored}},
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir);
        std::filesystem::create_directories(store_dir);
        if (!c.partial.empty()) write_file(part(a), c.partial);
        server.serve(chunk_url_path(a), c.replies);
        const auto before = server.requests().size();
        ASSERT_EQ(describe(run(request({a.ref}))), "ok");
        EXPECT_EQ(read_file(chk(a)), a.stored);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.ranges_sent.size());
        for (std::size_t i = 0; i < c.ranges_sent.size(); ++i) {
            EXPECT_EQ(requests[before + i].header("range"), c.ranges_sent[i]) << i;
        }
    }
}

// Only bytes that failed the chunk's check make a damaged chunk; a mirror that broke off or
// refused the chunk is a network or HTTP failure, so the player is not sent to repair the game.
TEST_F(ChunkDownloadTest, AttemptFailuresTheirErrorAndTheirPartialFiles) {
    const auto a = chunk(7, 3000);
    const std::uint64_t size = a.stored.size();
    const std::string url = server.url(chunk_url_path(a));
    const std::string damaged = fmt::format("chunk {} failed verification after 2 attempts: ", a.ref.blake3);
    const std::string network = fmt::format("network request failed for '{}': ", url);
    struct Case {
        const char* name;
        std::vector<TestReply> replies;
        std::string message;  // the error's English text starts with this
        bool part_kept;
    };
    const std::vector<Case> cases = {
        {"over-long body", {TestReply{.body = a.stored + "!"}},
         damaged + "response exceeded expected compressed chunk size", false},
        {"corrupt body", {TestReply{.body = std::string(size, 'q')}}, damaged + "verification failed: ", false},
        {"corrupt body, then a status", {TestReply{.body = std::string(size, 'q')}, TestReply{.status = 503}},
         damaged + "HTTP 503 Service Unavailable", false},
        {"truncated body", {TestReply{.body = a.stored.substr(0, 1000), .content_length = size}},
         network + fmt::format("stream interrupted at 1000/{} B", size), true},
        {"short body", {TestReply{.body = a.stored.substr(0, 1000)}},
         network + fmt::format("truncated stream (1000/{} B) (2 attempts)", size), true},
        {"status", {TestReply{.status = 503}}, fmt::format("mirror returned HTTP 503 for '{}'", url), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir);
        server.serve(chunk_url_path(a), c.replies);
        const auto result = run(request({a.ref}));
        ASSERT_FALSE(result);
        EXPECT_TRUE(describe(result).starts_with(c.message)) << describe(result);
        EXPECT_EQ(std::filesystem::exists(part(a)), c.part_kept);
        EXPECT_FALSE(std::filesystem::exists(chk(a)));
    }
}

TEST_F(ChunkDownloadTest, AnUnreachableMirrorIsANetworkFailure) {
    const auto a = chunk(17);
    // A port that was just free: nothing listens there, so every attempt fails to connect.
    std::string dead;
    {
        HttpsTestServer closed;
        dead = closed.url("/m");
    }
    auto options = mirror_client_options();
    options.extra_ca_pem = server.ca_pem();
    const std::vector<std::string> mirrors{dead};
    auto downloader = Downloader::create(mirrors, 2, options);
    ASSERT_TRUE(downloader);
    auto download = request({a.ref});
    download.downloader = std::move(*downloader);
    const auto result = run(std::move(download));
    ASSERT_FALSE(result);
    const auto* network = result.error().get_if<CoreError::Network>();
    ASSERT_NE(network, nullptr) << describe(result);
    EXPECT_EQ(network->url, dead + "/" + chunk_rel_path(a.ref.blake3).value());
    EXPECT_TRUE(network->reason.starts_with("network error: ")) << network->reason;
    EXPECT_TRUE(network->reason.ends_with(" (2 attempts)")) << network->reason;
    EXPECT_EQ(result.error().user_message(), "Không thể kết nối tới máy chủ cập nhật.");
}

TEST_F(ChunkDownloadTest, RotatesOverTheMirrorsWithBackOff) {
    const auto a = chunk(8);
    auto download = request({a.ref}, {"/a", "/b", "/c"}, 4);
    const auto result = run(std::move(download));
    ASSERT_FALSE(result);
    // Twelve attempts, the last on the third mirror.
    const auto* status = result.error().get_if<CoreError::HttpStatus>();
    ASSERT_NE(status, nullptr) << describe(result);
    EXPECT_EQ(status->status, 404);
    EXPECT_EQ(status->url, server.url(chunk_url_path(a, "/c")));
    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.path.substr(0, 2));
    EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/a", "/b", "/c", "/a", "/b", "/c", "/a", "/b", "/c"}));
    std::vector<std::chrono::milliseconds> expected{20ms, 60ms, 150ms};
    expected.resize(12, 300ms);
    EXPECT_EQ(backoffs, expected);
}

TEST_F(ChunkDownloadTest, ATricklingMirrorIsAFailedAttemptAndTheNextMirrorServes) {
    const auto a = chunk(11, 200);
    // One byte every 50 ms: never long without data, but a fiftieth of the least speed accepted.
    server.serve(chunk_url_path(a, "/slow"), TestReply{.body = a.stored, .piece_size = 1, .piece_delay = 50ms});
    serve(a, "/fast");
    auto options = mirror_client_options();
    options.low_speed = http::LowSpeedLimit{1024, 2s};
    ASSERT_EQ(describe(run(request({a.ref}, {"/slow", "/fast"}, 1, options))), "ok");
    EXPECT_EQ(read_file(chk(a)), a.stored);
    std::vector<std::string> order;
    for (const auto& r : server.requests()) order.push_back(r.path.substr(0, 5));
    EXPECT_EQ(order, (std::vector<std::string>{"/slow", "/fast"}));
}

// Counts the requests each mirror of a download got, by the first segment of their paths.
std::map<std::string, std::size_t> requests_by_mirror(const std::vector<TestRequest>& requests, std::size_t from = 0) {
    std::map<std::string, std::size_t> counts;
    for (std::size_t i = from; i < requests.size(); ++i) ++counts[requests[i].path.substr(0, requests[i].path.find('/', 1))];
    return counts;
}

// Slow mirrors against the least average, scaled down (rates and windows) with margins of many
// times:
// - a mirror that trickles below an attempt's share of the average is given up after one window,
//   and the chunk is served by the next mirror;
// - a mirror that paces each attempt to finish inside the window, below the attempt's share of the
//   average, is judged by its finished attempts: once the attempts under way end, the download
//   leads with the healthy mirror, and nothing is given up;
// - a line slow on every mirror installs, each chunk requested once;
// - a mirror whose attempts each keep above their share, while below the whole average, keeps the
//   lead;
// - with the least speed turned off, nothing is given up or judged for its speed.
TEST_F(ChunkDownloadTest, SlowMirrorsAndTheLeastAverage) {
    // 16 KiB/s on average after 1 s: 8 KiB/s an attempt with the 2 workers.
    auto trickle_limits = mirror_client_options();
    trickle_limits.low_speed = http::LowSpeedLimit{1024, 1s, 16384};
    // A window no attempt here reaches: only finished attempts are judged, against 64 KiB/s
    // shared by the workers.
    auto judging = mirror_client_options();
    judging.low_speed = http::LowSpeedLimit{1024, 120s, 65536};
    auto off = mirror_client_options();
    off.low_speed = std::nullopt;
    // 1.25 KB/s: above the 1024 bytes/s, a sixth of an attempt's share; a 32 KiB chunk would
    // take 26 s.
    const TestReply trickle{.piece_size = 128, .piece_delay = 100ms};
    // Each 2 KiB chunk in 3.2 s (640 bytes/s): a hundredth of the average the mirror is judged by.
    const TestReply pacing{.piece_size = 128, .piece_delay = 200ms};
    // 5 KB/s: below that average too, every chunk of it within 1 s.
    const TestReply slow_line{.piece_size = 512, .piece_delay = 100ms};
    // At most 64 KB/s an attempt, below the whole 64 KiB/s however fast the machine, and 16 times
    // the share of each of 16 workers.
    const TestReply shared_line{.piece_size = 1024, .piece_delay = 16ms};
    struct Case {
        const char* name;
        http::ClientOptions options;
        TestReply first;
        TestReply second;
        std::size_t chunks;
        std::size_t chunk_size;
        std::uint64_t workers;
        std::map<std::string, std::size_t> requests;  // by mirror
    };
    const std::vector<Case> cases = {
        // Only the first wave (one chunk a worker) waits on the slow mirror, once.
        {"trickling first mirror", trickle_limits, trickle, TestReply{}, 6, 32 * 1024, 2, {{"/a", 2}, {"/b", 6}}},
        {"pacing first mirror", judging, pacing, TestReply{}, 6, 2048, 2, {{"/a", 2}, {"/b", 4}}},
        {"slow line on every mirror", judging, slow_line, slow_line, 3, 4096, 1, {}},
        {"each attempt above its share", judging, shared_line, shared_line, 32, 8192, 16, {{"/a", 32}}},
        {"least speed turned off", off, pacing, TestReply{}, 2, 2048, 2, {{"/a", 2}}},
    };
    std::uint64_t seed = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir);
        std::vector<StoredChunk> chunks;
        std::vector<ChunkRef> refs;
        std::set<std::string> chunk_paths;
        for (std::size_t i = 0; i < c.chunks; ++i) {
            chunks.push_back(chunk(seed++, c.chunk_size));
            refs.push_back(chunks.back().ref);
            auto first = c.first;
            first.body = chunks.back().stored;
            server.serve(chunk_url_path(chunks.back(), "/a"), first);
            auto second = c.second;
            second.body = chunks.back().stored;
            server.serve(chunk_url_path(chunks.back(), "/b"), second);
            chunk_paths.insert(chunk_rel_path(chunks.back().ref.blake3).value());
        }
        const auto before = server.requests().size();
        auto download = request(refs, {"/a", "/b"}, 1, c.options);
        download.workers = c.workers;
        // A generous bound, far beyond what the download needs: a mirror that holds it longer is
        // what this guards against.
        auto flag = download.pause_flag;
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 6000 && !done.load(); ++i) std::this_thread::sleep_for(10ms);
            flag->store(true);
        });
        const auto result = run(std::move(download));
        done = true;
        watchdog.join();
        ASSERT_EQ(describe(result), "ok");
        for (const auto& x : chunks) EXPECT_EQ(read_file(chk(x)), x.stored);
        const auto requests = server.requests();
        const auto by_mirror = requests_by_mirror(requests, before);
        if (c.requests.empty()) {
            // Nothing given up: each chunk was asked for once, from whichever mirror led.
            std::multiset<std::string> asked;
            for (std::size_t i = before; i < requests.size(); ++i) asked.insert(requests[i].path.substr(3));
            EXPECT_EQ(asked, std::multiset<std::string>(chunk_paths.begin(), chunk_paths.end()));
        } else {
            EXPECT_EQ(by_mirror, c.requests);
        }
    }
}

// A first mirror that accepts connections and never answers, before a healthy one on a line so
// slow that each of the workers' attempts gets less than the whole least average (48 KiB/s in all
// through a loopback relay: 12 KiB/s each of 4, a quarter below 16 KiB/s, three times the share
// of each). The workers meet the dead mirror once each, at the start: it never takes the lead
// back, and no later chunk waits out a connect time-out on it. Scaled down: a connect time-out
// of 1 s and chunks of 4,000 B.
TEST_F(ChunkDownloadTest, ADeadMirrorDoesNotTakeTheLeadBackOnASlowLine) {
    launcher_test::SilentListener dead;
    launcher_test::LoopbackRelay line(server.port(), 48 * 1024);
    std::vector<StoredChunk> chunks;
    std::vector<ChunkRef> refs;
    for (std::uint64_t seed = 300; seed < 324; ++seed) {
        chunks.push_back(chunk(seed, 4000));
        serve(chunks.back(), "/b");
        refs.push_back(chunks.back().ref);
    }
    auto options = mirror_client_options();
    options.connect_timeout = 1s;
    options.extra_ca_pem = server.ca_pem();
    const std::vector<std::string> mirrors{dead.url("/a"), line.url("/b")};
    auto downloader = Downloader::create(mirrors, 1, options);
    ASSERT_TRUE(downloader);
    auto download = request(refs);
    download.downloader = std::move(*downloader);
    download.workers = 4;
    ASSERT_EQ(describe(run(std::move(download))), "ok");
    for (const auto& x : chunks) EXPECT_EQ(read_file(chk(x)), x.stored);
    EXPECT_LE(dead.connections(), 4u);
    EXPECT_EQ(server.requests().size(), chunks.size());
}

// A mirror that sends the first half of a chunk wrong and hangs up cannot make the chunk fail
// while another mirror serves it right; a wrong partial file left by an earlier run costs one
// attempt.
// A mirror that serves `stored` whole, or from where a request's "bytes={from}-" range starts.
launcher_test::ReplyScript serving_ranges(std::string stored) {
    return [stored = std::move(stored)](const TestRequest& r) {
        const auto range = r.header("range");
        if (!range) return TestReply{.body = stored};
        const std::uint64_t from = std::stoull(range->substr(6));
        const std::uint64_t size = stored.size();
        return TestReply{.status = 206,
                         .body = stored.substr(from),
                         .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size)}}};
    };
}

TEST_F(ChunkDownloadTest, WrongPartialBytesDoNotSpoilAnotherMirror) {
    const auto a = chunk(30, 64 * 1024);
    const std::uint64_t size = a.stored.size();
    std::string wrong = a.stored;
    for (std::size_t i = 0; i < size / 2; ++i) wrong[i] = static_cast<char>(wrong[i] ^ 0x5a);
    const TestReply poisoning{.body = wrong, .reset_after = size / 2};
    const auto serves_ranges = serving_ranges(a.stored);
    struct Case {
        const char* name;
        std::string partial;  // left by an earlier run
        std::vector<std::optional<std::string>> ranges;  // the Range header of each request, in order
    };
    const std::vector<Case> cases = {
        {"a poisoning first mirror", "", {std::nullopt, std::nullopt}},
        {"a wrong partial file of an earlier run", wrong.substr(0, size / 2),
         {fmt::format("bytes={}-", size / 2), std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir);
        std::filesystem::create_directories(store_dir);
        if (!c.partial.empty()) write_file(part(a), c.partial);
        const bool poisoner_first = c.partial.empty();
        server.serve(chunk_url_path(a, "/a"), poisoner_first ? launcher_test::ReplyScript([&](const TestRequest&) { return poisoning; })
                                                             : serves_ranges);
        server.serve(chunk_url_path(a, "/b"), serves_ranges);
        const auto before = server.requests().size();
        ASSERT_EQ(describe(run(request({a.ref}, {"/a", "/b"}, 1))), "ok");
        EXPECT_EQ(read_file(chk(a)), a.stored);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(requests[before + i].header("range"), c.ranges[i]) << i;
    }
}

// Anyone who may write in the store can put at a chunk's partial name something no download can
// continue: a hard link or a symbolic link to a file elsewhere (here a true start of the chunk, as
// a resume would take it), a FIFO, a folder. It is taken away by its name, never followed, and
// the chunk is fetched afresh from a mirror that would continue a partial file; the file elsewhere
// never changes.
TEST_F(ChunkDownloadTest, APartialFileThatCannotBeContinuedIsTakenAwayAndTheChunkFetchedAfresh) {
    const auto a = chunk(41, 4096);
    server.serve(chunk_url_path(a), serving_ranges(a.stored));
    const auto elsewhere = dir / "elsewhere";
    const std::string elsewhere_bytes = a.stored.substr(0, 100);
    struct Row {
        const char* name;
        std::optional<launcher_test::Need> need;
        std::function<void(const std::filesystem::path&)> plant;
    };
    const std::vector<Row> rows = {
        {"a hard link to a file elsewhere", std::nullopt,
         [&](const std::filesystem::path& at) { std::filesystem::create_hard_link(elsewhere, at); }},
        {"a symbolic link to a file elsewhere", launcher_test::Need::SymbolicLinks,
         [&](const std::filesystem::path& at) { std::filesystem::create_symlink(elsewhere, at); }},
        {"a FIFO", launcher_test::Need::Fifos, [](const std::filesystem::path& at) { launcher_test::plant_fifo(at); }},
        {"a folder", std::nullopt,
         [](const std::filesystem::path& at) { std::filesystem::create_directories(at / "inside"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.need) {
            if (const auto why = launcher_test::missing(*row.need)) {
                std::cout << "row \"" << row.name << "\" not run here: " << *why << "\n";
                continue;
            }
        }
        std::filesystem::remove_all(store_dir);
        std::filesystem::create_directories(store_dir);
        write_file(elsewhere, elsewhere_bytes);
        row.plant(part(a));
        const auto before = server.requests().size();
        Result<void> result;
        ASSERT_TRUE(launcher_test::ends_within(
            20s, [&] { result = run(request({a.ref})); }, [&] { launcher_test::release_fifo_readers(part(a)); }))
            << "the download waited on the partial file";
        ASSERT_EQ(describe(result), "ok");
        EXPECT_EQ(read_file(chk(a)), a.stored);
        EXPECT_FALSE(std::filesystem::is_symlink(chk(a)));
        EXPECT_EQ(std::filesystem::hard_link_count(chk(a)), 1u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part(a))));
        EXPECT_EQ(read_file(elsewhere), elsewhere_bytes);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size() - before, 1u);
        EXPECT_EQ(requests.back().header("range"), std::nullopt);
    }
}

// A partial file that is written afresh (longer than its chunk, or answered from the start) is
// emptied in place through the handle that checked it, never deleted and made anew: on Windows a
// deleted file's name stays taken while a scanner or an indexer still holds the file open, and
// every open of it fails meanwhile. The scanner's handle here sees the chunk: it holds the very
// file the chunk went into.
TEST_F(ChunkDownloadTest, APartialFileWrittenAfreshIsEmptiedInPlaceWhileAScannerHoldsIt) {
    const auto a = chunk(42, 4096);
    struct Row {
        const char* name;
        std::string partial;
    };
    const std::vector<Row> rows = {
        {"longer than its chunk", a.stored + "extra"},
        {"answered from the start", a.stored.substr(0, 100)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(store_dir);
        std::filesystem::create_directories(store_dir);
        write_file(part(a), row.partial);
        serve(a);  // a whole reply, also to a request for the rest
        std::optional<launcher_test::ScannerHandle> scanner(std::in_place, part(a));
        ASSERT_EQ(describe(run(request({a.ref}))), "ok");
        const std::string seen = scanner->read_all();
        EXPECT_TRUE(seen == a.stored) << "the scanner's file holds " << seen.size() << " bytes, not the chunk's "
                                      << a.stored.size() << ": it is no longer the partial file's";
        scanner.reset();
        EXPECT_EQ(read_file(chk(a)), a.stored);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part(a))));
    }
}

// Anyone who may write in the store can plant at a chunk's partial name a chain of nested folders
// as deep as they like. Taking it away holds a few of its folders open however deep it goes, so
// the other workers keep opening their files and connections meanwhile; it goes as deep as the
// launcher's own trees (1024 levels) and leaves what lies deeper, and then that one chunk cannot
// be written: a clear error naming its partial file, the other chunk stored all the same. Where
// the system lets a test lower the process's limit on open descriptors, the download runs on a
// few hundred.
TEST_F(ChunkDownloadTest, AFolderChainAtAPartialNameLeavesTheOtherWorkersTheirHandles) {
    ZOKA_SKIP_WITHOUT(launcher_test::Need::DeepFolderWalks);
    // In memory: a disk takes long to remove deep folders one by one.
    const launcher_test::TempDir memory(launcher_test::memory_backed_temp_base());
    store_dir = memory / "staging/chunks";
    journal = memory / "staging/journal.jsonl";
    const auto a = chunk(51), b = chunk(52);
    serve(a);
    // b's reply waits until the removal at a's partial name is as deep as it goes (its first
    // removal there), and that removal waits there until b is stored: b's worker writes its file
    // while the removal holds all it holds.
    std::mutex mutex;
    std::condition_variable changed;
    bool removal_deep = false;
    bool b_stored_meanwhile = false;
    server.serve(chunk_url_path(b), TestReply{.body = b.stored, .before_reply = [&] {
                                                  std::unique_lock lock(mutex);
                                                  changed.wait(lock, [&] { return removal_deep; });
                                              }});
    const std::string below_part = a.ref.blake3 + ".part/";
    const auto hold_removal_until_b_is_stored = [&](const std::filesystem::path& path) {
        if (path.generic_string().find(below_part) == std::string::npos) return;
        {
            std::lock_guard lock(mutex);
            if (removal_deep) return;
            removal_deep = true;
        }
        changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(chk(b)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        b_stored_meanwhile = std::filesystem::exists(chk(b));
    };
    const auto no_budget = launcher_test::missing(launcher_test::Need::DescriptorLimit);
    if (no_budget) std::cout << "run without a lowered descriptor limit: " << *no_budget << "\n";

    for (const std::size_t levels : {std::size_t{600}, std::size_t{3000}}) {
        SCOPED_TRACE(fmt::format("a chain of {} folders", levels));
        std::filesystem::remove_all(store_dir);
        std::filesystem::create_directories(store_dir);
        launcher_test::plant_folder_chain(part(a), levels);
        removal_deep = false;
        b_stored_meanwhile = false;
        Result<void> result;
        {
            // As the update runs it: with the install root held, whose test seam shows the removal.
            auto guard = platform::FolderGuard::hold(memory.path());
            ASSERT_TRUE(guard) << guard.error().message();
            platform::ScopedGuardedCallHook hook(hold_removal_until_b_is_stored);
            const auto download = [&] { result = run(request({b.ref, a.ref})); };
            if (no_budget) {
                download();
            } else {
                launcher_test::with_descriptor_budget(256, download);
            }
        }
        EXPECT_TRUE(b_stored_meanwhile) << "the other worker stored nothing while the removal went on";
        EXPECT_EQ(read_file(chk(b)), b.stored);
        if (levels <= 1024) {
            ASSERT_EQ(describe(result), "ok");
            EXPECT_EQ(read_file(chk(a)), a.stored);
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(part(a))));
            continue;
        }
        ASSERT_FALSE(result);
        const auto* failure = result.error().get_if<CoreError::IoPath>();
        ASSERT_NE(failure, nullptr) << describe(result);
        EXPECT_EQ(failure->path, part(a));
        EXPECT_EQ(launcher_test::remove_folder_chain(part(a)), (launcher_test::FolderChainLeft{3000, 1025, 1976}));
    }
}

TEST_F(ChunkDownloadTest, ConnectionResetMidBodyResumesOnTheNextAttempt) {
    const auto a = chunk(9, 64 * 1024);
    const std::uint64_t size = a.stored.size();
    server.serve(chunk_url_path(a), launcher_test::ReplyScript([&](const TestRequest& r) {
                     const auto range = r.header("range");
                     if (!range) return TestReply{.body = a.stored, .piece_size = 4096, .piece_delay = 5ms, .reset_after = 20000};
                     const std::uint64_t from = std::stoull(range->substr(6));
                     return TestReply{.status = 206,
                                      .body = a.stored.substr(from),
                                      .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size)}}};
                 }));
    ASSERT_EQ(describe(run(request({a.ref}))), "ok");
    EXPECT_EQ(read_file(chk(a)), a.stored);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_TRUE(requests[1].header("range"));
    EXPECT_NE(requests[1].header("range"), "bytes=0-");
    EXPECT_EQ(backoffs, (std::vector<std::chrono::milliseconds>{20ms}));
}

// Waits until `ready` holds, or fails the test after a generous bound.
void wait_until(const std::function<bool()>& ready, const char* what) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!ready()) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waited in vain for " << what;
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(ChunkDownloadTest, PauseMidStreamLeavesAResumablePartialFile) {
    const auto a = chunk(10, 64 * 1024);
    const std::uint64_t size = a.stored.size();
    // The whole chunk takes 13 s: the pause comes long before its end, even on a busy machine.
    server.serve(chunk_url_path(a), launcher_test::ReplyScript([&](const TestRequest& r) {
                     const auto range = r.header("range");
                     if (!range) return TestReply{.body = a.stored, .piece_size = 1024, .piece_delay = 200ms};
                     const std::uint64_t from = std::stoull(range->substr(6));
                     return TestReply{.status = 206,
                                      .body = a.stored.substr(from),
                                      .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", from, size - 1, size)}}};
                 }));
    auto download = request({a.ref});
    auto flag = download.pause_flag;
    auto handle = rt.spawn(download_chunks(std::move(download)));
    wait_until(
        [&] {
            std::error_code ignored;
            return std::filesystem::file_size(part(a), ignored) > 0 && !ignored;
        },
        "the partial file's first bytes");
    flag->store(true);
    const auto paused = handle.get();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<CoreError::DownloadCancelled>()) << describe(paused);
    const auto kept = std::filesystem::file_size(part(a));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, size);
    EXPECT_TRUE(backoffs.empty());

    ASSERT_EQ(describe(run(request({a.ref}))), "ok");
    EXPECT_EQ(read_file(chk(a)), a.stored);
    EXPECT_EQ(server.requests().back().header("range"), fmt::format("bytes={}-", kept));
}

// A mirror that sent the head and then nothing: the pause ends the attempt at once (within about
// a second), not when the mirror's next byte, the read time-out or the least speed would end it
// (the bound below is far under all three).
TEST_F(ChunkDownloadTest, PauseEndsAnAttemptThatWaitsOnASilentMirror) {
    const auto a = chunk(12, 64 * 1024);
    server.serve(chunk_url_path(a), TestReply{.body = a.stored, .piece_size = 1024, .piece_delay = 600s});
    auto options = mirror_client_options();
    options.read_timeout = 600s;
    options.low_speed = std::nullopt;
    auto download = request({a.ref}, {"/m"}, 1, options);
    auto flag = download.pause_flag;
    auto handle = rt.spawn(download_chunks(std::move(download)));
    wait_until([&] { return std::filesystem::exists(part(a)); }, "the head");
    flag->store(true);
    auto ended = std::async(std::launch::async, [&handle] { return handle.get(); });
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "the pause waited on the silent mirror";
    const auto paused = ended.get();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<CoreError::DownloadCancelled>()) << describe(paused);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Done bytes of successive reports never go back and stay within an unchanging total.
void expect_steady(const std::vector<UpdateProgress>& reports, std::uint64_t total) {
    std::uint64_t done = 0;
    for (const auto& report : reports) {
        EXPECT_EQ(report.total, total);
        EXPECT_GE(report.done, done);
        EXPECT_LE(report.done, total);
        done = report.done;
    }
}

// A download that goes on from an earlier run: what the store held (given by the caller) and a
// partial file found at the start count as done from the first report, and the total is the
// whole download's.
TEST_F(ChunkDownloadTest, ReportsGoOnFromWhatAnEarlierRunLeft) {
    const auto a = chunk(21, 8000), b = chunk(22, 3000);
    const std::uint64_t size = a.stored.size(), head = 6000, stored_before = 50'000;
    std::filesystem::create_directories(store_dir);
    write_file(part(a), a.stored.substr(0, head));
    // The rest of a arrives slowly, so that reports come before it is complete.
    server.serve(chunk_url_path(a),
                 TestReply{.status = 206,
                           .body = a.stored.substr(head),
                           .headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", head, size - 1, size)}},
                           .piece_size = 200,
                           .piece_delay = 60ms});
    serve(b);
    launcher_test::ProgressLog log;
    auto download = request({a.ref, b.ref});
    download.workers = 1;
    download.done_before = stored_before;
    download.progress = log.sink();
    ASSERT_EQ(describe(run(std::move(download))), "ok");

    const std::uint64_t total = stored_before + size + b.stored.size();
    const auto reports = log.reports();
    ASSERT_GE(reports.size(), 3u);  // at least one while a arrives, then one per chunk
    expect_steady(reports, total);
    EXPECT_EQ(reports.front().items_done, 0u);
    EXPECT_GT(reports.front().done, stored_before + head);
    EXPECT_EQ(reports.back().done, total);
}

// A chunk whose first attempt broke off and whose retry starts over: the bytes of the broken
// attempt count once, in the done bytes as in the bar; the retry adds only what passes them.
TEST_F(ChunkDownloadTest, ARetryThatStartsOverCountsNoByteTwice) {
    const auto a = chunk(23, 40'000), b = chunk(24, 5000);
    server.serve(chunk_url_path(a), std::vector<TestReply>{
                                        TestReply{.body = a.stored, .piece_size = 4096, .reset_after = 20'000},
                                        TestReply{.body = a.stored},  // a 200 to the resume: written afresh
                                    });
    serve(b);
    launcher_test::ProgressLog log;
    auto download = request({a.ref, b.ref});
    download.workers = 1;
    download.progress = log.sink();
    ASSERT_EQ(describe(run(std::move(download))), "ok");
    EXPECT_EQ(server.request_count(chunk_url_path(a)), 2u);

    const std::uint64_t total = a.stored.size() + b.stored.size();
    const auto reports = log.reports();
    expect_steady(reports, total);
    const auto a_done = std::ranges::find_if(reports, [](const UpdateProgress& r) { return r.items_done == 1; });
    ASSERT_NE(a_done, reports.end());
    EXPECT_EQ(a_done->done, a.stored.size());
    EXPECT_EQ(reports.back().done, total);
}

// Four workers on a line of about 2 Mbit/s with chunks of the publisher's default size (about
// 1 MiB, each taking many seconds): once bytes arrive, the bar moves between chunks, and the
// speed reported is the rate the bytes arrive at, not 0. The meter's own figures are proved with
// its clock in the progress tests; here the times are the reports' own, taken as they come, so
// that a loaded machine (a slow handshake, a server that cannot keep its pace) moves both sides
// alike, and the speed is held to that rate within a factor of three.
TEST_F(ChunkDownloadTest, OnASlowLineTheBarMovesAndTheSpeedHoldsBetweenChunks) {
    // 16 KiB every 262 ms on each of four connections: 250 KB/s in all, so no chunk can be
    // complete within the sixteen seconds that four chunks of 1 MiB take at this rate.
    std::vector<ChunkRef> refs;
    for (std::uint64_t seed = 30; seed < 34; ++seed) {
        const auto c = chunk(seed, 1u << 20);
        server.serve(chunk_url_path(c), TestReply{.body = c.stored, .piece_size = 16384, .piece_delay = 262ms});
        refs.push_back(c.ref);
    }
    using Clock = std::chrono::steady_clock;
    struct Seen {
        Clock::time_point at;
        UpdateProgress report;
    };
    std::mutex seen_mutex;
    std::vector<Seen> seen;
    auto download = request(std::move(refs));
    download.workers = 4;
    download.progress = [&](const UpdateProgress& report) {
        std::lock_guard lock(seen_mutex);
        seen.push_back({Clock::now(), report});
    };
    auto flag = download.pause_flag;
    auto handle = rt.spawn(download_chunks(std::move(download)));
    // Until reports have come for four seconds, or a generous bound has passed.
    const auto give_up = Clock::now() + 60s;
    while (Clock::now() < give_up) {
        std::this_thread::sleep_for(100ms);
        std::lock_guard lock(seen_mutex);
        if (!seen.empty() && seen.back().at - seen.front().at >= 4s) break;
    }
    flag->store(true);
    const auto paused = handle.get();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<CoreError::DownloadCancelled>()) << describe(paused);

    std::lock_guard lock(seen_mutex);
    ASSERT_FALSE(seen.empty());
    ASSERT_GE(seen.back().at - seen.front().at, 4s) << "the reports stopped";
    EXPECT_EQ(seen.back().report.items_done, 0u);  // no chunk was complete: all of it came between chunks
    // The bar moved between chunks, report after report.
    std::set<std::uint64_t> done_values;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        done_values.insert(seen[i].report.done);
        if (i > 0) {
            EXPECT_GE(seen[i].report.done, seen[i - 1].report.done) << "report " << i;
        }
    }
    EXPECT_GE(done_values.size(), 4u);
    // Once three seconds of bytes have arrived, the speed is about what arrived over the last three.
    const auto first = seen.front().at;
    std::size_t checked = 0;
    for (const auto& s : seen) {
        if (s.at - first < 3s) continue;
        const auto from = std::ranges::find_if(seen, [&](const Seen& r) { return r.at >= s.at - 3s; });
        const double seconds = std::chrono::duration<double>(s.at - from->at).count();
        if (seconds < 2.5) continue;
        const double arrived = static_cast<double>(s.report.done - from->report.done) / seconds;
        const auto shown = static_cast<double>(s.report.bytes_per_sec);
        EXPECT_GT(shown, 0.0);
        EXPECT_GE(shown, arrived / 3) << "at " << std::chrono::duration<double>(s.at - first).count() << " s";
        EXPECT_LE(shown, arrived * 3) << "at " << std::chrono::duration<double>(s.at - first).count() << " s";
        ++checked;
    }
    EXPECT_GT(checked, 0u) << "no report came three seconds after the first";
}

TEST_F(ChunkDownloadTest, KeepsTheFirstFailureInListOrder) {
    const auto slow = chunk(11), fast = chunk(12), fine = chunk(13);
    // The later chunk fails first in time; the earlier one is still the result.
    server.serve(chunk_url_path(slow), TestReply{.status = 500, .head_delay = 150ms});
    server.serve(chunk_url_path(fast), TestReply{.status = 502});
    serve(fine);
    const auto result = run(request({fine.ref, slow.ref, fast.ref}));
    ASSERT_FALSE(result);
    EXPECT_EQ(describe(result), fmt::format("mirror returned HTTP 500 for '{}'", server.url(chunk_url_path(slow))));
    EXPECT_TRUE(std::filesystem::exists(chk(fine)));
}

TEST_F(ChunkDownloadTest, RefusesAMalformedHashBeforeTouchingFiles) {
    auto bad = chunk(14).ref;
    bad.blake3 = std::string(63, 'a');
    auto upper = chunk(15).ref;
    for (char& ch : upper.blake3) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const auto& ref : {bad, upper}) {
        const auto result = run(request({chunk(16).ref, ref}));
        ASSERT_FALSE(result);
        EXPECT_EQ(describe(result), core_error_to_string(CoreError::InvalidManifest{"invalid blake3 hash '" + ref.blake3 + "'"}));
        EXPECT_FALSE(std::filesystem::exists(store_dir));
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(ChunkDownloadTest, WorkersAreClampedBetweenOneAndSixteen) {
    std::atomic<int> running{0}, peak{0};
    std::vector<StoredChunk> chunks;
    std::vector<ChunkRef> refs;
    for (int i = 0; i < 20; ++i) {
        chunks.push_back(chunk(100 + i, 256));
        refs.push_back(chunks.back().ref);
    }
    std::atomic<int> target{1};
    for (const auto& c : chunks) {
        server.serve(chunk_url_path(c), launcher_test::ReplyScript([&, body = c.stored](const TestRequest&) {
                         int now = ++running;
                         int seen = peak.load();
                         while (seen < now && !peak.compare_exchange_weak(seen, now)) {
                         }
                         // Hold each request until the expected number run at once (or give up
                         // after a generous bound).
                         for (int i = 0; i < 60000 && peak.load() < target.load(); ++i) std::this_thread::sleep_for(1ms);
                         --running;
                         return TestReply{.body = body};
                     }));
    }
    for (const auto& [workers, expected] : {std::pair{0, 1}, std::pair{40, 16}}) {
        SCOPED_TRACE(workers);
        std::filesystem::remove_all(store_dir);
        peak = 0;
        target = expected;
        auto download = request(refs);
        download.workers = static_cast<std::uint64_t>(workers);
        ASSERT_EQ(describe(run(std::move(download))), "ok");
        EXPECT_EQ(peak.load(), expected);
    }
}

// The goal behind the least average, at full scale: the mirror client's own windows and averages
// (30 s, 16 KiB/s shared by the workers). A mirror that paces each chunk at half an attempt's
// share (each attempt ends inside the 30 s window) ahead of a healthy one costs at most one
// window: the download takes at most twice the healthy mirror's own time plus one window. A line
// of 64 KB/s on every mirror installs with nothing given up. Minutes long: run only with
// ZOKA_PACING_MIRROR_LONG set (the `long` label).
class PacingMirrorLong : public ChunkDownloadTest {
protected:
    void SetUp() override {
        if (std::getenv("ZOKA_PACING_MIRROR_LONG") == nullptr) {
            GTEST_SKIP() << "long: set ZOKA_PACING_MIRROR_LONG";
        }
    }

    std::vector<ChunkRef> serve_chunks(std::size_t count, const TestReply& first, const TestReply& second,
                                       std::size_t chunk_size = 40'000) {
        std::vector<ChunkRef> refs;
        for (std::size_t i = 0; i < count; ++i) {
            const auto c = chunk(500 + i, chunk_size);
            auto reply = first;
            reply.body = c.stored;
            server.serve(chunk_url_path(c, "/a"), reply);
            reply = second;
            reply.body = c.stored;
            server.serve(chunk_url_path(c, "/b"), reply);
            refs.push_back(c.ref);
        }
        return refs;
    }

    // The time a download of `refs` from `mirrors` takes with `workers`, from an empty store.
    std::chrono::steady_clock::duration timed(const std::vector<ChunkRef>& refs, std::vector<std::string> mirrors,
                                              std::uint64_t workers,
                                              http::ClientOptions options = mirror_client_options()) {
        std::filesystem::remove_all(store_dir);
        auto download = request(refs, std::move(mirrors), 1, std::move(options));
        download.workers = workers;
        const auto start = std::chrono::steady_clock::now();
        const auto result = run(std::move(download));
        EXPECT_EQ(describe(result), "ok");
        return std::chrono::steady_clock::now() - start;
    }
};

TEST_F(PacingMirrorLong, APacingMirrorCostsAtMostOneWindow) {
    struct Row {
        std::uint64_t workers;
        std::size_t chunk_size;
        TestReply pacing;
    };
    const Row rows[] = {
        // 512 bytes every 250 ms: 2 KB/s of a share of 4 KiB/s, a 40 KB chunk in 20 s.
        {4, 40'000, TestReply{.piece_size = 512, .piece_delay = 250ms}},
        // 512 bytes a second, of a share of 1 KiB/s, an 8 KB chunk in 16 s.
        {16, 8'000, TestReply{.piece_size = 512, .piece_delay = 1000ms}},
    };
    for (const auto& [workers, chunk_size, pacing] : rows) {
        SCOPED_TRACE(workers);
        const auto refs = serve_chunks(40, pacing, TestReply{}, chunk_size);
        const auto healthy = timed(refs, {"/b"}, workers);
        const auto with_pacing_first = timed(refs, {"/a", "/b"}, workers);
        const std::string figures = fmt::format("{} workers: {:.1f} s with the pacing mirror first, {:.1f} s on the healthy "
                                                "mirror alone",
                                                workers, std::chrono::duration<double>(with_pacing_first).count(),
                                                std::chrono::duration<double>(healthy).count());
        std::printf("%s\n", figures.c_str());
        EXPECT_LE(with_pacing_first, 2 * healthy + 30s) << figures;
    }
}

TEST_F(PacingMirrorLong, ALineOf64KBPerSecondOnEveryMirrorInstalls) {
    for (const std::uint64_t workers : {4u, 16u}) {
        SCOPED_TRACE(workers);
        // The line's 64 KB/s shared by the workers: 1 KiB per connection every `workers` x 16 ms.
        const TestReply line{.piece_size = 1024, .piece_delay = std::chrono::milliseconds(16 * workers)};
        const auto refs = serve_chunks(24, line, line);
        const auto before = server.requests().size();
        timed(refs, {"/a", "/b"}, workers);
        EXPECT_EQ(server.requests().size() - before, refs.size());  // no attempt given up
    }
}

// With the least speed turned off, the pacing mirror is not judged: it keeps the lead for every
// chunk, and no attempt is given up.
TEST_F(PacingMirrorLong, WithTheLeastSpeedOffThePacingMirrorKeepsTheLead) {
    const auto refs = serve_chunks(8, TestReply{.piece_size = 512, .piece_delay = 250ms}, TestReply{});
    auto off = mirror_client_options();
    off.low_speed = std::nullopt;
    const auto before = server.requests().size();
    timed(refs, {"/a", "/b"}, 4, off);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size() - before, refs.size());
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_TRUE(requests[i].path.starts_with("/a/")) << requests[i].path;
}

TEST(ChunkDownloadRules, LimitsAndBackOff) {
    EXPECT_EQ(clamp_download_workers(0), 1u);
    EXPECT_EQ(clamp_download_workers(4), 4u);
    EXPECT_EQ(clamp_download_workers(17), 16u);
    EXPECT_EQ(task_rate_cap(std::nullopt, 4), std::nullopt);
    EXPECT_EQ(task_rate_cap(100000, 4), 25000u);
    EXPECT_EQ(task_rate_cap(2000, 4), 1024u);
    EXPECT_EQ(task_rate_cap(0, 1), 1024u);
    auto options = mirror_client_options();
    EXPECT_EQ(chunk_least_average(options, 4), 4096u);
    EXPECT_EQ(chunk_least_average(options, 16), 1024u);
    options.low_speed->average_bytes_per_second = 3;
    EXPECT_EQ(chunk_least_average(options, 4), 1u);
    options.low_speed->average_bytes_per_second = 0;
    EXPECT_EQ(chunk_least_average(options, 4), std::nullopt);
    options.low_speed = std::nullopt;
    EXPECT_EQ(chunk_least_average(options, 4), std::nullopt);
    EXPECT_EQ(chunk_attempts(1, 1), 2u);
    EXPECT_EQ(chunk_attempts(4, 3), 12u);
    EXPECT_EQ(chunk_attempts(0xFFFFFFFFu, 3), 0xFFFFFFFFu);
    const std::vector<std::chrono::milliseconds> delays{retry_backoff_delay(0), retry_backoff_delay(1), retry_backoff_delay(2),
                                                        retry_backoff_delay(3), retry_backoff_delay(4)};
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{20ms, 60ms, 150ms, 300ms, 300ms}));
}

}  // namespace
}  // namespace launcher_core
