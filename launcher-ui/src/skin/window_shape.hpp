// The window outline: the compiled-in span table and the rectangles it gives at a scale.
//
// The table is little-endian: width and height (u16 each, ignored by the reader), then 768 row
// records, each a u16 span count followed by that many (x_start, x_end) u16 pairs. Turning it
// into rectangles and into the Windows region-data bytes is pure, so both are tested without a
// window; applying the result to a window is the Qt layer's job.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace launcher_ui {

inline constexpr int kShapeRows = 768;

// One rectangle of the region in device pixels; right and bottom are exclusive.
struct ShapeRect {
    std::int32_t left, top, right, bottom;
    bool operator==(const ShapeRect&) const = default;
};

// A double converted to a 32-bit signed integer the way the region needs it: saturated at
// the ends of the range, NaN as 0. The value is expected to be rounded already.
std::int32_t saturate_to_i32(double value);

// The rectangles of the table at `scale` (device pixels per design pixel), row by row and span
// by span. Rows are rounded to the nearest integer (halves away from zero), span edges widened
// (floor left, ceil right); rows whose scaled height is zero add nothing. A table cut short
// yields the rectangles read before the cut.
std::vector<ShapeRect> window_shape_rects(std::span<const std::uint8_t> table, float scale);

// The Windows region-data layout of `rects`: a 32-byte header (size 32, type 1, count, byte
// size 16·count, bounding box) and then each rectangle as four 32-bit integers. Empty input
// gives an empty result (the caller then leaves the window alone).
std::vector<std::uint8_t> region_data(std::span<const ShapeRect> rects);

// The bounding box of `rects` ({0,0,0,0} when empty).
ShapeRect bounding_box(std::span<const ShapeRect> rects);

}  // namespace launcher_ui
