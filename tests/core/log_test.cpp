// Log events: one logger per target, fields after the message, the filter, and the capture.
#include "log.hpp"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <thread>

namespace launcher_core {
namespace {

// Sends the text the loggers write to a string for the life of the value, and puts the filter
// back to its default afterwards.
class TextSink {
public:
    // sink_ writes into out_, which is declared first and so is already constructed by the time
    // sink_ is.
    TextSink() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        // Lines end in "\n" here whatever the system's own line end (the log file's is "\r\n" on Windows).
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %n: %v", spdlog::pattern_time_type::local, "\n"));
        // Added to the sink list the loggers share, so text from any target lands in out_.
        log_sinks()->add_sink(sink_);
    }
    ~TextSink() {
        log_sinks()->remove_sink(sink_);
        // An empty filter restores the default, so a filter set by one test does not outlive it.
        set_log_filter({});
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(Log, FieldsFollowTheMessageAsKeyValue) {
    // Each field is appended as key=value after a space, in the order given and without quoting,
    // so the space in the path stays as it is; an empty field list leaves the message unchanged.
    EXPECT_EQ(format_log_message("Repair removing file", {log_field("path", std::filesystem::path("/a b/c")),
                                                          log_field("reason", "bad magic"), log_field("n", 7)}),
              "Repair removing file path=/a b/c reason=bad magic n=7");
    EXPECT_EQ(format_log_message("plain", {}), "plain");
}

TEST(Log, OneNamedLoggerPerTargetCreatedOnFirstUse) {
    auto first = target_logger("launcher_core::log_test_one");
    EXPECT_EQ(first->name(), "launcher_core::log_test_one");
    // A second lookup by the same name returns the same logger pointer, not a new logger.
    EXPECT_EQ(target_logger("launcher_core::log_test_one"), first);
    EXPECT_NE(target_logger("launcher_core::log_test_two"), first);
}

TEST(Log, FilterDecidesWhatIsWrittenAndAppliesToExistingLoggers) {
    TextSink sink;
    constexpr LogTarget account("launcher_core::account");
    constexpr LogTarget view("launcher_ui::view::account");
    // Under the default filter, info is written and debug is dropped.
    account.info("kept at info");
    account.debug("dropped at info");
    // The new filter also governs the account logger that already exists. The view target matches
    // both launcher_ui::view and launcher_ui, and the longer directive wins, so debug passes even
    // though launcher_ui alone would demand error.
    set_log_filter({LogLevel::Warn, {{"launcher_ui::view", LogLevel::Debug}, {"launcher_ui", LogLevel::Error}}});
    account.info("dropped at warn");
    account.warn("kept at warn", {log_field("error", "timed out")});
    view.debug("kept by the longer directive");
    EXPECT_EQ(sink.text(),
              "info launcher_core::account: kept at info\n"
              "warning launcher_core::account: kept at warn error=timed out\n"
              "debug launcher_ui::view::account: kept by the longer directive\n");
}

TEST(Log, DirectivesMatchWholeTargetSegments) {
    const LogFilter filter{LogLevel::Info, {{"launcher_ui::view", LogLevel::Trace}, {"launcher_core", LogLevel::Off}}};
    EXPECT_EQ(filter.level_for("launcher_ui::view"), LogLevel::Trace);
    EXPECT_EQ(filter.level_for("launcher_ui::view::account"), LogLevel::Trace);
    // A directive matches only whole "::" segments, so launcher_ui::viewer is not under
    // launcher_ui::view and falls back to the default Info.
    EXPECT_EQ(filter.level_for("launcher_ui::viewer"), LogLevel::Info);
    EXPECT_EQ(filter.level_for("launcher_core::cache_repair"), LogLevel::Off);
    EXPECT_EQ(filter.level_for("other"), LogLevel::Info);
}

TEST(Log, CaptureSeesLevelTargetMessageAndFieldsWhateverTheFilter) {
    ScopedLogCapture outer;
    constexpr LogTarget target("launcher_core::cache_repair");
    // Below the default filter, yet still captured.
    target.debug("below the default filter", {log_field("path", "x")});
    // Events logged from another thread reach the capture too.
    std::thread([] { log_event(LogLevel::Warn, "launcher_core::crash_report", "from a thread"); }).join();
    {
        // A nested capture sees only what is logged while it lives, while the outer capture keeps
        // seeing the same events.
        ScopedLogCapture inner;
        target.error("both see this");
        EXPECT_EQ(inner.records().size(), 1u);
    }
    const auto records = outer.records();
    // Three records: the debug event, the thread's warning, and the error that both captures saw.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], (LogRecord{LogLevel::Debug, "launcher_core::cache_repair", "below the default filter",
                                     {{"path", "x"}}}));
    EXPECT_EQ(records[0].field("path"), "x");
    EXPECT_EQ(records[0].field("reason"), std::nullopt);
    EXPECT_EQ(records[1].target, "launcher_core::crash_report");
    EXPECT_EQ(outer.records_of("launcher_core::cache_repair").size(), 2u);
}

}  // namespace
}  // namespace launcher_core
