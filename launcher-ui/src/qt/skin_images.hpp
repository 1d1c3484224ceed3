// The 31 compiled-in skin images, shared process-wide.
//
// The PNG files are embedded uncompressed, so each is wrapped once around its static bytes and
// never copied. Decoding happens on first draw, on the GUI thread, and the decoded image is
// kept for the life of the process.
#pragma once

#include "skin/button_kind.hpp"

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <span>

namespace launcher_ui {

class SkinImages {
public:
    // The PNG bytes of image `index` (0..30), backed by the program's static data.
    const QByteArray& png(std::size_t index) const { return png_.at(index); }
    // The decoded image; GUI thread only. A file that cannot be decoded gives a null image.
    const QImage& image(std::size_t index) const;
    // How many images have been decoded so far (each is decoded once).
    std::size_t decoded_count() const;

private:
    friend const SkinImages& skin_images();
    SkinImages();

    std::array<QByteArray, kSkinImageCount> png_;
    mutable std::array<QImage, kSkinImageCount> decoded_;
    mutable std::array<bool, kSkinImageCount> decoded_done_{};
};

// The shared set; created on the first call (from any thread), the same set afterwards.
const SkinImages& skin_images();

// The compiled-in window outline table (see skin/window_shape.hpp for its form).
std::span<const std::uint8_t> window_shape_table();

}  // namespace launcher_ui
