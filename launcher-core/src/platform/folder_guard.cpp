// What the folder guard does the same way on every system: which held root, if any, a path falls
// under, however it is spelled, and the test seam in front of every guarded call.
#include "platform/folder_guard.hpp"

#include "platform/back_end.hpp"
#include "platform/file_identity.hpp"
#include "platform/test_hooks.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace launcher_core::platform {

struct FolderGuard::Root {
    std::filesystem::path root;  // absolute, lexically normal, without a trailing separator
    FileIdentity identity;       // of the folder the root names
    // The root's final form (every link followed, lexically normal) with its volume named by drive
    // letter and by GUID name, each where the volume has one: a volume mounted only in a folder,
    // or given no letter at all, has no DOS form; a network share has no GUID form.
    std::optional<std::filesystem::path> final_dos;
    std::optional<std::filesystem::path> final_guid;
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

class VolumeErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "launcher volume"; }
    std::string message(int) const override {
        return "the drive cannot hold the directory junctions the game needs: install it on an NTFS drive "
               "(FAT32 and exFAT drives have none)";
    }
};

thread_local bool t_in_hook = false;

// `path` absolute and lexically normal, without a trailing separator.
std::expected<std::filesystem::path, std::error_code> normal_form(const std::filesystem::path& given) {
    std::filesystem::path absolute = without_verbatim_prefix(given);
    if (!absolute.is_absolute()) {
        std::error_code error;
        absolute = std::filesystem::absolute(absolute, error);
        if (error) return std::unexpected(error);
    }
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return absolute;
}

// The part of `path` below `root`, compared component by component with `same`; none when
// `path` is not below it (the root itself is not below it either).
template <typename Same>
std::optional<std::filesystem::path> below(const std::filesystem::path& root, const std::filesystem::path& path,
                                           Same same) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || !same(*p, *r)) return std::nullopt;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) {
        if (!p->empty()) rest /= *p;
    }
    if (rest.empty()) return std::nullopt;
    return rest;
}

bool same_spelling(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

// Whether the final form `path` is the final form `root` or lies below it.
bool at_or_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    return path == root || below(root, path, same_component_name).has_value();
}

// The final form of one path in each way its volume is named, each read once, when first asked.
class FinalForms {
public:
    explicit FinalForms(const std::filesystem::path& path) : path_(path) {}

    const std::optional<std::filesystem::path>& in(VolumeName volume) {
        auto& slot = volume == VolumeName::Dos ? dos_ : guid_;
        if (!slot) {
            auto final = final_path(path_, volume);
            slot.emplace(final ? std::optional(final->lexically_normal()) : std::nullopt);
        }
        return *slot;
    }

private:
    const std::filesystem::path& path_;
    std::optional<std::optional<std::filesystem::path>> dos_;
    std::optional<std::optional<std::filesystem::path>> guid_;
};

// Whether an identity lookup that failed so shows that no path through that name goes deeper.
bool nothing_deeper(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

void call_hook(const std::filesystem::path& path) {
    if (t_in_hook) return;
    GuardedCallHook hook = guarded_call_hook_slot().get();
    if (!hook) return;
    t_in_hook = true;
    hook(path);
    t_in_hook = false;
}

}  // namespace

// The held roots of the process. Every file call asks it; while no guard is held (the whole
// life of a process that never runs an update) the count lets it answer without a lock.
class HeldRoots {
public:
    using Root = FolderGuard::Root;

    static HeldRoots& instance() {
        static HeldRoots roots;
        return roots;
    }

    void add(const std::shared_ptr<Root>& root) {
        std::lock_guard lock(mutex_);
        std::erase_if(roots_, [](const auto& weak) { return weak.expired(); });
        roots_.push_back(root);
        count_.fetch_add(1, std::memory_order_acq_rel);
    }

    void remove(const std::shared_ptr<Root>& root) {
        std::lock_guard lock(mutex_);
        std::erase_if(roots_, [&](const auto& weak) { return weak.expired() || weak.lock() == root; });
        count_.fetch_sub(1, std::memory_order_acq_rel);
    }

    std::expected<std::optional<GuardedPath>, std::error_code> find(const std::filesystem::path& path) {
        if (count_.load(std::memory_order_acquire) == 0) return std::nullopt;
        auto normal = normal_form(path);
        if (!normal) return std::unexpected(normal.error());
        std::vector<std::shared_ptr<Root>> held;
        {
            std::lock_guard lock(mutex_);
            for (const auto& weak : roots_) {
                auto root = weak.lock();
                if (!root) continue;
                // The usual case: the path is formed from the root's own spelling.
                if (auto rel = below(root->root, *normal, same_spelling)) {
                    return GuardedPath{root->native, std::move(*rel)};
                }
                held.push_back(std::move(root));
            }
        }
        return spelled_otherwise(*normal, held);
    }

private:
    // A path that does not start with a held root's spelling may still lead below it: through
    // another letter case, a "\\?\" prefix, a short name or a link above the root. The first of
    // its folders that is a held root (by identity) takes the rest of the path below that root,
    // where no link is followed. A path that leads below a held root some other way (through a
    // link into one of its folders) is refused rather than followed. The walk fails closed: it
    // ends early only where nothing deeper can exist (a name not found, or one that is no
    // folder); any other failure to read an identity, and a final form that cannot be read,
    // refuse the path, since what could not be read may lead below a root.
    static std::expected<std::optional<GuardedPath>, std::error_code> spelled_otherwise(
        const std::filesystem::path& normal, const std::vector<std::shared_ptr<Root>>& held) {
        if (held.empty()) return std::nullopt;
        std::vector<std::filesystem::path> parts;
        for (const auto& part : normal.relative_path()) {
            if (!part.empty()) parts.push_back(part);
        }
        std::filesystem::path prefix = normal.root_path();
        std::filesystem::path last_existing;
        for (std::size_t depth = 0; depth <= parts.size(); ++depth) {
            if (depth > 0) prefix /= parts[depth - 1];
            const auto identity = file_identity(prefix);
            if (!identity) {
                if (nothing_deeper(identity.error())) break;
                return std::unexpected(folder_link_error());
            }
            last_existing = prefix;
            for (const auto& root : held) {
                if (root->identity != *identity) continue;
                if (depth == parts.size()) return std::nullopt;  // the root itself
                std::filesystem::path rel;
                for (std::size_t i = depth; i < parts.size(); ++i) rel /= parts[i];
                return GuardedPath{root->native, std::move(rel)};
            }
        }
        if (last_existing.empty()) return std::nullopt;
        FinalForms final(last_existing);
        for (const auto& root : held) {
            // A path whose final form cannot be compared with the root's may lead below it.
            if (leads_into(*root, final).value_or(true)) return std::unexpected(folder_link_error());
        }
        return std::nullopt;
    }

    // Whether the final form of a path is the held root's or lies below it, both sides naming
    // their volume the same way: by drive letter where both have one, else by the volume's GUID
    // name. None when they have no form in common.
    static std::optional<bool> leads_into(const Root& root, FinalForms& final) {
        if (root.final_dos && final.in(VolumeName::Dos)) {
            return at_or_below(*root.final_dos, *final.in(VolumeName::Dos));
        }
        if (root.final_guid && final.in(VolumeName::Guid)) {
            return at_or_below(*root.final_guid, *final.in(VolumeName::Guid));
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<Root>> roots_;
    std::atomic<std::size_t> count_{0};
};

std::error_code folder_link_error() { return {1, guard_category()}; }

bool is_folder_link_error(const std::error_code& error) { return error.category() == guard_category(); }

std::error_code no_junctions_error() {
    static const VolumeErrorCategory category;
    return {1, category};
}

HookSlot<std::optional<bool>>& junction_support_slot() {
    static HookSlot<std::optional<bool>> slot;
    return slot;
}

HookSlot<GuardedCallHook>& guarded_call_hook_slot() {
    static HookSlot<GuardedCallHook> slot;
    return slot;
}

std::expected<std::optional<GuardedPath>, std::error_code> guarded_path(const std::filesystem::path& path) {
    auto found = HeldRoots::instance().find(path);
    if (found && *found) call_hook(path);
    return found;
}

std::expected<FolderGuard, std::error_code> FolderGuard::hold(const std::filesystem::path& root) {
    auto state = std::make_shared<Root>();
    auto normal = normal_form(root);
    if (!normal) return std::unexpected(normal.error());
    state->root = std::move(*normal);
    auto identity = file_identity(state->root);
    if (!identity) return std::unexpected(identity.error());
    state->identity = *identity;
    auto final_dos = final_path(state->root, VolumeName::Dos);
    auto final_guid = final_path(state->root, VolumeName::Guid);
    if (!final_dos && !final_guid) return std::unexpected(final_dos.error());
    if (final_dos) state->final_dos = final_dos->lexically_normal();
    if (final_guid) state->final_guid = final_guid->lexically_normal();
    auto native = open_native_guard(state->root);
    if (!native) return std::unexpected(native.error());
    state->native = std::move(*native);
    HeldRoots::instance().add(state);
    return FolderGuard(std::move(state));
}

std::expected<bool, std::error_code> FolderGuard::volume_holds_junctions() const {
    if (const auto answer = junction_support_slot().get()) return *answer;
    return native_guard_holds_junctions(*root_->native);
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
    if (root_) HeldRoots::instance().remove(root_);
}

}  // namespace launcher_core::platform
