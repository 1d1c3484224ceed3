/*
 * Turns the compiled-in span table into device-pixel rectangles at a given scale, then packs those
 * rectangles into region-data bytes. window_shape_rects reads the table row by row and scales each
 * span. region_data writes a header, whose bounding box comes from bounding_box, followed by every
 * rectangle. All of it is byte and arithmetic work with no window or shared state.
 */
#include "skin/window_shape.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace launcher_ui {
namespace {

// Low byte first: the bytes 0x34, 0x12 give 0x1234. The caller checks that `at + 1` is in range
// before calling.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Appends the two's-complement bits lowest byte first, so -1 appends four 0xFF bytes.
void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

}  // namespace

std::int32_t saturate_to_i32(double value) {
    // NaN is checked first because every comparison with NaN is false, so it would otherwise fall
    // through to the cast.
    if (std::isnan(value)) return 0;
    // Both ends of the int32 range are exact as doubles, so for example 3e9 clamps to 2147483647
    // rather than reaching an out-of-range cast.
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

std::vector<ShapeRect> window_shape_rects(std::span<const std::uint8_t> table, float scale) {
    std::vector<ShapeRect> rects;
    const double s = scale;
    // Skips the four bytes of width and height.
    std::size_t at = 4;  // width and height are not used: the outline is always 768 rows
    for (int y = 0; y < kShapeRows; ++y) {
        // A row whose span count is cut off ends the read, so later rows add nothing.
        if (at + 2 > table.size()) break;
        const std::uint16_t count = read_u16(table, at);
        at += 2;
        // std::round rounds halves away from zero.
        const std::int32_t top = saturate_to_i32(std::round(y * s));
        // Row edges are shared: at scale 1.25, row 0 is 0..round(1.25)=1 and row 1 is
        // 1..round(2.5)=3, so scaled rows never leave a gap.
        const std::int32_t bottom = saturate_to_i32(std::round((y + 1) * s));
        for (std::uint16_t i = 0; i < count; ++i) {
            // A span pair cut short returns the rectangles read so far.
            if (at + 4 > table.size()) return rects;
            const std::uint16_t x_start = read_u16(table, at);
            const std::uint16_t x_end = read_u16(table, at + 2);
            at += 4;
            // At scale 0.5, row 1 has top round(0.5)=1 and bottom round(1.0)=1, so it is skipped.
            // Its spans were already consumed, which keeps the next row's count aligned.
            if (bottom > top) {
                // Edges widen outward: span 3..7 at scale 1.5 becomes floor(4.5)=4 to
                // ceil(10.5)=11, so a partly covered pixel is kept.
                rects.push_back({saturate_to_i32(std::floor(x_start * s)), top,
                                 saturate_to_i32(std::ceil(x_end * s)), bottom});
            }
        }
    }
    return rects;
}

ShapeRect bounding_box(std::span<const ShapeRect> rects) {
    if (rects.empty()) return {0, 0, 0, 0};
    // Seeding from the first rectangle avoids any sentinel value for min and max.
    ShapeRect box = rects.front();
    for (const auto& r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

std::vector<std::uint8_t> region_data(std::span<const ShapeRect> rects) {
    std::vector<std::uint8_t> out;
    // Empty input gives no bytes at all, not a header with a count of zero.
    if (rects.empty()) return out;
    const auto count = static_cast<std::uint32_t>(rects.size());
    // Exactly 32 header bytes plus 16 per rectangle, so the appends never reallocate.
    out.reserve(32 + 16 * rects.size());
    put_i32(out, 32);                                 // header size
    put_i32(out, 1);                                  // rectangles
    put_i32(out, static_cast<std::int32_t>(count));
    put_i32(out, static_cast<std::int32_t>(16 * count));  // byte size of the rectangles
    const ShapeRect box = bounding_box(rects);
    // The bounding box fills the last 16 of the 32 header bytes.
    for (std::int32_t v : {box.left, box.top, box.right, box.bottom}) put_i32(out, v);
    for (const auto& r : rects) {
        for (std::int32_t v : {r.left, r.top, r.right, r.bottom}) put_i32(out, v);
    }
    return out;
}

}  // namespace launcher_ui
