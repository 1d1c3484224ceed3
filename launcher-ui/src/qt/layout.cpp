/*
 * Geometry helpers for the window's fixed design. `lay_out_axis` works in two passes: it first
 * sums the fixed sizes and the gaps and splits the free room evenly among stretching items. Only
 * when nothing stretches does the leftover go to the start, end, centre or space-between
 * placement.
 */
#include "qt/layout.hpp"

#include <algorithm>

namespace launcher_ui {

QRectF placed_box(double x, double y, double w, double h, double s) { return {x * s, y * s, w * s, h * s}; }

QRectF padded(const QRectF& box, double top, double right, double bottom, double left) {
    const double width = std::max(0.0, box.width() - left - right);
    const double height = std::max(0.0, box.height() - top - bottom);
    return {box.x() + left, box.y() + top, width, height};
}

void lay_out_axis(double start, double length, double gap, Justify justify, std::span<const AxisItem> items,
                  std::span<double> offsets, std::span<double> sizes) {
    const std::size_t n = items.size();
    if (n == 0) return;
    // There are n - 1 gaps. For example, three fixed items of 10 with gap 5 in length 60 give
    // fixed 40 and rest 20, so Centre starts at start + 10 and SpaceBetween spaces them 15 apart.
    double fixed = gap * static_cast<double>(n - 1);
    std::size_t stretching = 0;
    for (const AxisItem& item : items) {
        if (item.stretch) {
            ++stretching;
        } else {
            fixed += item.size;
        }
    }
    // The free room is clamped at 0, so overflowing items run past the end instead of starting
    // before `start`.
    const double free = std::max(0.0, length - fixed);
    const double share = stretching > 0 ? free / static_cast<double>(stretching) : 0.0;
    // Stretching items absorb all free room, so justification has no effect whenever any item
    // stretches.
    const double rest = stretching > 0 ? 0.0 : free;

    double position = start;
    double spacing = gap;
    switch (justify) {
    case Justify::Start: break;
    case Justify::End: position += rest; break;
    case Justify::Centre: position += rest / 2.0; break;
    case Justify::SpaceBetween:
        if (n > 1) spacing += rest / static_cast<double>(n - 1);
        break;
    }
    for (std::size_t i = 0; i < n; ++i) {
        sizes[i] = items[i].stretch ? share : items[i].size;
        offsets[i] = position;
        position += sizes[i] + spacing;
    }
}

QRectF centred_in_row(const QRectF& row, double x, double width, double height) {
    return {x, row.y() + (row.height() - height) / 2.0, width, height};
}

}  // namespace launcher_ui
