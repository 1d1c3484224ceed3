// The window's side of the start-up crash sweep: the sweep itself is the core's; its summary is
// the window's to log.
#pragma once

#include "crash_report/sweep.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>

namespace launcher_ui {

// The start-up task: runs the sweep and logs its summary when anything was attempted or
// deferred.
asio::awaitable<void> crash_sweep_task(std::filesystem::path root, launcher_core::CrashUploadSettings settings = {});

}  // namespace launcher_ui
