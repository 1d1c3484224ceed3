#include "skin_art.hpp"

#include "silhouette.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>
#include <cmath>
#include <cstdint>

namespace skin_gen {
namespace {

// The window's palette.
const QColor kNavy(0x14, 0x20, 0x30);
const QColor kSlate(0x2B, 0x3E, 0x54);
const QColor kBlue(0x26, 0x51, 0x78);
const QColor kMist(0xDC, 0xE6, 0xF0);
const QColor kSnow(0xF8, 0xFA, 0xFC);
const QColor kAccent(0xA9, 0x22, 0x1E);
const QColor kAccentHover(0xC1, 0x2B, 0x26);
const QColor kOnAccent(0xFF, 0xF9, 0xF8);

QString g_body_family = QStringLiteral("Be Vietnam Pro");
QString g_display_family = QStringLiteral("Charm");

// A small deterministic generator, so the art does not depend on a library's distributions.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }

private:
    std::uint64_t state_;
};

QImage blank(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage finish(const QImage& image) { return image.convertToFormat(QImage::Format_RGBA8888); }

QColor mix(const QColor& a, const QColor& b, double t) {
    auto lerp = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(lerp(a.red(), b.red()), lerp(a.green(), b.green()), lerp(a.blue(), b.blue()),
                  lerp(a.alpha(), b.alpha()));
}

QColor desaturate(const QColor& c) {
    const int grey = qGray(c.rgb());
    return mix(c, QColor(grey, grey, grey, c.alpha()), 0.85);
}

// Areas that render covers or writes text on: no stars or clouds there, so they stay calm.
constexpr std::array<QRect, 6> kCalmAreas{{
    QRect(236, 170, 552, 140),  // title and version plaque
    QRect(243, 307, 512, 257),  // main card
    QRect(760, 290, 124, 256),  // side buttons and their backdrop
    QRect(240, 566, 458, 96),   // bottom bar
    QRect(725, 557, 140, 140),  // Start
    QRect(800, 220, 100, 66),   // window controls
}};

bool in_calm_area(const QPointF& p, double margin) {
    for (const QRect& r : kCalmAreas) {
        if (QRectF(r).adjusted(-margin, -margin, margin, margin).contains(p)) return true;
    }
    return false;
}

void draw_sky(QPainter& p) {
    QLinearGradient sky(0, 0, 0, kDesignHeight);
    sky.setColorAt(0.0, kNavy);
    sky.setColorAt(0.45, kBlue);
    sky.setColorAt(0.8, kSlate);
    sky.setColorAt(1.0, kNavy);
    p.fillRect(QRect(0, 0, kDesignWidth, kDesignHeight), sky);
}

void draw_moon(QPainter& p) {
    const QPointF centre(178, 92);
    QRadialGradient halo(centre, 70);
    halo.setColorAt(0.0, QColor(0xF8, 0xFA, 0xFC, 90));
    halo.setColorAt(1.0, QColor(0xF8, 0xFA, 0xFC, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(halo);
    p.drawEllipse(centre, 70, 70);
    QRadialGradient disc(centre + QPointF(-8, -8), 44);
    disc.setColorAt(0.0, kSnow);
    disc.setColorAt(1.0, kMist);
    p.setBrush(disc);
    p.drawEllipse(centre, 34, 34);
    // A few soft craters.
    p.setBrush(QColor(0xC8, 0xD4, 0xE2, 120));
    p.drawEllipse(centre + QPointF(10, -6), 7, 6);
    p.drawEllipse(centre + QPointF(-12, 12), 5, 5);
    p.drawEllipse(centre + QPointF(14, 15), 3.5, 3.5);
}

void draw_clouds(QPainter& p) {
    Rng rng(0x5eedc10dULL);
    p.setPen(Qt::NoPen);
    const std::array<double, 5> bands{128, 300, 420, 610, 700};
    for (double band_y : bands) {
        for (int i = 0; i < 7; ++i) {
            const QPointF c(rng.range(0, kDesignWidth), band_y + rng.range(-18, 18));
            const double rx = rng.range(70, 150);
            const double ry = rng.range(10, 22);
            if (in_calm_area(c, rx * 0.6)) continue;
            QRadialGradient g(c, rx);
            g.setColorAt(0.0, QColor(0xDC, 0xE6, 0xF0, 46));
            g.setColorAt(1.0, QColor(0xDC, 0xE6, 0xF0, 0));
            p.setBrush(g);
            p.drawEllipse(c, rx, ry);
        }
    }
}

void draw_stars(QPainter& p) {
    Rng rng(0x57a25ULL);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 420; ++i) {
        const QPointF c(rng.range(0, kDesignWidth), rng.range(0, kDesignHeight));
        const double r = rng.unit() < 0.9 ? rng.range(0.5, 1.1) : rng.range(1.3, 2.0);
        const int alpha = static_cast<int>(rng.range(110, 240));
        if (in_calm_area(c, 6) || !inside_silhouette(int(c.x()), int(c.y()))) continue;
        p.setBrush(QColor(0xF8, 0xFA, 0xFC, alpha));
        p.drawEllipse(c, r, r);
        if (r > 1.6) {  // the brightest stars get a small cross of light
            p.setBrush(QColor(0xF8, 0xFA, 0xFC, alpha / 3));
            p.drawRect(QRectF(c.x() - 4, c.y() - 0.4, 8, 0.8));
            p.drawRect(QRectF(c.x() - 0.4, c.y() - 4, 0.8, 8));
        }
    }
}

// The light plaque behind the title and the version line: text in 0x142030 must read on it.
void draw_title_plaque(QPainter& p) {
    const QRectF plaque(246, 176, 532, 130);
    QLinearGradient g(plaque.topLeft(), plaque.bottomLeft());
    g.setColorAt(0.0, kSnow);
    g.setColorAt(1.0, kMist);
    p.setPen(QPen(QColor(0xA9, 0x22, 0x1E, 140), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(plaque, 6, 6);
    p.setPen(QPen(QColor(0x26, 0x51, 0x78, 70), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plaque.adjusted(4, 4, -4, -4), 4, 4);
}

// A red trim along the foot of each banner.
void draw_banner_trims(QPainter& p) {
    p.setPen(Qt::NoPen);
    for (const QRectF band : {QRectF(89, 150, 360, 12), QRectF(575, 150, 360, 12)}) {
        QLinearGradient g(band.topLeft(), band.bottomLeft());
        g.setColorAt(0.0, QColor(0xA9, 0x22, 0x1E, 200));
        g.setColorAt(1.0, QColor(0x6E, 0x16, 0x14, 200));
        p.setBrush(g);
        p.drawRect(band);
    }
}

// Everything outside the outline is made fully transparent, and a thin light rim is traced
// just inside it.
void cut_to_silhouette(QImage& image) {
    const QRgb rim = qPremultiply(qRgba(0xDC, 0xE6, 0xF0, 255));
    QImage copy = image.copy();
    for (int y = 0; y < kDesignHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kDesignWidth; ++x) {
            if (!inside_silhouette(x, y)) {
                line[x] = 0;
                continue;
            }
            const bool edge = !inside_silhouette(x - 1, y) || !inside_silhouette(x + 1, y) ||
                              !inside_silhouette(x, y - 1) || !inside_silhouette(x, y + 1);
            QRgb px = reinterpret_cast<const QRgb*>(copy.constScanLine(y))[x];
            if (edge) px = rim;
            line[x] = px | 0xFF000000u;  // opaque inside (the sky is painted opaque)
        }
    }
}

QImage draw_background() {
    QImage image = blank(kDesignWidth, kDesignHeight);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        draw_sky(p);
        draw_clouds(p);
        draw_stars(p);
        draw_moon(p);
        draw_banner_trims(p);
        draw_title_plaque(p);
    }
    cut_to_silhouette(image);
    return finish(image);
}

QFont label_font(double pixel_size, int weight) {
    QFont font(g_body_family);
    font.setPixelSize(static_cast<int>(pixel_size));
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QImage draw_start(ButtonState state) {
    QImage image = blank(132, 132);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double drop = state == ButtonState::Pressed ? 1.0 : 0.0;
    const QPointF centre(66, 66 + drop);
    QColor face = kAccent;
    if (state == ButtonState::Hover) face = kAccentHover;
    if (state == ButtonState::Pressed) face = kAccent.darker(125);
    if (state == ButtonState::Disabled) face = desaturate(kAccent);
    // Outer ring, then the face with a soft highlight, then an inner rim.
    p.setPen(Qt::NoPen);
    p.setBrush(state == ButtonState::Disabled ? desaturate(kMist) : kMist);
    p.drawEllipse(centre, 64 - drop, 64 - drop);
    QRadialGradient g(centre + QPointF(-18, -22), 84);
    g.setColorAt(0.0, face.lighter(135));
    g.setColorAt(0.7, face);
    g.setColorAt(1.0, face.darker(130));
    p.setBrush(g);
    p.drawEllipse(centre, 60 - drop, 60 - drop);
    p.setPen(QPen(QColor(0xFF, 0xF9, 0xF8, 110), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 53, 53);
    QColor text = state == ButtonState::Disabled ? desaturate(kOnAccent).darker(115) : kOnAccent;
    p.setPen(text);
    p.setFont(label_font(21, 700));
    p.drawText(QRectF(0, drop, 132, 132), Qt::AlignCenter, QStringLiteral("Bắt đầu"));
    p.end();
    return finish(image);
}

// The two window controls' rectangles (42 by 42) do not share a row: Minimize's top is at 228,
// Close's at 239, and they overlap by a pixel. Their discs are drawn where the two rectangles
// overlap in height, so they sit side by side at one height (centre y 254.5 in the design),
// each well inside its own rectangle and clear of the other.
constexpr double kControlCentreY = 254.5;
constexpr double kMinimizeTop = 228;
constexpr double kCloseTop = 239;
constexpr double kControlRadius = 13.5;

QImage draw_control(bool close, ButtonState state) {
    QImage image = blank(42, 42);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double drop = state == ButtonState::Pressed ? 1.0 : 0.0;
    const double top = close ? kCloseTop : kMinimizeTop;
    const QPointF centre(21, kControlCentreY - top + drop);
    QColor face = kSlate;
    if (state == ButtonState::Hover) face = close ? kAccentHover : kBlue;
    if (state == ButtonState::Pressed) face = close ? kAccent.darker(125) : kNavy;
    p.setPen(QPen(kMist, 1.5));
    p.setBrush(face);
    p.drawEllipse(centre, kControlRadius - drop, kControlRadius - drop);
    p.setPen(QPen(kSnow, 2.2, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(centre + QPointF(-4.5, -4.5), centre + QPointF(4.5, 4.5));
        p.drawLine(centre + QPointF(-4.5, 4.5), centre + QPointF(4.5, -4.5));
    } else {
        p.drawLine(centre + QPointF(-5.5, 0.5), centre + QPointF(5.5, 0.5));
    }
    p.end();
    return finish(image);
}

QImage draw_side_button(const QString& label, ButtonState state) {
    QImage image = blank(112, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double drop = state == ButtonState::Pressed ? 1.0 : 0.0;
    const QRectF plaque = QRectF(3, 4 + drop, 106, 40 - drop);
    QColor top = kSnow, bottom = kMist, border = QColor(0x14, 0x20, 0x30, 0x52), text = kNavy;
    switch (state) {
    case ButtonState::Normal: break;
    case ButtonState::Hover:
        top = QColor(0xFF, 0xFF, 0xFF);
        bottom = kSnow;
        border = kAccent;
        text = kAccent;
        break;
    case ButtonState::Pressed:
        top = kMist;
        bottom = QColor(0xCC, 0xD6, 0xE1);
        border = kAccent.darker(120);
        text = kAccent.darker(120);
        break;
    case ButtonState::Disabled:
        top = desaturate(kSnow).darker(104);
        bottom = desaturate(kMist).darker(106);
        border = QColor(0x80, 0x80, 0x80, 0x60);
        text = QColor(0x7C, 0x80, 0x86);
        break;
    }
    QLinearGradient g(plaque.topLeft(), plaque.bottomLeft());
    g.setColorAt(0.0, top);
    g.setColorAt(1.0, bottom);
    p.setPen(QPen(border, 1.0));
    p.setBrush(g);
    p.drawRoundedRect(plaque.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    // A small accent notch at the left, like a bookmark.
    p.setPen(Qt::NoPen);
    p.setBrush(state == ButtonState::Disabled ? desaturate(kAccent) : kAccent);
    p.drawRoundedRect(QRectF(plaque.left() + 6, plaque.top() + 10, 3, plaque.height() - 20), 1.5, 1.5);
    p.setPen(text);
    p.setFont(label_font(15, 600));
    p.drawText(plaque.adjusted(10, 0, -4, 0), Qt::AlignCenter, label);
    p.end();
    return finish(image);
}

const char* state_name(ButtonState state) {
    switch (state) {
    case ButtonState::Normal: return "normal";
    case ButtonState::Hover: return "hover";
    case ButtonState::Pressed: return "pressed";
    case ButtonState::Disabled: return "disabled";
    }
    return "";
}

std::string indexed(std::size_t index, const std::string& role) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02zu-", index);
    return prefix + role + ".png";
}

}  // namespace

bool load_fonts(const QString& body_font_file, const QString& display_font_file) {
    const int body = QFontDatabase::addApplicationFont(body_font_file);
    const int display = QFontDatabase::addApplicationFont(display_font_file);
    if (body < 0 || display < 0) return false;
    g_body_family = QFontDatabase::applicationFontFamilies(body).value(0, g_body_family);
    g_display_family = QFontDatabase::applicationFontFamilies(display).value(0, g_display_family);
    return true;
}

std::vector<NamedImage> draw_skin() {
    std::vector<NamedImage> images;
    auto add = [&images](const std::string& role, QImage image) {
        images.push_back({indexed(images.size(), role), std::move(image)});
    };
    constexpr std::array<ButtonState, 4> kStates{ButtonState::Normal, ButtonState::Hover,
                                                ButtonState::Pressed, ButtonState::Disabled};
    add("background", draw_background());
    for (ButtonState s : kStates) add(std::string("start-") + state_name(s), draw_start(s));
    for (int i = 0; i < 3; ++i) add(std::string("minimize-") + state_name(kStates[i]), draw_control(false, kStates[i]));
    for (int i = 0; i < 3; ++i) add(std::string("close-") + state_name(kStates[i]), draw_control(true, kStates[i]));
    const std::array<std::pair<const char*, QString>, 5> side{{
        {"top-up", QStringLiteral("Nạp thẻ")},
        {"repair", QStringLiteral("Khôi phục")},
        {"register", QStringLiteral("Đăng ký")},
        {"settings", QStringLiteral("Cài đặt")},
        {"exit", QStringLiteral("Thoát")},
    }};
    for (const auto& [role, label] : side) {
        for (ButtonState s : kStates) add(std::string(role) + "-" + state_name(s), draw_side_button(label, s));
    }
    return images;
}

QImage draw_contact_sheet(const std::vector<NamedImage>& images) {
    const int width = 1024 + 24 + 4 * 140;
    QImage sheet(width, 768 + 16, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x60, 0x66, 0x70));
    QPainter p(&sheet);
    // The background on a checkerboard, with the outline traced in the accent colour.
    for (int y = 8; y < 776; y += 16) {
        for (int x = 8; x < 1032; x += 16) {
            if (((x + y) / 16) % 2) p.fillRect(x, y, 16, 16, QColor(0x78, 0x7E, 0x88));
        }
    }
    p.drawImage(8, 8, images.front().image);
    p.setPen(QColor(0xFF, 0x40, 0x40));
    for (int y = 0; y < kDesignHeight; ++y) {
        for (const auto& [start, end] : silhouette_row(y)) {
            p.drawPoint(8 + start, 8 + y);
            p.drawPoint(8 + end - 1, 8 + y);
        }
    }
    // The buttons in a grid beside it, four states to a row.
    int x = 1048, y = 8, column = 0;
    for (std::size_t i = 1; i < images.size(); ++i) {
        const QImage& image = images[i].image;
        p.drawImage(x + column * 140, y, image);
        const bool row_done = (i == 4) || (i == 7) || (i == 10) || (i >= 11 && (i - 11) % 4 == 3);
        ++column;
        if (row_done) {
            y += image.height() + 8;
            column = 0;
        }
    }
    p.end();
    return sheet.convertToFormat(QImage::Format_RGB888);
}

}  // namespace skin_gen
