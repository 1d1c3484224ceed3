/*
 * Supplies a WindowSystem with no windows: enumerating never calls the visitor, and raising a
 * window does nothing.
 */
#include "platform/window_system.hpp"

namespace launcher_ui::platform {

namespace {
class NoWindows final : public WindowSystem {
public:
    void enumerate_windows(const std::function<bool(const TopLevelWindow&)>&) override {}
    void restore_and_raise(WindowHandle) override {}
};
}  // namespace

std::unique_ptr<WindowSystem> no_window_system() { return std::make_unique<NoWindows>(); }

}  // namespace launcher_ui::platform
