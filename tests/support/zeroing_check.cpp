/*
 * Counts the blocks handed to a freed-block hook and whether each one was all zeros. The hook
 * takes a plain function pointer, so the counts live in globals that each ZeroingCheck resets when
 * it is constructed. Only one check should be alive at a time.
 */
#include "support/zeroing_check.hpp"

#include "platform/test_hooks.hpp"
#include "secret.hpp"

#include <atomic>
#include <memory>

namespace launcher_test {
namespace {

std::atomic<std::size_t> g_freed{0};
std::atomic<std::size_t> g_dirty{0};
std::atomic<std::size_t> g_largest{0};
std::unique_ptr<launcher_core::ScopedFreedBlockHook> g_hook;

void inspect(const void* block, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool clean = true;
    // Reads every byte, so each freed block costs one full pass.
    for (std::size_t i = 0; i < size; ++i) clean = clean && bytes[i] == 0;
    g_freed.fetch_add(1);
    std::size_t largest = g_largest.load();
    // compare_exchange_weak reloads `largest` on failure, so the loop ends once the stored value
    // is at least `size`.
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
    if (!clean) g_dirty.fetch_add(1);
}

}  // namespace

ZeroingCheck::ZeroingCheck() {
    g_freed = 0;
    g_dirty = 0;
    g_largest = 0;
    g_hook = std::make_unique<launcher_core::ScopedFreedBlockHook>(&inspect);
}

ZeroingCheck::~ZeroingCheck() { g_hook.reset(); }

std::size_t ZeroingCheck::freed_blocks() const { return g_freed.load(); }
std::size_t ZeroingCheck::dirty_blocks() const { return g_dirty.load(); }
std::size_t ZeroingCheck::largest_block() const { return g_largest.load(); }

}  // namespace launcher_test
