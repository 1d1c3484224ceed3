// A small layout helper for the fixed design of the main window: boxes placed at design
// rectangles, padding, and rows or columns of items with fixed or stretching sizes, a gap, and
// start, end, centre or space-between placement. Not a general layout engine.
#pragma once

#include <QRectF>

#include <cstddef>
#include <span>

namespace launcher_ui {

// A design rectangle (x, y, w, h in design pixels) in window logical pixels at scale `s`.
QRectF placed_box(double x, double y, double w, double h, double s);

// `box` less the padding on each side (never negative).
QRectF padded(const QRectF& box, double top, double right, double bottom, double left);
inline QRectF padded(const QRectF& box, double all) { return padded(box, all, all, all, all); }

// One item along the main axis: a fixed size, or `stretch` to share what the fixed items and
// the gaps leave (never below 0).
struct AxisItem {
    double size = 0.0;
    bool stretch = false;
};

enum class Justify { Start, End, Centre, SpaceBetween };

// Lays `items` out along an axis that starts at `start` and is `length` long. Writes each
// item's start into `offsets` and its size into `sizes` (both as long as `items`). Items that do
// not fit run past the end (the caller clips).
void lay_out_axis(double start, double length, double gap, Justify justify, std::span<const AxisItem> items,
                  std::span<double> offsets, std::span<double> sizes);

// A rectangle `height` high, centred vertically in `row`, from `x` with `width`.
QRectF centred_in_row(const QRectF& row, double x, double width, double height);

}  // namespace launcher_ui
