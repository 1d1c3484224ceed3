// The committed skin: image sizes and format, the background's outline, the Start disc, the
// light title area, and that regenerating the skin gives the same files.
#include "qt/fonts.hpp"
#include "qt/skin_images.hpp"
#include "qt/window_shape_qt.hpp"
#include "skin/button_kind.hpp"
#include "skin/window_shape.hpp"

#include "drawing_compare.hpp"
#include "support/temp_dir.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QRawFont>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace launcher_ui {
namespace {

const std::filesystem::path kSkinDir = std::filesystem::path(ZOKA_ASSETS_DIR) / "skin";

QImage committed(std::size_t index) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(skin_images().png(index), "PNG")) << "image " << index;
    return image;
}

QSize expected_size(std::size_t index) {
    if (index == 0) return {1024, 768};
    if (index <= 4) return {132, 132};
    if (index <= 10) return {42, 42};
    return {112, 48};
}

TEST(SkinImages, EveryImageHasItsSizeAndIsEightBitRgba) {
    std::uintmax_t total = 0;
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        ASSERT_FALSE(skin_images().png(i).isEmpty()) << "image " << i << " is embedded";
        total += static_cast<std::uintmax_t>(skin_images().png(i).size());
        const QImage image = committed(i);
        EXPECT_EQ(image.size(), expected_size(i)) << "image " << i;
        EXPECT_TRUE(image.hasAlphaChannel()) << "image " << i;
        EXPECT_EQ(image.depth(), 32) << "image " << i;
    }
    EXPECT_LT(total, 1'500'000u);
    // Shared, not copied: the same bytes every time.
    EXPECT_EQ(skin_images().png(3).constData(), skin_images().png(3).constData());
    EXPECT_EQ(&skin_images(), &skin_images());
}

TEST(SkinImages, BackgroundIsOpaqueExactlyInsideTheOutline) {
    const QImage bg = committed(kBackgroundImage).convertToFormat(QImage::Format_RGBA8888);
    const auto rects = window_shape_rects(window_shape_table(), 1.0f);
    QImage inside(1024, 768, QImage::Format_Grayscale8);
    inside.fill(0);
    for (const auto& r : rects) {
        for (int x = r.left; x < r.right; ++x) inside.setPixel(x, r.top, 255);
    }
    int wrong = 0;
    for (int y = 0; y < 768; ++y) {
        for (int x = 0; x < 1024; ++x) {
            const int alpha = qAlpha(bg.pixel(x, y));
            const bool in = qGray(inside.pixel(x, y)) != 0;
            if ((in && alpha != 255) || (!in && alpha != 0)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(SkinImages, StartHasTransparentCornersAndAnOpaqueDisc) {
    for (std::size_t i = 1; i <= 4; ++i) {
        const QImage start = committed(i);
        for (QPoint corner : {QPoint(0, 0), QPoint(131, 0), QPoint(0, 131), QPoint(131, 131), QPoint(10, 10)}) {
            EXPECT_EQ(qAlpha(start.pixel(corner)), 0) << "image " << i;
        }
        for (int deg = 0; deg < 360; deg += 15) {
            const double a = deg * M_PI / 180.0;
            const QPoint p(int(std::lround(66 + 60 * std::cos(a))), int(std::lround(66 + 60 * std::sin(a))));
            EXPECT_EQ(qAlpha(start.pixel(p)), 255) << "image " << i << " at " << deg;
        }
    }
}

double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

TEST(SkinImages, TitleAndVersionAreasAreLightEnoughForTheTextColour) {
    const QImage bg = committed(kBackgroundImage);
    const double text = luminance(qRgb(0x14, 0x20, 0x30));
    for (QRect area : {QRect(262, 186, 500, 64), QRect(281, 282, 447, 18)}) {
        double darkest = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) darkest = std::min(darkest, luminance(bg.pixel(x, y)));
        }
        EXPECT_GE((darkest + 0.05) / (text + 0.05), 4.5) << "area at y " << area.y();
    }
}

TEST(SkinImages, RegeneratingGivesTheCommittedFiles) {
    launcher_test::TempDir out;
    const std::string command = std::string(ZOKA_SKIN_GEN) + " --out '" + out.path().string() +
                                "' --body-font '" ZOKA_FONT_BODY_FILE "' --display-font '" ZOKA_FONT_DISPLAY_FILE "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(launcher_test::read_file(out / "window_shape.bin"), launcher_test::read_file(kSkinDir / "window_shape.bin"));
    const QStringList names = QDir(QString::fromStdString(kSkinDir.string())).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(names.size(), static_cast<qsizetype>(kSkinImageCount));
    for (const QString& name : names) {
        const QImage fresh(QString::fromStdString((out.path() / name.toStdString()).string()));
        const QImage kept(QString::fromStdString((kSkinDir / name.toStdString()).string()));
        EXPECT_EQ(skin_gen::drawing_difference(fresh, kept), std::nullopt) << name.toStdString();
    }
}

TEST(EmbeddedFonts, BothFamiliesRegisterAndCoverVietnamese) {
    ASSERT_EQ(register_embedded_fonts(), std::nullopt);
    for (const char* family : {kDisplayFontFamily, kBodyFontFamily}) {
        ASSERT_TRUE(QFontDatabase::families().contains(QString::fromLatin1(family))) << family;
    }
    QString needed = QStringLiteral("ĂăÂâĐđÊêÔôƠơƯưÀÁẢÃ—•");
    for (char32_t c = 0x1EA0; c <= 0x1EF9; ++c) needed += QString::fromUcs4(&c, 1);
    for (const char* family : {kDisplayFontFamily, kBodyFontFamily}) {
        QFont font{QString::fromLatin1(family)};
        font.setPixelSize(20);
        const QRawFont raw = QRawFont::fromFont(font);
        ASSERT_TRUE(raw.isValid()) << family;
        ASSERT_EQ(raw.familyName(), QString::fromLatin1(family));
        for (const QChar ch : needed) {
            if (ch.isSurrogate()) continue;
            EXPECT_TRUE(raw.supportsCharacter(ch)) << family << " lacks U+" << std::hex << static_cast<unsigned>(ch.unicode());
        }
    }
}

// The outline has the gap between the two banners and nothing like it elsewhere: no slit, no
// notch a few pixels wide, at the window's scales.
TEST(WindowShapeQt, TheOutlineHasNoNarrowGaps) {
    for (const float scale : {1.0f, 0.864583f, 0.5f}) {
        const auto rects = window_shape_rects(window_shape_table(), scale);
        std::map<int, std::vector<std::pair<int, int>>> rows;  // top -> spans
        for (const auto& r : rects) rows[r.top].emplace_back(r.left, r.right);
        for (auto& [top, spans] : rows) {
            std::sort(spans.begin(), spans.end());
            int right = spans.front().second;
            for (std::size_t i = 1; i < spans.size(); ++i) {
                const int gap = spans[i].first - right;
                EXPECT_TRUE(gap <= 0 || gap >= 100 * scale)
                    << "a gap of " << gap << " px at row " << top << ", scale " << scale;
                right = std::max(right, spans[i].second);
            }
        }
    }
}

TEST(WindowShapeQt, MaskFollowsTheOutlineAndEmptyTablesLeaveTheWindowAlone) {
    QWidget window;
    window.resize(1024, 768);
    apply_window_shape(&window, 1.0f);
    EXPECT_TRUE(window.mask().contains(QPoint(100, 100)));
    EXPECT_FALSE(window.mask().contains(QPoint(10, 10)));
    EXPECT_FALSE(window.mask().contains(QPoint(500, 100)));  // between the two banners
    const auto data = last_window_region_data();
    ASSERT_EQ(data.size(), 32u + 16u * 886u);

    const QRegion before = window.mask();
    const std::vector<std::uint8_t> no_spans(4 + 768 * 2, 0);
    apply_window_shape(&window, 0.5f, no_spans);
    EXPECT_EQ(window.mask(), before);
    EXPECT_EQ(last_window_region_data(), data);
    apply_window_shape(nullptr, 1.0f);
}

}  // namespace
}  // namespace launcher_ui
