// The launcher window's Windows side, over the Win32 API.
#include "platform/native_window.hpp"

#include "app/utf16.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <limits>

namespace launcher_ui::platform {

namespace {

HWND hwnd_of(NativeWindow window) { return reinterpret_cast<HWND>(window); }

// UTF-16 with its terminator; text that is not UTF-8 shows as nothing rather than as garbage.
std::wstring wide(std::string_view utf8) {
    const auto text = utf16_from_utf8(utf8).value_or(std::u16string{});
    return std::wstring(text.begin(), text.end());
}

}  // namespace

bool applies_window_regions() { return true; }

RegionOutcome set_window_region(NativeWindow window, std::span<const std::uint8_t> region_data) {
    if (region_data.size() < sizeof(RGNDATAHEADER) || region_data.size() > std::numeric_limits<DWORD>::max()) {
        return RegionOutcome::CreateFailed;
    }
    HRGN region = ExtCreateRegion(nullptr, static_cast<DWORD>(region_data.size()),
                                  reinterpret_cast<const RGNDATA*>(region_data.data()));
    if (region == nullptr) return RegionOutcome::CreateFailed;
    if (SetWindowRgn(hwnd_of(window), region, TRUE) == 0) {
        // Only a region the window took belongs to the system.
        DeleteObject(region);
        return RegionOutcome::ApplyFailed;
    }
    return RegionOutcome::Applied;
}

std::vector<std::string> set_window_icon(NativeWindow window) {
    std::vector<std::string> warnings;
    HINSTANCE module = GetModuleHandleW(nullptr);
    if (module == nullptr) {
        warnings.emplace_back("window icon: GetModuleHandleW returned null");
        return warnings;
    }
    // Shared icons belong to the module and are never destroyed.
    const auto load = [module](int width_metric, int height_metric) {
        return static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(width_metric),
                                             GetSystemMetrics(height_metric), LR_SHARED));
    };
    if (HICON big = load(SM_CXICON, SM_CYICON)) {
        SendMessageW(hwnd_of(window), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    } else {
        warnings.emplace_back("window icon: LoadImageW(ICON_BIG) failed");
    }
    if (HICON small = load(SM_CXSMICON, SM_CYSMICON)) {
        SendMessageW(hwnd_of(window), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    } else {
        warnings.emplace_back("window icon: LoadImageW(ICON_SMALL) failed");
    }
    return warnings;
}

void allow_minimize_from_taskbar(NativeWindow window) {
    // A window without a caption is a pop-up to the system, and the taskbar minimises only
    // windows with a minimise box; the box shows nowhere on a window without a caption.
    const HWND hwnd = hwnd_of(window);
    const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    if (style == 0 || (style & WS_MINIMIZEBOX) != 0) return;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style | WS_MINIMIZEBOX);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

bool show_information_box(std::string_view title_utf8, std::string_view text_utf8) {
    const std::wstring title = wide(title_utf8);
    const std::wstring text = wide(text_utf8);
    MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_ICONINFORMATION | MB_OK);
    return true;
}

}  // namespace launcher_ui::platform
