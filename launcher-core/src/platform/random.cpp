// What the random source does the same way on every system: the test seam in front of it.
#include "platform/random.hpp"

#include "platform/back_end.hpp"
#include "platform/test_hooks.hpp"

namespace launcher_core::platform {

HookSlot<std::error_code>& random_failure_slot() {
    static HookSlot<std::error_code> slot;
    return slot;
}

std::error_code random_bytes(std::span<std::uint8_t> out) {
    if (auto failure = random_failure_slot().get()) return failure;
    return random_bytes_native(out);
}

}  // namespace launcher_core::platform
