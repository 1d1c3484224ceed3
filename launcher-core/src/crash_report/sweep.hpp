// The crash sweep: every pending bundle uploaded to the crash server, one after the other, each
// marked sent or abandoned or its failed attempts counted, then the crash folders pruned.
#pragma once

// A standard header first: Asio chooses aligned_alloc or operator new for its coroutine frames
// by what the standard library has defined when Asio is first seen, and every file must agree.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace launcher_core {

// The counts of one sweep.
struct CrashSweepSummary {
    std::uint64_t attempted = 0;  // uploads begun (fewer than 5 recorded attempts), unreadable bundles included
    std::uint64_t uploaded = 0;   // accepted by the server (2xx)
    std::uint64_t deferred = 0;   // left pending for a later sweep
    std::uint64_t abandoned = 0;  // marked ".abandoned" in this sweep

    bool operator==(const CrashSweepSummary&) const = default;
};

// The part of a success reply kept in ".sent"; a longer reply counts as unreadable.
inline constexpr std::size_t kCrashReplyCap = 65536;

// How the sweep talks to the crash server. The defaults are the launcher's; tests shorten the
// time-outs and add their own certificate authority.
struct CrashUploadSettings {
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds request_timeout{20'000};
    std::string extra_ca_pem;
};

// Uploads every pending bundle of the root's crash folders, one after the other, then prunes
// each folder to its 20 newest bundles. Runs on the shared runtime (spawned, or driven with
// `block_on` from a thread outside it); file work is done as blocking calls, the request on the
// blocking pool. Never fails: what cannot be done is counted as deferred or abandoned.
asio::awaitable<CrashSweepSummary> sweep_crash_reports(std::filesystem::path root, CrashUploadSettings settings = {});

}  // namespace launcher_core
