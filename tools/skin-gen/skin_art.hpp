// The launcher's skin, drawn from scratch: a night sky in the window's palette with a pale moon,
// stars and drifting cloud bands, and the image buttons in four states. Everything is painted
// with QPainter from fixed seeds, so the same build draws the same pixels every time.
#pragma once

#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace skin_gen {

enum class ButtonState { Normal, Hover, Pressed, Disabled };

struct NamedImage {
    std::string file_name;  // "NN-role.png", NN being the skin image index
    QImage image;           // 8-bit RGBA
};

// Registers the two font families the labels use, from their TTF files; false on failure.
bool load_fonts(const QString& body_font_file, const QString& display_font_file);

// The 31 skin images in index order.
std::vector<NamedImage> draw_skin();

// A sheet showing every image, and the background with the window outline traced on it.
QImage draw_contact_sheet(const std::vector<NamedImage>& images);

}  // namespace skin_gen
