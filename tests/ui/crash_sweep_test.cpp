// The start-up crash sweep's summary line, logged for the window. What the sweep does to the
// bundles is the core's tests.
#include "tasks/crash_sweep.hpp"

#include "fake_crash_server.hpp"
#include "log.hpp"
#include "runtime/runtime.hpp"
#include "support/finished.hpp"
#include "support/system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crash_sweep_test {

namespace fs = std::filesystem;
using namespace launcher_core;

// A sweep over bundles with chosen ".attempts" contents, with or without an upload server, must
// log one Info summary under "launcher_ui::view" or stay silent.
TEST(CrashSweepTask, LogsTheSummaryOnlyWhenSomethingWasAttemptedOrDeferred) {
    struct Case {
        const char* name;
        std::vector<std::string> attempts;  // one bundle per entry: its ".attempts" text, "" for none
        bool server;
        std::optional<std::vector<LogField>> line;  // none: quiet
    };
    // Three fresh bundles with no server configured give a summary of 0 uploaded, 3 deferred and 0
    // abandoned. A single bundle already marked as given up, with a server present, logs nothing,
    // like no bundles at all.
    const Case cases[] = {
        {"no bundles", {}, false, std::nullopt},
        {"pending, no server", {"", "", ""}, false,
         std::vector<LogField>{{"uploaded", "0"}, {"deferred", "3"}, {"abandoned", "0"}}},
        {"only given up", {"5\n"}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_test::TempDir tmp;
        // A sweep prunes folders: never the developer's own.
        const launcher_test::ScopedEnv local_app_data("LOCALAPPDATA", (tmp / "appdata").string());
        fake_crash_server::FakeCrashServer server;
        // The crash server variable gets the fake server's upload URL only when the case wants a
        // server; otherwise nullopt is passed.
        const launcher_test::ScopedEnv crash_server("ZOKA_CRASH_SERVER",
                                               c.server ? std::optional(server.upload_url()) : std::nullopt);
        const fs::path root = tmp / "install/client";
        for (std::size_t i = 0; i < c.attempts.size(); ++i) {
            // Bundles are named b0, b1, … under root/CrashReports, each with a meta.json; the
            // ".attempts" file is written only for non-empty entries.
            const fs::path bundle = root / "CrashReports" / ("b" + std::to_string(i));
            launcher_test::write_file(bundle / "meta.json", R"({"build":"1.4.2"})");
            if (!c.attempts[i].empty()) launcher_test::write_file(bundle / ".attempts", c.attempts[i]);
        }
        ScopedLogCapture capture;
        runtime::Runtime rt;
        EXPECT_TRUE(rt.block_on(launcher_test::finished(launcher_ui::crash_sweep_task(root))));
        const auto lines = capture.records_of("launcher_ui::view");
        // Quiet cases stop after checking that no line was logged.
        if (!c.line) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::Info);
        EXPECT_EQ(lines[0].message, "crash report startup sweep:");
        // The fields are compared as a vector, so their names, values and order must all match.
        EXPECT_EQ(lines[0].fields, *c.line);
    }
}

}  // namespace crash_sweep_test
