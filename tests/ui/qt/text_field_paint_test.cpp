// Pixels of a painted text field: the placeholder's colour, the caret column of a focused field,
// both border colours, one bullet per character of a masked field, and the selection's tint.
#include "qt/text_field_line.hpp"
#include "qt/text_field_paint.hpp"

#include "text_field/field_paint.hpp"

#include <QFontDatabase>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace launcher_ui {
namespace {

QFont body_font() {
    static const int id = QFontDatabase::addApplicationFont(ZOKA_FONT_BODY_FILE);
    QFont font = id >= 0 ? QFont(QFontDatabase::applicationFontFamilies(id).value(0)) : QFont();
    font.setPixelSize(18);
    return font;
}

// `rgba` composited over `under`.
QColor over(std::uint32_t rgba, QColor under) {
    const QColor c = field_colour(rgba);
    const double a = c.alphaF();
    auto mix = [a](int top, int bottom) { return static_cast<int>(top * a + bottom * (1 - a) + 0.5); };
    return QColor(mix(c.red(), under.red()), mix(c.green(), under.green()), mix(c.blue(), under.blue()));
}

const QColor kBackground = over(kFieldBackground, Qt::white);

bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class FieldPixels : public ::testing::Test {
public:
    static constexpr QRectF kBox{10, 10, 200, 34};
    std::shared_ptr<TextFieldHost> host = std::make_shared<TextFieldHost>();

    std::shared_ptr<TextField> field(bool masked, std::string_view text = "") {
        auto made = TextField::create(host, masked, "Tài khoản", 50);
        made->replace_range_with_text(std::nullopt, text);
        return made;
    }
    QImage paint(TextField& f) {
        QImage image(240, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paint_text_field(painter, f, kBox, body_font(), 24);
        return image;
    }
    // Whether some pixel of the text element is within `tolerance` of `colour`.
    static bool text_has(const QImage& image, const FieldBounds& b, QColor colour, int tolerance) {
        for (int y = static_cast<int>(b.y); y < static_cast<int>(b.y + b.height); ++y) {
            for (int x = static_cast<int>(b.x); x < static_cast<int>(b.x + b.width); ++x) {
                if (near(image.pixelColor(x, y), colour, tolerance)) return true;
            }
        }
        return false;
    }
};

TEST_F(FieldPixels, PlaceholderInItsColourAndBordersByFocus) {
    auto empty = field(false);
    const QImage unfocused = paint(*empty);
    const FieldBounds text = *empty->last_bounds();
    EXPECT_EQ(text, (FieldBounds{17, 15, 186, 24}));
    EXPECT_TRUE(text_has(unfocused, text, over(kFieldPlaceholderColour, kBackground), 6));
    EXPECT_FALSE(text_has(unfocused, text, field_colour(kFieldTextColour), 12));
    EXPECT_TRUE(near(unfocused.pixelColor(110, 10), over(kFieldBorderUnfocused, kBackground), 10));
    EXPECT_TRUE(near(unfocused.pixelColor(10, 27), over(kFieldBorderUnfocused, kBackground), 10));
    EXPECT_FALSE(near(unfocused.pixelColor(17, 20), field_colour(kFieldCaretColour), 12));  // no caret

    host->focus(empty);
    const QImage focused = paint(*empty);
    EXPECT_TRUE(near(focused.pixelColor(110, 10), field_colour(kFieldBorderFocused), 3));
    EXPECT_TRUE(near(focused.pixelColor(209, 27), field_colour(kFieldBorderFocused), 3));
    // The caret: one column at the text element's left edge, its whole height.
    for (int y = 15; y < 39; ++y) EXPECT_TRUE(near(focused.pixelColor(17, y), field_colour(kFieldCaretColour), 3)) << y;
}

TEST_F(FieldPixels, TypedTextInTheTextColourWithTheCaretAfterIt) {
    auto typed = field(false, "Tài");
    host->focus(typed);
    const QImage image = paint(*typed);
    const FieldBounds text = *typed->last_bounds();
    EXPECT_TRUE(text_has(image, text, field_colour(kFieldTextColour), 6));
    const int caret_x = static_cast<int>(text.x + typed->last_layout()->x_for_index(typed->text().size()));
    EXPECT_GT(caret_x, 17);
    bool caret_seen = false;  // the column is rounded to a whole pixel
    for (int x = caret_x - 1; x <= caret_x + 1; ++x) {
        caret_seen = caret_seen || near(image.pixelColor(x, 16), field_colour(kFieldCaretColour), 3);
    }
    EXPECT_TRUE(caret_seen);
    EXPECT_FALSE(near(image.pixelColor(17, 16), field_colour(kFieldCaretColour), 12));
}

TEST_F(FieldPixels, OneBulletPerCharacter) {
    for (const std::string_view password : {std::string_view("abc"), std::string_view("\u1EC7\U0001F600xy\u0301")}) {
        auto masked = field(true, password);
        const QImage image = paint(*masked);
        const FieldBounds text = *masked->last_bounds();
        // The row through the bullets' middle has the most ink; count its dark runs there.
        int best_runs = 0;
        for (int y = static_cast<int>(text.y); y < static_cast<int>(text.y + text.height); ++y) {
            int runs = 0;
            bool in_run = false;
            for (int x = static_cast<int>(text.x); x < static_cast<int>(text.x + text.width); ++x) {
                const bool dark = image.pixelColor(x, y).lightness() < 128;
                if (dark && !in_run) ++runs;
                in_run = dark;
            }
            best_runs = std::max(best_runs, runs);
        }
        EXPECT_EQ(best_runs, 5 - (password == "abc" ? 2 : 0)) << "bullets for " << password.size() << " bytes";
    }
}

TEST_F(FieldPixels, SelectionTintUnderTheText) {
    auto plain = field(false, "abcd");
    plain->move_caret_to(1);
    plain->select_to(3);
    const QImage image = paint(*plain);
    const FieldBounds text = *plain->last_bounds();
    const auto& line = *plain->last_layout();
    const int inside = static_cast<int>(text.x + (line.x_for_index(1) + line.x_for_index(3)) / 2);
    const int outside = static_cast<int>(text.x + line.x_for_index(4) + 5);
    const int top = static_cast<int>(text.y) + 1;  // above the glyphs
    EXPECT_TRUE(near(image.pixelColor(inside, top), over(kFieldSelectionColour, kBackground), 4));
    EXPECT_TRUE(near(image.pixelColor(outside, top), kBackground, 3));
}

}  // namespace
}  // namespace launcher_ui
