// A text field's display text shaped as one line with QTextLayout: the field's runs (colour,
// composition underline) over it, positions by display offset (UTF-8 bytes of the display
// text) in both directions, and drawing at an origin.
#pragma once

#include "secret.hpp"
#include "text_field/field_paint.hpp"
#include "text_field/shaped_line.hpp"

#include <QFont>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QPainter;
class QPointF;

namespace launcher_ui {

class QtShapedLine final : public ShapedLine {
public:
    // `revision`: the field's revision the display text was taken at (see `shows`).
    QtShapedLine(std::string_view display_text, const std::vector<TextRun>& runs, const QFont& font,
                 std::uint64_t revision = 0);

    // Whether this line is what a field at `revision` would shape in `font`.
    bool shows(std::uint64_t revision, const QFont& font) const { return revision == revision_ && font == font_; }

    float x_for_index(std::size_t display_offset) const override;
    std::size_t closest_index_for_x(float x) const override;
    std::optional<std::size_t> index_for_x(float x) const override;

    float width() const;
    void draw(QPainter& painter, const QPointF& origin) const;

private:
    int position_of(std::size_t display_offset) const;
    std::size_t offset_of(int position) const;

    launcher_core::SecretString display_;
    std::unique_ptr<QTextLayout> layout_;
    QFont font_;
    std::uint64_t revision_;
};

// 0xRRGGBBAA as a colour.
QColor field_colour(std::uint32_t rgba);

}  // namespace launcher_ui
