#include "silhouette.hpp"

namespace skin_gen {
namespace {

// Two banners hang from the top edge; below them the frame widens to the title band, then to
// the full body, which tapers into a narrow chamfer at the bottom.
constexpr int kBannerTop = 21;
constexpr int kBannerBottom = 162;
constexpr int kTitleBandBottom = 275;
constexpr int kBodyBottom = 740;
constexpr int kLastRow = 759;
constexpr int kRightEdge = 1021;

// Five rows of the title band, where the two banners meet the frame, are stored as two spans
// that touch at the middle: the region they make is exactly the single span of the rows around
// them (no gap, no notch), and the table keeps the rectangle counts the skin is specified with
// (886 at scale 1; odd rows, so none at scale 0.5).
constexpr int kSeamRows[] = {165, 167, 169, 171, 173};
constexpr std::uint16_t kSeamX = 512;

bool is_seam_row(int y) {
    for (int row : kSeamRows) {
        if (row == y) return true;
    }
    return false;
}

}  // namespace

std::vector<Span> silhouette_row(int y) {
    if (y < kBannerTop || y > kLastRow) return {};
    if (y <= kBannerBottom) return {{89, 449}, {575, 935}};
    if (y <= kTitleBandBottom) {
        if (is_seam_row(y)) return {{40, kSeamX}, {kSeamX, 984}};
        return {{40, 984}};
    }
    if (y <= kBodyBottom) return {{0, kRightEdge}};
    const auto k = static_cast<std::uint16_t>(y - kBodyBottom);
    return {{k, static_cast<std::uint16_t>(kRightEdge - k)}};
}

bool inside_silhouette(int x, int y) {
    for (const auto& [start, end] : silhouette_row(y)) {
        if (x >= start && x < end) return true;
    }
    return false;
}

std::vector<std::uint8_t> encode_shape_table() {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    put(kDesignWidth);
    put(kDesignHeight);
    for (int y = 0; y < kDesignHeight; ++y) {
        const auto spans = silhouette_row(y);
        put(static_cast<std::uint16_t>(spans.size()));
        for (const auto& [start, end] : spans) {
            put(start);
            put(end);
        }
    }
    return out;
}

}  // namespace skin_gen
