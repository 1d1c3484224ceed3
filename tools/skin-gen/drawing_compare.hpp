// Whether a freshly drawn image is the committed one. Qt's smooth scaling and blending round
// differently on CPUs with other vector units (AVX-512 against AVX2: a channel one step off here
// and there), and the PNG encoder turns one such step into different bytes: a drawing is compared
// by its decoded pixels, each channel within one step, never by its encoded bytes. Shared by the
// skin's check and icon-gen --check.
#pragma once

#include <QImage>

#include <optional>
#include <string>

namespace skin_gen {

// The largest difference of one channel (red, green, blue or alpha, as the files store them: not
// premultiplied) that two drawings of the same thing may show.
inline constexpr int kDrawingTolerance = 1;

// Nothing when DRAWN and COMMITTED have the same size and every channel of every pixel is within
// kDrawingTolerance; else what differs, for a person to read ("16x16 against 24x24", or the
// largest difference and the pixel where it is first found).
std::optional<std::string> drawing_difference(const QImage& drawn, const QImage& committed);

}  // namespace skin_gen
