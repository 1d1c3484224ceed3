/*
 * Zeroes memory with libsodium and frees secret blocks, showing each wiped block to an optional
 * process-wide hook before it is freed.
 */
#include "secret.hpp"

#include "platform/test_hooks.hpp"

#include <sodium.h>

#include <atomic>
#include <utility>

namespace launcher_core {

namespace {

std::atomic<FreedBlockHook> g_freed_block_hook{nullptr};

}  // namespace

void wipe_memory(void* block, std::size_t size) noexcept {
    // A zero size skips the call entirely.
    if (size != 0) sodium_memzero(block, size);
}

void wipe_string(std::string& text) noexcept {
    // Growing to the capacity never reallocates, so this reaches every byte the string holds.
    text.resize(text.capacity());
    wipe_memory(text.data(), text.size());
    text.clear();
}

// Hooks nest: each scope keeps the hook it replaced and restores it when it ends.
ScopedFreedBlockHook::ScopedFreedBlockHook(FreedBlockHook hook) : previous_(g_freed_block_hook.exchange(hook)) {}

ScopedFreedBlockHook::~ScopedFreedBlockHook() { g_freed_block_hook.store(previous_); }

namespace secret_detail {

void release_block(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    wipe_memory(block, size);
    // The hook sees the block after the wipe and before the free, while its bytes are zeros and
    // still allocated.
    if (const FreedBlockHook hook = g_freed_block_hook.load()) hook(block, size);
    ::operator delete(block);
}

}  // namespace secret_detail

}  // namespace launcher_core
