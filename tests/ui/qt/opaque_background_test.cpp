// The background the window copies under every frame, and the one made ahead on another thread
// for a window's first frame.
#include "qt/skin_images.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace launcher_ui {
namespace {

const QSize kDesignSize(1024, 768);

// What the window drew itself: the background, premultiplied as a pixmap holds it, blended over
// black with a painter.
QImage blended_over_black(QSize size) {
    const QImage& image = skin_images().image(kBackgroundImage);
    const QImage source =
        (image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage composed(size, QImage::Format_RGB32);
    composed.fill(Qt::black);
    QPainter painter(&composed);
    painter.drawImage(0, 0, source);
    painter.end();
    return composed;
}

int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

void run_now(std::function<void()> job) { job(); }

// No background left waiting by an earlier test in this process.
void drain() { (void)take_prepared_background(QSize()); }

TEST(OpaqueBackground, IsTheBackgroundBlendedOverBlackAtEachSize) {
    const QRgb corner = skin_images().image(kBackgroundImage).pixel(0, 0);
    ASSERT_LT(qAlpha(corner), 255) << "the outline's corner shows what lies under the background";
    for (const QSize size : {kDesignSize, QSize(768, 576), QSize(1280, 960)}) {
        const QImage made = opaque_background_image(size);
        EXPECT_EQ(made.format(), QImage::Format_RGB32);
        EXPECT_EQ(differing_pixels(made, blended_over_black(size)), 0) << size.width() << "x" << size.height();
    }
    // The decoded image itself is left as it was.
    EXPECT_EQ(skin_images().image(kBackgroundImage).pixel(0, 0), corner);
}

TEST(OpaqueBackground, ImagesDecodedFromSeveralThreadsAtOnceAreDecodedOnce) {
    std::vector<const QImage*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &skin_images().image(kSkinImageCount - 1); });
    }
    for (auto& thread : threads) thread.join();
    for (const QImage* image : seen) {
        EXPECT_EQ(image, seen[0]);
        EXPECT_FALSE(image->isNull());
    }
}

TEST(PreparedBackground, IsTakenOnceAndOnlyAtItsOwnSize) {
    drain();
    prepare_opaque_background(kDesignSize, run_now);
    const std::optional<QImage> taken = take_prepared_background(kDesignSize);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(differing_pixels(*taken, opaque_background_image(kDesignSize)), 0);
    EXPECT_FALSE(take_prepared_background(kDesignSize).has_value()) << "taken once";

    // Made for another size than the window has: dropped, and the window makes its own.
    prepare_opaque_background(kDesignSize, run_now);
    EXPECT_FALSE(take_prepared_background(QSize(768, 576)).has_value());
    EXPECT_FALSE(take_prepared_background(kDesignSize).has_value());
}

TEST(PreparedBackground, AJobNotStartedYetIsLeftToTheWindow) {
    drain();
    std::function<void()> held;
    prepare_opaque_background(kDesignSize, [&held](std::function<void()> job) { held = std::move(job); });
    // While one waits to be taken, asking again changes nothing.
    int handed = 0;
    prepare_opaque_background(kDesignSize, [&handed](const std::function<void()>&) { ++handed; });
    EXPECT_EQ(handed, 0);
    // The window paints before the job started: it makes the background itself, and the job,
    // run late, leaves nothing behind.
    EXPECT_FALSE(take_prepared_background(kDesignSize).has_value());
    held();
    EXPECT_FALSE(take_prepared_background(kDesignSize).has_value());
    // The next window asks for its own.
    prepare_opaque_background(kDesignSize, run_now);
    EXPECT_TRUE(take_prepared_background(kDesignSize).has_value());
}

TEST(PreparedBackground, MadeOnAnotherThread) {
    drain();
    // Taken while the job may still run: the window gets the finished image, or (the job not
    // started yet) nothing and makes its own; never a half-made one.
    std::thread worker;
    prepare_opaque_background(kDesignSize, [&worker](std::function<void()> job) { worker = std::thread(std::move(job)); });
    const std::optional<QImage> racing = take_prepared_background(kDesignSize);
    worker.join();
    if (racing) {
        EXPECT_EQ(differing_pixels(*racing, opaque_background_image(kDesignSize)), 0);
    }

    // Finished before the window paints.
    prepare_opaque_background(kDesignSize, [&worker](std::function<void()> job) { worker = std::thread(std::move(job)); });
    worker.join();
    const std::optional<QImage> finished = take_prepared_background(kDesignSize);
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(differing_pixels(*finished, opaque_background_image(kDesignSize)), 0);
}

}  // namespace
}  // namespace launcher_ui
