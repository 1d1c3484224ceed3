/*
 * Starts a detached POSIX thread with a requested stack size that runs a `std::function`. The
 * function is moved to the heap, and its pointer passes through pthread_create to `run_body`.
 * `run_body` takes ownership and deletes the function after running it. The attributes object is
 * destroyed by a guard on every return path.
 */
#include "platform/thread.hpp"
#include "platform/posix/descriptor.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace launcher_core::platform {
namespace {

void* run_body(void* raw) {
    // Taking ownership here frees the heap copy once the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

// pthread_attr_setstacksize refuses sizes below the minimum or not a multiple of the page size
// on some systems.
std::size_t acceptable_stack_size(std::size_t wanted) {
    const long page = sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf reports no page size.
    const std::size_t page_size = page > 0 ? static_cast<std::size_t>(page) : 4096;
    const std::size_t size = std::max<std::size_t>(wanted, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: a wish of 1,000,000 bytes with 4096-byte pages becomes 245 pages,
    // or 1,003,520 bytes.
    return (size + page_size - 1) / page_size * page_size;
}

}  // namespace

std::error_code start_detached_thread(std::size_t stack_size, std::function<void()> body) {
    pthread_attr_t attributes;
    // The pthread calls return an error number rather than setting errno, so `rc` itself is
    // converted.
    if (int rc = pthread_attr_init(&attributes)) return posix::errno_code(rc);
    struct AttributesGuard {
        pthread_attr_t* attributes;
        ~AttributesGuard() { pthread_attr_destroy(attributes); }
    } guard{&attributes};
    if (int rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED)) return posix::errno_code(rc);
    if (int rc = pthread_attr_setstacksize(&attributes, acceptable_stack_size(stack_size))) {
        return posix::errno_code(rc);
    }
    // The body goes on the heap because the thread may run after this function has returned.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_t thread;
    // If creation fails, `owned` still holds the body and frees it on return.
    if (int rc = pthread_create(&thread, &attributes, run_body, owned.get())) return posix::errno_code(rc);
    owned.release();  // the thread owns it now
    return {};
}

}  // namespace launcher_core::platform
