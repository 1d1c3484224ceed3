#include "crash_report/sweep.hpp"

#include "crash_report/bundles.hpp"
#include "crash_report/multipart.hpp"
#include "crash_report/server.hpp"
#include "error.hpp"
#include "http/client.hpp"
#include "log.hpp"
#include "platform/open_folder.hpp"
#include "runtime/runtime.hpp"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

namespace {

namespace fs = std::filesystem;

constexpr LogTarget kLog("launcher_core::crash_report");

constexpr std::string_view kEmptyReplyMarker = "{\"ok\":true}\n";
constexpr std::string_view kMaxAttemptsMarker = "max_attempts\n";

// What one upload came back with.
struct UploadOutcome {
    std::optional<std::uint16_t> status;  // none: no reply at all
    std::string body;                     // of a 2xx reply; empty when unreadable or too long
};

UploadOutcome upload(http::Client& client, const std::string& address, const CrashMultipart& multipart) {
    http::Request request;
    request.method = "POST";
    request.url = address;
    request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + multipart.boundary);
    request.body = multipart.body;
    request.allow_loopback_http = true;

    UploadOutcome outcome;
    bool too_long = false;
    http::BodyHandler handler;
    handler.on_head = [&](const http::ResponseHead& head) {
        outcome.status = head.status;
        // Only a success reply is kept; any other reply is judged by its status alone.
        return head.status >= 200 && head.status <= 299 ? http::Flow::Continue : http::Flow::Stop;
    };
    handler.on_data = [&](std::string_view piece) {
        if (outcome.body.size() + piece.size() > kCrashReplyCap) {
            too_long = true;
            return http::Flow::Stop;
        }
        outcome.body.append(piece);
        return http::Flow::Continue;
    };
    const auto result = client.send(request, handler);
    // A success reply whose body could not be read whole counts as an empty one.
    if (too_long || !result) outcome.body.clear();
    return outcome;
}

}  // namespace

asio::awaitable<CrashSweepSummary> sweep_crash_reports(fs::path root, CrashUploadSettings settings) {
    CrashSweepSummary summary;
    // Each crash folder is opened once, without following a link, and everything after (listing,
    // reading, marking, pruning) goes through that open folder: swapped for a link later, it
    // sends nothing outside.
    std::vector<platform::OpenFolder> folders;
    for (const auto& dir : crash_report_dirs(root)) {
        if (auto opened = platform::OpenFolder::open_no_follow(dir)) folders.push_back(std::move(*opened));
    }
    const std::optional<std::string> server = resolve_crash_server(root);
    std::vector<std::pair<const platform::OpenFolder*, std::string>> pending;
    for (const auto& folder : folders) {
        for (auto& name : pending_bundle_names(folder)) pending.emplace_back(&folder, std::move(name));
    }

    std::shared_ptr<http::Client> client;
    if (!pending.empty() && server) {
        http::ClientOptions options;
        options.connect_timeout = settings.connect_timeout;
        options.request_timeout = settings.request_timeout;
        options.extra_ca_pem = settings.extra_ca_pem;
        if (auto created = http::Client::create(std::move(options))) client = std::move(*created);
    }
    if (!client) {
        summary.deferred = pending.size();
    } else {
        for (const auto& [crash_folder, name] : pending) {
            // Swapped for a link (or gone) since it was listed: not a bundle any more, neither
            // read nor marked. Otherwise the bundle stays open until it is marked, however long
            // the upload takes.
            auto bundle = crash_folder->open_folder(name);
            if (!bundle) continue;
            const std::uint32_t attempts = read_attempt_count(*bundle);
            if (attempts >= kCrashMaxAttempts) {
                write_marker_file(*bundle, ".abandoned", kMaxAttemptsMarker);
                ++summary.abandoned;
                continue;
            }
            ++summary.attempted;
            auto multipart = build_crash_multipart(*bundle);
            if (!multipart) {
                kLog.warn(fmt::format("abandoning unreadable crash bundle {}: {}", path_display(bundle->path()),
                                      multipart.error()));
                write_marker_file(*bundle, ".abandoned", multipart.error());
                ++summary.abandoned;
                continue;
            }
            const UploadOutcome outcome =
                co_await runtime::run_blocking([&] { return upload(*client, *server, *multipart); });
            if (outcome.status && *outcome.status >= 200 && *outcome.status <= 299) {
                write_marker_file(*bundle, ".sent", outcome.body.empty() ? kEmptyReplyMarker : outcome.body);
                (void)bundle->remove_file(".attempts");
                ++summary.uploaded;
            } else if (outcome.status && (*outcome.status == 400 || *outcome.status == 413)) {
                write_marker_file(*bundle, ".abandoned", fmt::format("http_{}\n", *outcome.status));
                ++summary.abandoned;
            } else {
                const std::uint64_t next = static_cast<std::uint64_t>(attempts) + 1;
                write_marker_file(*bundle, ".attempts", fmt::format("{}\n", next));
                if (next >= kCrashMaxAttempts) {
                    write_marker_file(*bundle, ".abandoned", kMaxAttemptsMarker);
                    ++summary.abandoned;
                } else {
                    ++summary.deferred;
                }
            }
        }
    }
    for (const auto& folder : folders) prune_crash_dir(folder, kCrashBundlesKept);
    co_return summary;
}

}  // namespace launcher_core
