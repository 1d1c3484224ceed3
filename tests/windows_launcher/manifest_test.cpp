// The application manifest embedded in zoka-launcher.exe, read back from the built program as
// Windows reads it (RT_MANIFEST resource 1), and its effect on this test program, which embeds
// the same resource script: Windows applies the manifest's DPI mode before the first line runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// zoka-launcher.exe of the same build: this program is tests/windows_launcher/ in that build.
std::wstring launcher_path() {
    std::wstring self(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    self.resize(length);
    const auto folder = self.substr(0, self.find_last_of(L"\\/"));
    return folder + L"\\..\\..\\launcher-ui\\zoka-launcher.exe";
}

template <typename Function>
Function system_function(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::string manifest_of(const std::wstring& exe) {
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return {};
    std::string text;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = LoadResource(module, found)) {
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
        }
    }
    FreeLibrary(module);
    return text;
}

TEST(LauncherManifest, TheExecutableCarriesItAsResourceOne) {
    const std::string manifest = manifest_of(launcher_path());
    ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST 1 in zoka-launcher.exe";
    for (std::string_view part : {
             std::string_view(R"(level="asInvoker")"),
             std::string_view("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),  // Windows 10 and 11
             std::string_view("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"),  // 8.1
             std::string_view("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),  // 8
             std::string_view("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),  // 7
             std::string_view(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
             std::string_view(">PerMonitorV2, PerMonitor</dpiAwareness>"),
             std::string_view(">true/pm</dpiAware>"),
             std::string_view(R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true<)"),
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

TEST(LauncherManifest, ItsDpiModeHoldsBeforeAnyWindowExists) {
    // Looked up at run time: older Windows lack them (the manifest's fallbacks are for those).
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    const auto get_context = system_function<HANDLE(WINAPI*)()>(user32, "GetThreadDpiAwarenessContext");
    const auto awareness = system_function<int(WINAPI*)(HANDLE)>(user32, "GetAwarenessFromDpiAwarenessContext");
    if (get_context == nullptr || awareness == nullptr) GTEST_SKIP() << "this Windows has no DPI awareness contexts";
    constexpr int kPerMonitorAware = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE
    EXPECT_EQ(awareness(get_context()), kPerMonitorAware);
}

}  // namespace
