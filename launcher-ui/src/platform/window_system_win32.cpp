// Windows back end: the top-level windows as EnumWindows lists them (front to back), owners from
// GetWindowThreadProcessId, titles from GetWindowTextW.
#include "platform/window_system.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace launcher_ui::platform {

namespace {

// Longest title read: a window whose title is longer is no launcher window anyway.
constexpr int kMaxTitleUnits = 4096;

std::u16string title_of(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0 || length > kMaxTitleUnits) return {};
    // The length is an upper bound; the read may return less (the title changed meanwhile).
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int read = GetWindowTextW(window, buffer.data(), length + 1);
    if (read <= 0) return {};
    return std::u16string(buffer.begin(), buffer.begin() + read);
}

struct Visit {
    const std::function<bool(const TopLevelWindow&)>* visit;
};

BOOL CALLBACK visit_window(HWND window, LPARAM context) {
    const auto& visit = *reinterpret_cast<Visit*>(context)->visit;
    TopLevelWindow info;
    info.handle = reinterpret_cast<WindowHandle>(window);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    info.process_id = process;
    // Titles are read only for windows of a known owner: the others never match.
    if (process != 0) info.title = title_of(window);
    return visit(info) ? TRUE : FALSE;
}

class Win32Windows final : public WindowSystem {
public:
    void enumerate_windows(const std::function<bool(const TopLevelWindow&)>& visit) override {
        Visit context{&visit};
        // EnumWindows also returns FALSE when the callback stopped it: nothing to report.
        EnumWindows(visit_window, reinterpret_cast<LPARAM>(&context));
    }

    void restore_and_raise(WindowHandle handle) override {
        const HWND window = reinterpret_cast<HWND>(handle);
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    }
};

}  // namespace

// A Windows program always runs on a desktop (a service's hidden one at worst).
bool display_available() { return true; }

std::unique_ptr<WindowSystem> open_window_system() { return std::make_unique<Win32Windows>(); }

}  // namespace launcher_ui::platform
