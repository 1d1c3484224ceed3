// The outline of the launcher window, defined once: the background's alpha and the
// compiled-in span table are both drawn from it, so the two can never disagree.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace skin_gen {

inline constexpr int kDesignWidth = 1024;
inline constexpr int kDesignHeight = 768;

// Half-open spans [x_start, x_end) of row y that lie inside the window, left to right.
using Span = std::pair<std::uint16_t, std::uint16_t>;
std::vector<Span> silhouette_row(int y);

// Whether the design pixel (x, y) is inside the window.
bool inside_silhouette(int x, int y);

// The span table in its little-endian file form (width, height, then 768 row records).
std::vector<std::uint8_t> encode_shape_table();

}  // namespace skin_gen
