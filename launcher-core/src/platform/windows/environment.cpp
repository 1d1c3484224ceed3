#include "platform/environment.hpp"

#include "platform/windows/win32.hpp"

namespace launcher_core::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    // The wide environment is the real one; its value comes back as UTF-8.
    const std::wstring key = win32::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return win32::narrow(value);
        }
        value.resize(length);
    }
}

}  // namespace launcher_core::platform
