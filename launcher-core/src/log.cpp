/*
 * Keeps one process-wide registry that maps each target name to an spdlog logger, all sharing a
 * single distributing sink that starts with a standard-error sink that swallows its own write
 * errors. `log_event` first copies the event to every live `ScopedLogCapture`, then formats it and
 * writes it only if the target's level allows. `set_log_filter` resets the level of every logger
 * already created, and `target_logger` gives a new logger the current filter's level. The
 * registry's mutex guards the filter, the logger map and the capture list; each capture also has
 * its own mutex for its records.
 */
#include "log.hpp"

#include "error.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

namespace launcher_core {
namespace {

// Standard error is a courtesy copy: a program without one (a Windows GUI program, whose handle is
// not a file) or whose handle was closed still writes every other sink. The sinks are written one
// after the other and the first one that throws would end the record for all that follow.
class StandardErrorSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& message) override {
        try {
            inner_->log(message);
        } catch (const spdlog::spdlog_ex&) {
        }
    }
    void flush() override {
        try {
            inner_->flush();
        } catch (const spdlog::spdlog_ex&) {
        }
    }
    // The inner sink does the formatting, so the pattern and formatter must be passed on to it, or
    // records would keep spdlog's default layout.
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::stderr_sink_mt> inner_ = std::make_shared<spdlog::sinks::stderr_sink_mt>();
};

// One mutex covers the filter, the loggers and the captures. `sinks` is a `dist_sink_mt`, which
// has its own lock, so sinks can be added without this mutex.
struct Registry {
    std::mutex mutex;
    LogFilter filter;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->add_sink(std::make_shared<StandardErrorSink>());
        return dist;
    }();
    std::vector<ScopedLogCapture*> captures;
};

// A function-local static is built on first call, in a thread-safe way, so no global's constructor
// can log before the registry exists.
Registry& registry() {
    static Registry instance;
    return instance;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return spdlog::level::trace;
        case LogLevel::Debug: return spdlog::level::debug;
        case LogLevel::Info: return spdlog::level::info;
        case LogLevel::Warn: return spdlog::level::warn;
        case LogLevel::Error: return spdlog::level::err;
        case LogLevel::Off: return spdlog::level::off;
    }
    // Reached only for a value outside the enum; such events are then not written.
    return spdlog::level::off;
}

// Example: directive "a::b" matches "a::b" and "a::b::c" but not "a::bc", because the rest after
// the prefix must begin with "::".
bool target_matches(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

LogField log_field(std::string_view key, const std::filesystem::path& value) {
    return {std::string(key), path_display(value)};
}

std::string format_log_message(std::string_view message, std::initializer_list<LogField> fields) {
    std::string out(message);
    for (const auto& field : fields) {
        out += ' ';
        out += field.key;
        out += '=';
        out += field.value;
    }
    return out;
}

LogLevel LogFilter::level_for(std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives) {
        if (!target_matches(directive.target, target)) continue;
        // With `>=`, the later of two directives with the same target length wins, so a repeated
        // target takes its last level.
        if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
    }
    return best != nullptr ? best->level : default_level;
}

void set_log_filter(LogFilter filter) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.filter = std::move(filter);
    for (auto& [name, logger] : reg.loggers) logger->set_level(to_spdlog(reg.filter.level_for(name)));
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> log_sinks() { return registry().sinks; }

std::shared_ptr<spdlog::logger> target_logger(std::string_view target) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (auto found = reg.loggers.find(target); found != reg.loggers.end()) return found->second;
    // Made while the mutex is held, so two threads asking for a new target get the same logger.
    auto logger = std::make_shared<spdlog::logger>(std::string(target), reg.sinks);
    logger->set_level(to_spdlog(reg.filter.level_for(target)));
    reg.loggers.emplace(std::string(target), logger);
    return logger;
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        for (auto* capture : reg.captures) {
            capture->add(LogRecord{level, std::string(target), std::string(message),
                                   std::vector<LogField>(fields.begin(), fields.end())});
        }
    }
    auto logger = target_logger(target);
    const auto spd_level = to_spdlog(level);
    if (!logger->should_log(spd_level)) return;
    // The message is passed as an argument, so braces in it are not read as format fields.
    logger->log(spd_level, "{}", format_log_message(message, fields));
}

std::optional<std::string> LogRecord::field(std::string_view key) const {
    auto found = std::ranges::find(fields, key, &LogField::key);
    if (found == fields.end()) return std::nullopt;
    return found->value;
}

ScopedLogCapture::ScopedLogCapture() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.captures.push_back(this);
}

ScopedLogCapture::~ScopedLogCapture() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Taken under the registry mutex, so `log_event` never calls `add` on a capture that is being
    // destroyed.
    std::erase(reg.captures, this);
}

std::vector<LogRecord> ScopedLogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<LogRecord> ScopedLogCapture::records_of(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<LogRecord> out;
    for (const auto& record : records_) {
        if (record.target == target) out.push_back(record);
    }
    return out;
}

// Called while `log_event` holds the registry mutex, so locks are always taken in the same order:
// the registry's, then the capture's.
void ScopedLogCapture::add(LogRecord record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
}

}  // namespace launcher_core
