// The Win32 window services on real windows of this process: the window list and the search by
// title, the region made from the region data, the icon from resource 1, and the minimise box a
// window without a caption gets for the taskbar.
#include "app/utf16.hpp"
#include "app/window_search.hpp"
#include "platform/native_window.hpp"
#include "platform/window_system.hpp"
#include "skin/window_shape.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace launcher_ui {
namespace {

struct WindowClose {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using Window = std::unique_ptr<std::remove_pointer_t<HWND>, WindowClose>;

const wchar_t* window_class() {
    static const wchar_t* name = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZokaNativeWindowTest";
        RegisterClassW(&wc);
        return wc.lpszClassName;
    }();
    return name;
}

Window make_window(std::string_view title, DWORD style = WS_OVERLAPPEDWINDOW) {
    const auto wide16 = utf16_from_utf8(title).value();
    const std::wstring wide(wide16.begin(), wide16.end());
    return Window(CreateWindowExW(0, window_class(), wide.c_str(), style, 10, 10, 200, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr));
}

platform::NativeWindow native(const Window& window) { return reinterpret_cast<platform::NativeWindow>(window.get()); }

TEST(Win32WindowList, ListsThisProcessWindowWithItsOwnerAndTitle) {
    const Window window = make_window(kLauncherWindowTitle);
    ASSERT_TRUE(window);
    auto desktop = platform::open_window_system();
    std::optional<platform::TopLevelWindow> seen;
    desktop->enumerate_windows([&](const platform::TopLevelWindow& w) {
        if (w.handle != reinterpret_cast<platform::WindowHandle>(window.get())) return true;
        seen = w;
        return false;
    });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->process_id, GetCurrentProcessId());
    EXPECT_EQ(seen->title, utf16_from_utf8(kLauncherWindowTitle).value());
}

TEST(Win32WindowList, TheSearchFindsAndRestoresOnlyTheExactTitle) {
    const Window near_miss = make_window(std::string(kLauncherWindowTitle) + " ");
    const Window window = make_window(kLauncherWindowTitle);
    ASSERT_TRUE(window && near_miss);
    ShowWindow(window.get(), SW_SHOWMINIMIZED);
    ASSERT_TRUE(IsIconic(window.get()));

    // Only this process has the window: another launcher would find nothing.
    EXPECT_FALSE(focus_existing_launcher_window(false));
    EXPECT_TRUE(focus_existing_launcher_window(true));
    EXPECT_FALSE(IsIconic(window.get()));
}

TEST(Win32Region, TheRegionDataBecomesTheWindowsOutline) {
    ASSERT_TRUE(platform::applies_window_regions());
    const Window window = make_window("region");
    ASSERT_TRUE(window);
    const std::vector<ShapeRect> rects{{0, 0, 100, 50}, {0, 50, 200, 100}};
    const auto data = region_data(rects);
    ASSERT_EQ(platform::set_window_region(native(window), data), platform::RegionOutcome::Applied);

    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    ASSERT_EQ(GetWindowRgn(window.get(), copy), COMPLEXREGION);
    RECT box;
    GetRgnBox(copy, &box);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 200);
    EXPECT_EQ(box.bottom, 100);
    EXPECT_TRUE(PtInRegion(copy, 50, 10));
    EXPECT_FALSE(PtInRegion(copy, 150, 10));
    EXPECT_TRUE(PtInRegion(copy, 150, 60));
    DeleteObject(copy);
}

TEST(Win32Region, DataTheSystemRejectsAndAWindowThatIsGoneAreReported) {
    const std::vector<ShapeRect> rects{{0, 0, 10, 10}};
    auto data = region_data(rects);
    Window window = make_window("region");
    ASSERT_TRUE(window);
    // Cut short: the header promises more than follows.
    EXPECT_EQ(platform::set_window_region(native(window), std::span(data).first(20)),
              platform::RegionOutcome::CreateFailed);
    const auto gone = native(window);
    window.reset();
    EXPECT_EQ(platform::set_window_region(gone, data), platform::RegionOutcome::ApplyFailed);
}

TEST(Win32Icon, BothSizesOfResourceOneReachTheWindow) {
    const Window window = make_window("icon");
    ASSERT_TRUE(window);
    EXPECT_TRUE(platform::set_window_icon(native(window)).empty());
    EXPECT_NE(SendMessageW(window.get(), WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(window.get(), WM_GETICON, ICON_SMALL, 0), 0);
}

TEST(Win32Taskbar, AWindowWithoutCaptionGetsAMinimiseBox) {
    const Window window = make_window("popup", WS_POPUP);
    ASSERT_TRUE(window);
    ASSERT_EQ(GetWindowLongPtrW(window.get(), GWL_STYLE) & WS_MINIMIZEBOX, 0);
    platform::allow_minimize_from_taskbar(native(window));
    EXPECT_NE(GetWindowLongPtrW(window.get(), GWL_STYLE) & WS_MINIMIZEBOX, 0);
    EXPECT_NE(GetWindowLongPtrW(window.get(), GWL_STYLE) & WS_POPUP, 0);
}

}  // namespace
}  // namespace launcher_ui
