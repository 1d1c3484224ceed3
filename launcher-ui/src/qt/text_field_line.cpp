/*
 * Lays out a field's display text once, in the constructor, as a single unwrapped QTextLayout line
 * and answers caret and hit-test queries against it. Callers speak in UTF-8 byte offsets of the
 * display text and QTextLayout in UTF-16 positions, so position_of and offset_of convert at every
 * boundary. The SecretString copy of the display text is what those conversions measure.
 * field_colour unpacks the packed colours that runs and the field paint use.
 */
#include "qt/text_field_line.hpp"

#include "text_field/offsets.hpp"

#include <QPainter>
#include <QTextOption>

namespace launcher_ui {

// 0xFF000080 gives red 255, green 0, blue 0 and alpha 128.
QColor field_colour(std::uint32_t rgba) {
    return QColor(static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xff),
                  static_cast<int>((rgba >> 8) & 0xff), static_cast<int>(rgba & 0xff));
}

QtShapedLine::QtShapedLine(std::string_view display_text, const std::vector<TextRun>& runs, const QFont& font,
                           std::uint64_t revision)
    : display_(display_text), layout_(std::make_unique<QTextLayout>()), font_(font), revision_(revision) {
    layout_->setFont(font);
    layout_->setText(QString::fromUtf8(display_.data(), static_cast<qsizetype>(display_.size())));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout_->setTextOption(option);

    QList<QTextLayout::FormatRange> formats;
    std::size_t at = 0;
    // Runs are consecutive spans of display bytes, laid end to end from offset 0; a 2-byte "é" run
    // at the start becomes UTF-16 start 0, length 1.
    for (const TextRun& run : runs) {
        QTextLayout::FormatRange range;
        range.start = position_of(at);
        range.length = position_of(at + run.length) - range.start;
        range.format.setForeground(field_colour(run.colour));
        if (run.underline) {
            range.format.setFontUnderline(true);
            range.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            range.format.setUnderlineColor(field_colour(run.colour));
        }
        formats.push_back(range);
        at += run.length;
    }
    layout_->setFormats(formats);

    layout_->beginLayout();
    QTextLine line = layout_->createLine();
    if (line.isValid()) {
        // A width this large keeps any realistic text on one line starting at x 0.
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    layout_->endLayout();
}

int QtShapedLine::position_of(std::size_t display_offset) const {
    return static_cast<int>(text_offsets::utf8_to_utf16(display_.view(), display_offset));
}

// Negative positions clamp to 0 before conversion.
std::size_t QtShapedLine::offset_of(int position) const {
    return text_offsets::utf16_to_utf8(display_.view(), static_cast<std::size_t>(std::max(position, 0)));
}

float QtShapedLine::x_for_index(std::size_t display_offset) const {
    const QTextLine line = layout_->lineAt(0);
    // Without a laid-out line every offset sits at x 0.
    if (!line.isValid()) return 0;
    return static_cast<float>(line.cursorToX(position_of(display_offset)));
}

std::size_t QtShapedLine::closest_index_for_x(float x) const {
    const QTextLine line = layout_->lineAt(0);
    if (!line.isValid()) return 0;
    // Between-characters picks the nearest boundary, which suits placing the caret from a click.
    return offset_of(line.xToCursor(x, QTextLine::CursorBetweenCharacters));
}

std::optional<std::size_t> QtShapedLine::index_for_x(float x) const {
    const QTextLine line = layout_->lineAt(0);
    // Outside 0 to the text's natural width no character is hit; inside it, on-character picks the
    // character under x.
    if (!line.isValid() || x < 0 || x >= line.naturalTextWidth()) return std::nullopt;
    return offset_of(line.xToCursor(x, QTextLine::CursorOnCharacter));
}

float QtShapedLine::width() const {
    const QTextLine line = layout_->lineAt(0);
    return line.isValid() ? static_cast<float>(line.naturalTextWidth()) : 0.0f;
}

void QtShapedLine::draw(QPainter& painter, const QPointF& origin) const { layout_->draw(&painter, origin); }

}  // namespace launcher_ui
