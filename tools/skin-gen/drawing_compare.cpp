#include "drawing_compare.hpp"

#include <cstdlib>

namespace skin_gen {

std::optional<std::string> drawing_difference(const QImage& drawn, const QImage& committed) {
    const auto size_text = [](const QImage& image) {
        return std::to_string(image.width()) + "x" + std::to_string(image.height());
    };
    if (drawn.size() != committed.size()) return size_text(drawn) + " against " + size_text(committed);
    const QImage a = drawn.convertToFormat(QImage::Format_RGBA8888);
    const QImage b = committed.convertToFormat(QImage::Format_RGBA8888);
    int worst = 0, worst_x = 0, worst_y = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* row_a = a.constScanLine(y);
        const uchar* row_b = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i) {
            const int step = std::abs(row_a[i] - row_b[i]);
            if (step > worst) {
                worst = step;
                worst_x = i / 4;
                worst_y = y;
            }
        }
    }
    if (worst <= kDrawingTolerance) return std::nullopt;
    return "a channel differs by " + std::to_string(worst) + " at pixel (" + std::to_string(worst_x) + ", " +
           std::to_string(worst_y) + "); rounding is at most " + std::to_string(kDrawingTolerance);
}

}  // namespace skin_gen
