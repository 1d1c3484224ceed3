/*
 * Turns the skin's shape table into rectangles and applies them to a widget, either as a native
 * region through the platform layer or as a Qt mask. Both paths record the region bytes in one
 * process-wide buffer, which last_window_region_data returns. The two-argument overload uses the
 * skin's own table.
 */
#include "qt/window_shape_qt.hpp"

#include "log.hpp"
#include "platform/native_window.hpp"
#include "qt/skin_images.hpp"
#include "skin/window_shape.hpp"

#include <QRegion>

#include <cmath>

namespace launcher_ui {
namespace {

constexpr launcher_core::LogTarget kSkinLog{"launcher_ui::skin"};

// One buffer for the process, created on first use and shared by every call.
std::vector<std::uint8_t>& last_region() {
    static std::vector<std::uint8_t> data;
    return data;
}

}  // namespace

void apply_window_shape(QWidget* window, float shape_scale, std::span<const std::uint8_t> table) {
    if (window == nullptr) return;
    const auto rects = window_shape_rects(table, shape_scale);
    if (rects.empty()) return;
    if (platform::applies_window_regions()) {
        // The system's own region, in device pixels as the rectangles are. A failure leaves the
        // window as it was; the scale is not retried until it changes.
        auto data = region_data(rects);
        // Only Applied replaces the stored bytes; any other outcome keeps those of the last
        // success.
        switch (platform::set_window_region(window->winId(), data)) {
            case platform::RegionOutcome::Applied:
                last_region() = std::move(data);
                break;
            case platform::RegionOutcome::CreateFailed:
                kSkinLog.warn("window shape: ExtCreateRegion failed");
                break;
            case platform::RegionOutcome::ApplyFailed:
                kSkinLog.warn("window shape: SetWindowRgn failed");
                break;
            case platform::RegionOutcome::NotSupported:
                break;
        }
        return;
    }
    // A ratio that is zero or negative is treated as 1.
    const double ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    QRegion region;
    for (const auto& r : rects) {
        // Rounding outward keeps every device pixel of a rectangle inside the mask: at ratio 1.5,
        // left 3 and right 10 become 2 and 7.
        const int left = static_cast<int>(std::floor(r.left / ratio));
        const int top = static_cast<int>(std::floor(r.top / ratio));
        const int right = static_cast<int>(std::ceil(r.right / ratio));
        const int bottom = static_cast<int>(std::ceil(r.bottom / ratio));
        region += QRect(left, top, right - left, bottom - top);
    }
    window->setMask(region);
    // The recorded bytes come from the device-pixel rectangles, the same data the native path
    // would have recorded.
    last_region() = region_data(rects);
}

void apply_window_shape(QWidget* window, float shape_scale) {
    apply_window_shape(window, shape_scale, window_shape_table());
}

const std::vector<std::uint8_t>& last_window_region_data() { return last_region(); }

}  // namespace launcher_ui
