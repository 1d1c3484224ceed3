#include "platform/thread.hpp"

#include "platform/windows/win32.hpp"

#include <memory>

namespace launcher_core::platform {
namespace {

DWORD WINAPI run_body(void* argument) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

}  // namespace

std::error_code start_detached_thread(std::size_t stack_size, std::function<void()> body) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // The size is what the thread reserves; the system rounds it up to its granularity.
    HANDLE thread = ::CreateThread(nullptr, stack_size, run_body, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return win32::last_error();
    owned.release();
    ::CloseHandle(thread);
    return {};
}

}  // namespace launcher_core::platform
