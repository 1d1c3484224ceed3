// The points at which an apply transaction and its rollback offer to stop, and the hook that
// answers them. The launcher passes no hook; tests pass one to stop the transaction exactly
// where a crash could, or to make a step fail there.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace launcher_core {

// One point of the apply or the rollback, in the fixed order of its variants.
struct CrashPoint {
    struct BeforeOp { std::uint64_t index; std::string rel_path; };
    struct BeforeJunctions {};
    struct BeforeCommitMarker {};
    struct AfterCommitMarker {};
    struct AfterActiveState {};
    struct AfterTrustState {};
    struct BeforeRollbackOp { std::uint64_t index; std::string rel_path; };

    using Value = std::variant<BeforeOp, BeforeJunctions, BeforeCommitMarker, AfterCommitMarker,
                               AfterActiveState, AfterTrustState, BeforeRollbackOp>;
    Value value;

    template <typename V>
        requires std::is_constructible_v<Value, V&&>
    CrashPoint(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

    template <typename V>
    bool is() const { return std::holds_alternative<V>(value); }
    template <typename V>
    const V* get_if() const { return std::get_if<V>(&value); }

    // "BeforeOp(3:client/a.pak)", "BeforeJunctions", …: the text an interruption carries.
    std::string display_text() const;
};

// Asked at every point: false goes on, true stops at once as a crash there would (nothing
// more is changed, nothing is undone), an error is a failure of the step at that point.
// An empty function is no hook.
using CrashHook = std::function<Result<bool>(const CrashPoint&)>;

enum class HookVerdict { Proceed, Stop };

// The hook's answer at `point`: Proceed without a hook; the hook's error unchanged.
Result<HookVerdict> ask_crash_hook(const CrashHook& hook, const CrashPoint& point);

// The error an operation returns when the hook stopped it at `point`.
CoreError interrupted_at(const CrashPoint& point);

}  // namespace launcher_core
