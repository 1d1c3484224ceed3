// The visual check's eyes on the X display:
//   visual_probe grab OUT.png                       the whole screen of $DISPLAY as a PNG
//   visual_probe differs A.png B.png X Y W H        exit 0 when the two images differ inside the
//                                                   rectangle, 1 when they are the same there
//   visual_probe pixel A.png X Y                    prints the pixel as #rrggbb
//   visual_probe crop A.png X Y W H ZOOM OUT.png    the rectangle of A, ZOOM times as large (whole
//                                                   pixels, no smoothing), as OUT.png
// Errors (unreadable image, rectangle outside it) exit 2 with a message.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "visual_probe: %s\n", what);
    return 2;
}

bool load(const char* path, QImage& image) {
    image = QImage(QString::fromLocal8Bit(path)).convertToFormat(QImage::Format_RGB32);
    return !image.isNull();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "grab" && argc == 3) {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return fail("no screen");
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[2]), "PNG")) return fail("cannot grab or save");
        return 0;
    }
    if (command == "differs" && argc == 8) {
        QImage a, b;
        if (!load(argv[2], a) || !load(argv[3], b)) return fail("cannot read an image");
        const QRect area(std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]));
        if (area.isEmpty() || !a.rect().contains(area) || !b.rect().contains(area)) return fail("rectangle outside the image");
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (a.pixel(x, y) != b.pixel(x, y)) return 0;
            }
        }
        return 1;
    }
    if (command == "pixel" && argc == 5) {
        QImage a;
        if (!load(argv[2], a)) return fail("cannot read the image");
        const int x = std::atoi(argv[3]);
        const int y = std::atoi(argv[4]);
        if (!a.rect().contains(x, y)) return fail("point outside the image");
        const QRgb p = a.pixel(x, y);
        std::printf("#%02x%02x%02x\n", qRed(p), qGreen(p), qBlue(p));
        return 0;
    }
    if (command == "crop" && argc == 9) {
        QImage a;
        if (!load(argv[2], a)) return fail("cannot read the image");
        const QRect area(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
        const int zoom = std::atoi(argv[7]);
        if (area.isEmpty() || !a.rect().contains(area)) return fail("rectangle outside the image");
        if (zoom < 1 || zoom > 16) return fail("zoom outside 1..16");
        const QImage part = a.copy(area).scaled(area.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (!part.save(QString::fromLocal8Bit(argv[8]), "PNG")) return fail("cannot save");
        return 0;
    }
    return fail("usage: visual_probe grab OUT.png | differs A.png B.png X Y W H | pixel A.png X Y | "
                "crop A.png X Y W H ZOOM OUT.png");
}
