// The site configuration request: the event it sends and the line it logs for the account card,
// against the fake website. What the configuration reply may hold is the core's tests.
#include "tasks/account_requests.hpp"

#include "fake_site.hpp"
#include "http/client.hpp"
#include "log.hpp"
#include "runtime/runtime.hpp"
#include "support/finished.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace account_requests_test {

using namespace launcher_core;
using launcher_test::FakeSite;
using launcher_test::TestReply;
using launcher_ui::UiEvent;
namespace ev = launcher_ui::ui_event;

// Log target under which the request's own lines are captured and checked; the final loop in the
// test allows only this target or targets starting with "launcher_core".
constexpr std::string_view kAccountView = "launcher_ui::view::account";

// Builds a SiteClient for `base` whose HTTP options carry the fake site's CA PEM as an extra CA,
// using the client's default request timeout. EXPECT_TRUE only records a failure and does not stop
// the function.
SiteClient client_of(const std::string& base, const std::string& ca_pem) {
    auto options = SiteClient::http_options();
    options.extra_ca_pem = ca_pem;
    auto http = http::Client::create(options);
    EXPECT_TRUE(http.has_value());
    auto made = SiteClient::create(base, *http, SiteClient::kRequestTimeout);
    EXPECT_TRUE(made.has_value());
    return std::move(made).value();
}

// Each case scripts the config path, or points the client at a dead address. It then checks the
// single event the request sends and the log line it leaves for the account card.
TEST(SiteConfigRequest, SendsItsEventAndLogsAFailureForTheAccountCard) {
    struct Case {
        const char* name;
        std::optional<TestReply> scripted;  // none: the site is out of reach
        bool loaded;
        std::string line_start;  // empty: no line
    };
    // "ok" must yield SiteConfigLoaded with "id.apps" and no line. A 200 answer whose result is
    // not "ok" must fail with the unexpected-answer line. An unreachable site must fail with the
    // "network: " prefix.
    const Case cases[] = {
        {"ok", TestReply{200, R"({"result":"ok","google_client_id":"id.apps"})"}, true, ""},
        {"refused", TestReply{200, R"({"result":"nope"})"}, false,
         "launcher site config unavailable: unexpected answer from the website"},
        {"out of reach", std::nullopt, false, "launcher site config unavailable: network: "},
    };
    FakeSite site;
    runtime::Runtime rt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = site.base_url();
        if (c.scripted) {
            site.script(FakeSite::kConfigPath, *c.scripted);
        } else {
            // A second fake site exists only inside this block, so its address is taken while it
            // lives and nothing listens there once the block ends, before the request runs.
            FakeSite gone;
            base = gone.base_url();
        }
        // A new capture for each case keeps one case's lines out of the next case's checks.
        ScopedLogCapture capture;
        auto [sender, receiver] = launcher_ui::make_channel<UiEvent>();
        // block_on drives the request to completion on the runtime, and `finished` must report
        // true for it.
        EXPECT_TRUE(rt.block_on(
            launcher_test::finished(launcher_ui::site_config_request(client_of(base, site.ca_pem()), sender))));
        const auto events = receiver.drain();
        // Success and failure each send exactly one event, so anything other than one event fails
        // the case.
        ASSERT_EQ(events.size(), 1u);
        const auto records = capture.records_of(kAccountView);
        if (c.loaded) {
            const auto* loaded = std::get_if<ev::SiteConfigLoaded>(&events[0]);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->google_client_id, "id.apps");
            EXPECT_TRUE(records.empty());
        } else {
            EXPECT_TRUE(std::holds_alternative<ev::SiteConfigFailed>(events[0]));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].level, LogLevel::Debug);
            // starts_with because the network line goes on with the error's detail after its
            // prefix; the message is streamed so a mismatch shows the whole line.
            EXPECT_TRUE(records[0].message.starts_with(c.line_start)) << records[0].message;
            EXPECT_TRUE(records[0].fields.empty());
        }
        // The core's own lines stay under its targets.
        for (const auto& record : capture.records()) {
            EXPECT_TRUE(record.target == kAccountView || record.target.starts_with("launcher_core")) << record.target;
        }
    }
}

}  // namespace account_requests_test
