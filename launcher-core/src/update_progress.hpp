// Progress reports of the update pipeline: one small value type that every stage sends to a
// caller-supplied sink, so the view can show a phase text and a bar without knowing which
// operation runs. The pipeline never waits for the sink and never learns what it does.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace launcher_core {

// The stage a report comes from, in pipeline order.
enum class UpdatePhase : std::uint8_t {
    Checking,           // metadata check started; carries no numbers
    VerifyingFiles,     // planning: files examined of files to examine
    Downloading,        // chunk download: bytes, chunks and the measured rate
    VerifyingDownload,  // assembly: files assembled and verified
    Installing,         // apply: file operations carried out
};

// "Checking", "VerifyingFiles", ... (for logs and test output).
std::string_view update_phase_name(UpdatePhase phase);

// One report, passed by value. Which numbers mean something depends on the phase: none for
// Checking; `done`/`total` for VerifyingFiles, VerifyingDownload and Installing; all five for
// Downloading (`done`/`total` in bytes, `items_*` in chunks). Numbers a phase does not carry are
// always 0, so two reports compare equal exactly when they say the same thing.
struct UpdateProgress {
    UpdatePhase phase = UpdatePhase::Checking;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t items_done = 0;
    std::uint64_t items_total = 0;
    std::uint64_t bytes_per_sec = 0;

    bool operator==(const UpdateProgress&) const = default;

    static UpdateProgress checking() { return {}; }
    // A report of a phase that counts `done` of `total` (files or file operations).
    static UpdateProgress counted(UpdatePhase phase, std::uint64_t done, std::uint64_t total) {
        return {.phase = phase, .done = done, .total = total};
    }
    // A report of the download phase; `DownloadMeter` (download/progress.hpp) forms it from the
    // figures the chunk tasks share.
    static UpdateProgress downloading(std::uint64_t done, std::uint64_t total, std::uint64_t items_done,
                                      std::uint64_t items_total, std::uint64_t bytes_per_sec) {
        return {UpdatePhase::Downloading, done, total, items_done, items_total, bytes_per_sec};
    }
};

// The receiver of reports. It is called synchronously on the thread that produced the report,
// from several download tasks at once during the download phase, so every sink must be safe
// to call from any thread at any time; it returns nothing and cannot fail. Copies share the
// callable. An empty sink means "no sink": the operation runs the same and reports nothing.
using ProgressSink = std::function<void(const UpdateProgress&)>;

// Sends `report` when there is a sink; does nothing otherwise.
inline void report_progress(const ProgressSink& sink, const UpdateProgress& report) {
    if (sink) sink(report);
}

}  // namespace launcher_core
