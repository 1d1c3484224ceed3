// Structured logging: events with a level, a target and named fields.
//
// Each target (a module path such as "launcher_core::cache_repair") is one named spdlog logger,
// created on first use; every logger writes to the same process-wide sinks (`log_sinks`). A
// message is written with its fields after it, each as " key=value". Which events are written
// is decided by one filter that the program's entry sets (`set_log_filter`); until then it is
// "info". Tests see events as values through `ScopedLogCapture`, never by parsing text.
#pragma once

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher_core {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

// One named value of an event, already in its text form.
struct LogField {
    std::string key;
    std::string value;

    bool operator==(const LogField&) const = default;
};

// A field from anything fmt can format; paths are shown as UTF-8 text.
template <typename T>
LogField log_field(std::string_view key, const T& value) {
    return {std::string(key), fmt::format("{}", value)};
}
LogField log_field(std::string_view key, const std::filesystem::path& value);

// The message followed by " key=value" for each field, in order.
std::string format_log_message(std::string_view message, std::initializer_list<LogField> fields);

// Which events are written: the level of the longest directive whose target equals the event's
// target or is a "::"-separated prefix of it, else `default_level`.
struct LogFilter {
    struct Directive {
        std::string target;
        LogLevel level = LogLevel::Info;
    };
    LogLevel default_level = LogLevel::Info;
    std::vector<Directive> directives;

    LogLevel level_for(std::string_view target) const;
};

// Replaces the filter; loggers already created take it at once. Called by the program's entry.
void set_log_filter(LogFilter filter);

// The sinks every target logger writes to (at first one standard-error sink). The program's
// entry may add or replace sinks here.
std::shared_ptr<spdlog::sinks::dist_sink_mt> log_sinks();

// The logger of a target, created on first use with the current filter's level.
std::shared_ptr<spdlog::logger> target_logger(std::string_view target);

// Writes one event: offered to every live `ScopedLogCapture`, then to the target's logger when
// the filter lets its level through.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// A module's log target, kept as a constant beside the code that logs.
class LogTarget {
public:
    constexpr explicit LogTarget(std::string_view name) : name_(name) {}
    constexpr std::string_view name() const { return name_; }

    void trace(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log_event(LogLevel::Trace, name_, message, fields);
    }
    void debug(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log_event(LogLevel::Debug, name_, message, fields);
    }
    void info(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log_event(LogLevel::Info, name_, message, fields);
    }
    void warn(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log_event(LogLevel::Warn, name_, message, fields);
    }
    void error(std::string_view message, std::initializer_list<LogField> fields = {}) const {
        log_event(LogLevel::Error, name_, message, fields);
    }

private:
    std::string_view name_;
};

// One event as a capture saw it.
struct LogRecord {
    LogLevel level = LogLevel::Info;
    std::string target;
    std::string message;
    std::vector<LogField> fields;

    // The value of the first field named `key`, if any.
    std::optional<std::string> field(std::string_view key) const;
    bool operator==(const LogRecord&) const = default;
};

// Test sink: while alive, records every event of every thread, whatever the filter says.
// Captures may nest; each sees the events of its own lifetime.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // The events of one target, in order.
    std::vector<LogRecord> records_of(std::string_view target) const;

    void add(LogRecord record);

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

}  // namespace launcher_core
