// The ZOKA_LOG filter: what it accepts, and "info" for everything else.
#include "app/log_setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace launcher_ui {
namespace {

using launcher_core::LogFilter;
using launcher_core::LogLevel;

// Each case parses the text and asks the filter which level applies to one target name.
TEST(LogFilterText, ValidFilters) {
    struct Case {
        std::string text;
        std::string target;
        LogLevel level;
    };
    // Targets match whole path segments: launcher_ui::view covers launcher_ui::view::account, but
    // not launcher_ui::viewer or its parent, which get info. A bare level sets the default, a bare
    // target allows trace, the later of two directives for one target wins, and a trailing comma
    // is allowed.
    const std::vector<Case> cases{
        {"debug", "launcher_ui", LogLevel::Debug},
        {"WARN", "launcher_core::account", LogLevel::Warn},
        {"off", "launcher_ui", LogLevel::Off},
        {"launcher_ui::view=trace", "launcher_ui::view::account", LogLevel::Trace},
        {"launcher_ui::view=trace", "launcher_ui::viewer", LogLevel::Info},
        {"launcher_ui::view=trace", "launcher_ui", LogLevel::Info},
        {"error, launcher_ui=debug", "launcher_ui::skin", LogLevel::Debug},
        {"error, launcher_ui=debug", "launcher_core", LogLevel::Error},
        {"launcher_core", "launcher_core::crash_report", LogLevel::Trace},
        {"launcher_ui=warn,launcher_ui=debug", "launcher_ui", LogLevel::Debug},
        {"warn,", "launcher_ui", LogLevel::Warn},
    };
    for (const auto& c : cases) {
        auto filter = parse_log_filter(c.text);
        ASSERT_TRUE(filter) << c.text;
        EXPECT_EQ(filter->level_for(c.target), c.level) << c.text << " for " << c.target;
    }
}

TEST(LogFilterText, MalformedFiltersAreRefusedWhole) {
    // One bad piece refuses the whole text: empty or blank text, a lone comma, an unknown level, a
    // missing side of '=', a space or brackets in a target, two '=' or a semicolon separator.
    for (std::string_view text : {"", " ", ",", "info!", "launcher_ui=", "=debug", "launcher_ui=loud",
                                  "debug,launcher ui=warn", "launcher_ui[span]=debug", "a=b=c", "info;warn"}) {
        EXPECT_FALSE(parse_log_filter(text)) << text;
    }
}

// ZOKA_LOG is read again at each install. An unparsable value and an unset variable both leave
// launcher_ui at info, even after an earlier install allowed debug.
TEST(LogFilterText, SubscriberFallsBackToInfo) {
    ::setenv("ZOKA_LOG", "launcher_ui=loud", 1);
    install_log_subscriber();
    EXPECT_TRUE(launcher_core::target_logger("launcher_ui")->should_log(spdlog::level::info));
    EXPECT_FALSE(launcher_core::target_logger("launcher_ui")->should_log(spdlog::level::debug));
    ::setenv("ZOKA_LOG", "launcher_ui=debug", 1);
    install_log_subscriber();
    EXPECT_TRUE(launcher_core::target_logger("launcher_ui")->should_log(spdlog::level::debug));
    ::unsetenv("ZOKA_LOG");
    install_log_subscriber();
    EXPECT_FALSE(launcher_core::target_logger("launcher_ui")->should_log(spdlog::level::debug));
}

}  // namespace
}  // namespace launcher_ui
