// Draws the launcher's Windows icon from the skin: the moon of the background's upper left
// panel on a round tile, at 16, 24, 32, 48 and 256 pixels, written as one .ico file (32-bit
// images with alpha; the 256-pixel one PNG-compressed, as Windows expects of that size).
//
//   icon-gen --background assets/skin/00-background.png --out FILE
//   icon-gen --background assets/skin/00-background.png --check FILE   (exit 1 when FILE differs)
//
// The icon is committed as assets/windows/zoka-launcher.ico; a test redraws it and compares.
#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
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

QByteArray icon_file(const QImage& background) {
    const QImage moon = background.copy(kMoonSquare).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<QByteArray> images;
    for (int size : kSizes) images.push_back(size >= 256 ? png(draw(moon, size)) : dib(draw(moon, size)));
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icons
    put16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int size = kSizes[i];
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
    const QByteArray drawn = icon_file(image);
    if (!check.empty()) {
        std::ifstream file(check, std::ios::binary);
        const std::string committed{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        if (!file.eof() && !file) {
            std::fprintf(stderr, "icon-gen: cannot read %s\n", check.c_str());
            return 1;
        }
        if (committed != drawn.toStdString()) {
            std::fprintf(stderr, "icon-gen: %s is not what the skin gives: regenerate it (target regenerate-icon)\n",
                         check.c_str());
            return 1;
        }
        return 0;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(drawn.constData(), drawn.size());
    if (!file) {
        std::fprintf(stderr, "icon-gen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
