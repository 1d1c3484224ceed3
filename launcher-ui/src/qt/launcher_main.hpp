// The launcher's program entry: command line, non-interactive modes, logging, settings, the
// single-instance rule, the runtime and the GUI application with the launcher window.
#pragma once

namespace launcher_ui {

inline constexpr const char* kAlreadyRunningText =
    "Trình khởi chạy đang mở cho thư mục cài đặt này. Vui lòng sử dụng cửa sổ đang chạy.";

// Runs the launcher; returns the process exit code (0, or 1 for a failed self-test, a lock that
// cannot be taken for another reason than a running launcher, or a runtime that cannot start).
int launcher_main(int argc, char** argv);

}  // namespace launcher_ui
