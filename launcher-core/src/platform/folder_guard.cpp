// What the folder guard does the same way on every system: which guard, if any, a path falls
// under, and the test seam in front of every guarded call.
#include "platform/folder_guard.hpp"

#include "platform/back_end.hpp"
#include "platform/test_hooks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core::platform {

struct FolderGuard::Root {
    std::filesystem::path root;  // lexically normal, without a trailing separator
    std::vector<std::filesystem::path> folders;
    std::shared_ptr<NativeGuard> native;
};

namespace {

class GuardErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "launcher folder"; }
    std::string message(int) const override { return "a link or junction stands on the way"; }
};

const GuardErrorCategory& guard_category() {
    static const GuardErrorCategory category;
    return category;
}

std::mutex g_guards_mutex;
std::vector<std::weak_ptr<FolderGuard::Root>> g_guards;
// Lets every call skip the lookup while no guard is held, which is the whole life of a process
// that never runs an update.
std::atomic<std::size_t> g_guard_count{0};

std::mutex g_hook_mutex;
GuardedCallHook g_hook;
thread_local bool t_in_hook = false;

std::filesystem::path without_trailing_separator(std::filesystem::path path) {
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// The part of `path` below `root`, when `path` lies below it; empty otherwise.
std::filesystem::path below(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *p != *r) return {};
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) {
        if (!p->empty()) rest /= *p;
    }
    return rest;
}

void call_hook(const std::filesystem::path& path) {
    if (t_in_hook) return;
    GuardedCallHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (!hook) return;
    t_in_hook = true;
    hook(path);
    t_in_hook = false;
}

}  // namespace

std::error_code folder_link_error() { return {1, guard_category()}; }

bool is_folder_link_error(const std::error_code& error) { return error.category() == guard_category(); }

std::optional<GuardedPath> guarded_path(const std::filesystem::path& path) {
    if (g_guard_count.load(std::memory_order_acquire) == 0) return std::nullopt;
    const auto normal = path.lexically_normal();
    std::shared_ptr<NativeGuard> native;
    std::filesystem::path rel;
    {
        std::lock_guard lock(g_guards_mutex);
        for (const auto& weak : g_guards) {
            const auto guard = weak.lock();
            if (!guard) continue;
            auto rest = below(guard->root, normal);
            if (rest.empty() || rest.begin()->native() == std::filesystem::path("..").native()) continue;
            const auto first = *rest.begin();
            if (std::find(guard->folders.begin(), guard->folders.end(), first) == guard->folders.end()) continue;
            native = guard->native;
            rel = std::move(rest);
            break;
        }
    }
    if (!native) return std::nullopt;
    call_hook(path);
    return GuardedPath{std::move(native), std::move(rel)};
}

std::expected<FolderGuard, std::error_code> FolderGuard::hold(const std::filesystem::path& root,
                                                              std::span<const std::string_view> folders) {
    auto state = std::make_shared<Root>();
    state->root = without_trailing_separator(root);
    for (const auto folder : folders) state->folders.emplace_back(folder);
    auto native = open_native_guard(state->root, state->folders);
    if (!native) return std::unexpected(native.error());
    state->native = std::move(*native);
    {
        std::lock_guard lock(g_guards_mutex);
        std::erase_if(g_guards, [](const auto& weak) { return weak.expired(); });
        g_guards.push_back(state);
    }
    g_guard_count.fetch_add(1, std::memory_order_acq_rel);
    return FolderGuard(std::move(state));
}

FolderGuard::FolderGuard(FolderGuard&& other) noexcept : root_(std::move(other.root_)) {}

FolderGuard& FolderGuard::operator=(FolderGuard&& other) noexcept {
    if (this != &other) {
        FolderGuard dropped(std::move(*this));
        root_ = std::move(other.root_);
    }
    return *this;
}

FolderGuard::~FolderGuard() {
    if (!root_) return;
    {
        std::lock_guard lock(g_guards_mutex);
        std::erase_if(g_guards, [&](const auto& weak) { return weak.expired() || weak.lock() == root_; });
    }
    g_guard_count.fetch_sub(1, std::memory_order_acq_rel);
}

ScopedGuardedCallHook::ScopedGuardedCallHook(GuardedCallHook hook) {
    std::lock_guard lock(g_hook_mutex);
    previous_ = std::exchange(g_hook, std::move(hook));
}

ScopedGuardedCallHook::~ScopedGuardedCallHook() {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(previous_);
}

}  // namespace launcher_core::platform
