// The fonts' warm-up runs on another thread while the GUI thread lays out and draws its own
// texts: both must get the brand fonts, and neither may corrupt the other's font state.
#include "qt/fonts.hpp"
#include "qt/text_cache.hpp"

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace launcher_ui {
namespace {

TEST(FontWarmUp, RunsBesideTextsLaidOutAndDrawnOnTheGuiThread) {
    ASSERT_EQ(register_embedded_fonts(), std::nullopt);
    std::thread warm([] {
        for (int round = 0; round < 3; ++round) warm_up_first_frame_fonts(1.0 + round * 0.25, 96.0);
    });
    QImage image(400, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    TextCache texts(&image);
    double widest = 0.0;
    for (int round = 0; round < 20; ++round) {
        texts.begin_render();
        for (const FontFace face : {FontFace::Body, FontFace::BodyBold, FontFace::DisplayBold}) {
            const int font = texts.font(face, 12.0 + round);
            const LaidOutText& laid = texts.wrapped(font, "Sẵn sàng kiểm tra bản cập nhật.", 380.0);
            QPainter painter(&image);
            laid.draw(painter, QPointF(0, 0));
            widest = std::max(widest, laid.size().width());
        }
    }
    warm.join();
    EXPECT_GT(widest, 0.0);
    EXPECT_EQ(QFontInfo(make_font(FontFace::Body, 13, 96)).family(), QString::fromLatin1(kBodyFontFamily));
    EXPECT_EQ(QFontInfo(make_font(FontFace::DisplayBold, 44, 96)).family(), QString::fromLatin1(kDisplayFontFamily));
    // The GUI thread's texts reached the image.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
    }
    EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace launcher_ui
