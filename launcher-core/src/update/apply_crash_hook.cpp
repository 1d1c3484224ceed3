#include "update/apply_crash_hook.hpp"

#include <fmt/format.h>

namespace launcher_core {

std::string CrashPoint::display_text() const {
    struct Visitor {
        std::string operator()(const BeforeOp& p) const { return fmt::format("BeforeOp({}:{})", p.index, p.rel_path); }
        std::string operator()(const BeforeJunctions&) const { return "BeforeJunctions"; }
        std::string operator()(const BeforeCommitMarker&) const { return "BeforeCommitMarker"; }
        std::string operator()(const AfterCommitMarker&) const { return "AfterCommitMarker"; }
        std::string operator()(const AfterActiveState&) const { return "AfterActiveState"; }
        std::string operator()(const AfterTrustState&) const { return "AfterTrustState"; }
        std::string operator()(const BeforeRollbackOp& p) const {
            return fmt::format("BeforeRollbackOp({}:{})", p.index, p.rel_path);
        }
    };
    return std::visit(Visitor{}, value);
}

Result<HookVerdict> ask_crash_hook(const CrashHook& hook, const CrashPoint& point) {
    if (!hook) return HookVerdict::Proceed;
    auto answer = hook(point);
    if (!answer) return fail(std::move(answer.error()));
    return *answer ? HookVerdict::Stop : HookVerdict::Proceed;
}

CoreError interrupted_at(const CrashPoint& point) { return CoreError::ApplyInterrupted{point.display_text()}; }

}  // namespace launcher_core
