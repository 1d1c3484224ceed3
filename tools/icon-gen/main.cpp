// Draws the launcher's Windows icon from the skin: the moon of the background's upper left
// panel on a round tile, at 16, 24, 32, 48 and 256 pixels, written as one .ico file (32-bit
// images with alpha; the 256-pixel one PNG-compressed, as Windows expects of that size).
//
//   icon-gen --background assets/skin/00-background.png --out FILE
//   icon-gen --background assets/skin/00-background.png --check FILE   (exit 1 when FILE differs)
//
// The icon is committed as assets/windows/zoka-launcher.ico; a test redraws it and compares each
// image of the file, decoded, with the drawn one (drawing_compare.hpp: by pixels, within the
// rounding that differs between CPUs).
#include "drawing_compare.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The moon with its glow, inside the panel and above the panel's red edge (design pixels).
const QRect kMoonSquare(122, 36, 112, 112);
constexpr int kSizes[] = {16, 24, 32, 48, 256};

void put16(QByteArray& out, std::uint16_t v) {
    out.append(static_cast<char>(v & 0xff));
    out.append(static_cast<char>(v >> 8));
}
void put32(QByteArray& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xff));
}

QImage draw(const QImage& moon, int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(moon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    painter.drawEllipse(QRectF(0, 0, size, size));
    painter.end();
    return icon.convertToFormat(QImage::Format_ARGB32);
}

// A device-independent bitmap as an icon holds it: the header with twice the height (image and
// mask), the rows bottom-up as BGRA, then the 1-bit mask (set where fully transparent).
QByteArray dib(const QImage& image) {
    const int size = image.width();
    const int mask_stride = ((size + 31) / 32) * 4;
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(size));
    put32(out, static_cast<std::uint32_t>(size * 2));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(size * size * 4 + mask_stride * size));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y) {
        for (int x = 0; x < size; ++x) {
            const QRgb p = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(p)));
            out.append(static_cast<char>(qGreen(p)));
            out.append(static_cast<char>(qRed(p)));
            out.append(static_cast<char>(qAlpha(p)));
        }
    }
    for (int y = size - 1; y >= 0; --y) {
        QByteArray row(mask_stride, '\0');
        for (int x = 0; x < size; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

QByteArray png(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The 256-pixel image is stored as a PNG, the smaller ones as bitmaps.
bool stored_as_png(int size) { return size >= 256; }

// The icon's images, one per size of kSizes.
std::vector<QImage> draw_icon(const QImage& background) {
    const QImage moon = background.copy(kMoonSquare).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<QImage> images;
    for (int size : kSizes) images.push_back(draw(moon, size));
    return images;
}

QByteArray icon_file(const std::vector<QImage>& drawn) {
    std::vector<QByteArray> images;
    for (const QImage& image : drawn) images.push_back(stored_as_png(image.width()) ? png(image) : dib(image));
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icons
    put16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = drawn[i].width();
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<std::uint32_t>(images[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out.append(image);
    return out;
}

std::uint32_t get16(const QByteArray& in, qsizetype at) {
    return static_cast<std::uint8_t>(in[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(in[at + 1])) << 8;
}
std::uint32_t get32(const QByteArray& in, qsizetype at) { return get16(in, at) | get16(in, at + 2) << 16; }

// One image of an icon file: its size as the directory gives it, and its pixels.
struct StoredImage {
    int size = 0;
    bool png = false;
    QImage image;
};

// The bitmap of an icon entry as dib() writes it, decoded: the rows bottom-up as BGRA. The entry
// must be exactly what dib() makes of those pixels (its header, and the mask that their alpha
// gives), so that only the pixels are left to compare.
std::expected<QImage, std::string> undib(const QByteArray& entry, int size) {
    const qsizetype pixels = qsizetype{size} * size * 4;
    if (entry.size() < 40 + pixels) return std::unexpected("the bitmap is shorter than its pixels");
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const qsizetype at = 40 + (qsizetype{size - 1 - y} * size + x) * 4;
            const auto byte = [&](int i) { return static_cast<std::uint8_t>(entry[at + i]); };
            image.setPixel(x, y, qRgba(byte(2), byte(1), byte(0), byte(3)));
        }
    }
    if (dib(image) != entry) return std::unexpected("its header or mask is not what its pixels give");
    return image;
}

// The images of an icon file, in the directory's order; why not, when it is no such icon file.
std::expected<std::vector<StoredImage>, std::string> read_icon(const QByteArray& file) {
    if (file.size() < 6 || get16(file, 0) != 0 || get16(file, 2) != 1) return std::unexpected("not an icon file");
    const std::uint32_t count = get16(file, 4);
    if (static_cast<std::uint64_t>(file.size()) < 6 + 16 * std::uint64_t{count}) {
        return std::unexpected("its directory is cut short");
    }
    std::vector<StoredImage> images;
    for (std::uint32_t i = 0; i < count; ++i) {
        const qsizetype at = 6 + 16 * static_cast<qsizetype>(i);
        const int width = static_cast<std::uint8_t>(file[at]) == 0 ? 256 : static_cast<std::uint8_t>(file[at]);
        const int height = static_cast<std::uint8_t>(file[at + 1]) == 0 ? 256 : static_cast<std::uint8_t>(file[at + 1]);
        const std::uint64_t length = get32(file, at + 8);
        const std::uint64_t offset = get32(file, at + 12);
        const std::string which = "image " + std::to_string(i + 1) + " (" + std::to_string(width) + "x" +
                                  std::to_string(height) + ")";
        if (width != height || get16(file, at + 4) != 1 || get16(file, at + 6) != 32) {
            return std::unexpected(which + ": not a square 32-bit image");
        }
        if (offset + length > static_cast<std::uint64_t>(file.size())) {
            return std::unexpected(which + ": its data lies past the end of the file");
        }
        const QByteArray entry = file.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(length));
        StoredImage stored{width, entry.startsWith("\x89PNG\r\n\x1a\n"), {}};
        if (stored.png) {
            if (!stored.image.loadFromData(entry, "PNG") || stored.image.size() != QSize(width, height)) {
                return std::unexpected(which + ": not a PNG image of that size");
            }
        } else {
            auto image = undib(entry, width);
            if (!image) return std::unexpected(which + ": " + image.error());
            stored.image = std::move(*image);
        }
        images.push_back(std::move(stored));
    }
    return images;
}

// Nothing when the icon file holds the drawn images, each at its size and in its form, with the
// same pixels within the rounding of drawing_compare.hpp; else what differs.
std::optional<std::string> icon_difference(const QByteArray& file, const std::vector<QImage>& drawn) {
    const auto stored = read_icon(file);
    if (!stored) return stored.error();
    if (stored->size() != drawn.size()) {
        return "it holds " + std::to_string(stored->size()) + " images, the skin gives " + std::to_string(drawn.size());
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const int size = drawn[i].width();
        const std::string which = "its " + std::to_string(size) + "x" + std::to_string(size) + " image";
        const StoredImage& image = (*stored)[i];
        if (image.size != size) {
            return "image " + std::to_string(i + 1) + " is " + std::to_string(image.size) + " pixels wide, not " +
                   std::to_string(size);
        }
        if (image.png != stored_as_png(size)) {
            return which + (image.png ? " is a PNG, not a bitmap" : " is a bitmap, not a PNG");
        }
        if (auto why = skin_gen::drawing_difference(drawn[i], image.image)) return which + ": " + *why;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::string background, out, check;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--background") background = argv[i + 1];
        else if (flag == "--out") out = argv[i + 1];
        else if (flag == "--check") check = argv[i + 1];
        else {
            std::fprintf(stderr, "icon-gen: unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    if (background.empty() || out.empty() == check.empty()) {
        std::fprintf(stderr, "usage: icon-gen --background PNG (--out ICO | --check ICO)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage image(QString::fromStdString(background));
    if (image.isNull() || !image.rect().contains(kMoonSquare)) {
        std::fprintf(stderr, "icon-gen: cannot read the background %s\n", background.c_str());
        return 1;
    }
    const std::vector<QImage> drawn = draw_icon(image);
    if (!check.empty()) {
        QFile file(QString::fromStdString(check));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "icon-gen: cannot read %s: %s\n", check.c_str(), qPrintable(file.errorString()));
            return 1;
        }
        if (const auto why = icon_difference(file.readAll(), drawn)) {
            std::fprintf(stderr,
                         "icon-gen: %s is not what the skin gives (%s): regenerate it (target regenerate-icon)\n",
                         check.c_str(), why->c_str());
            return 1;
        }
        return 0;
    }
    const QByteArray written = icon_file(drawn);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(written.constData(), written.size());
    if (!file) {
        std::fprintf(stderr, "icon-gen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
