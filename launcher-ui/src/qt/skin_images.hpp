// The 31 compiled-in skin images, shared process-wide.
//
// The PNG files are embedded uncompressed, so each is wrapped once around its static bytes and
// never copied. Each image is decoded once, on first use from any thread, and the decoded image
// is kept for the life of the process.
#pragma once

#include "skin/button_kind.hpp"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

namespace launcher_ui {

class SkinImages {
public:
    // The PNG bytes of image `index` (0..30), backed by the program's static data.
    const QByteArray& png(std::size_t index) const { return png_.at(index); }
    // The decoded image. A file that cannot be decoded gives a null image. Callers on other
    // threads while it is being decoded wait for that decode.
    const QImage& image(std::size_t index) const;
    // How many images have been decoded so far (each is decoded once).
    std::size_t decoded_count() const;

private:
    friend const SkinImages& skin_images();
    SkinImages();

    std::array<QByteArray, kSkinImageCount> png_;
    mutable std::array<QImage, kSkinImageCount> decoded_;
    mutable std::array<std::once_flag, kSkinImageCount> decode_once_;
    mutable std::array<std::atomic<bool>, kSkinImageCount> decoded_done_{};
};

// The shared set; created on the first call (from any thread), the same set afterwards.
const SkinImages& skin_images();

// The background image at `device_size`, laid over black: what the window copies under every
// frame. The image is smoothly scaled when its size differs.
QImage opaque_background_image(QSize device_size);

// A window's first background made ahead, off the GUI thread: `run` is handed the job (decoding
// the background and laying it over black at `device_size`, then decoding the other images) to
// run on another thread. Nothing happens while an earlier one is still waiting to be taken.
void prepare_opaque_background(QSize device_size, const std::function<void(std::function<void()>)>& run);
// The background prepared for `device_size`, taken once: waits while the job runs. Nothing when
// none is waiting, when it was made for another size (it is dropped), or when its job has not
// started yet (the caller makes it sooner itself, and the job, should it start later, does
// nothing).
std::optional<QImage> take_prepared_background(QSize device_size);

// The compiled-in window outline table (see skin/window_shape.hpp for its form).
std::span<const std::uint8_t> window_shape_table();

}  // namespace launcher_ui
