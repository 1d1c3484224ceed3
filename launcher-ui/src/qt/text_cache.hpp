// Fonts and laid-out texts of the main window, built once and reused across renders.
//
// Fonts are made once per face and size (sizes in logical pixels may be fractional: they are
// turned into point sizes for the paint device's resolution). Texts are laid out once per
// text, font and width and kept while they are in use; texts not used by the last render are
// dropped when the cache grows, so a changing progress text does not grow it without bound.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace launcher_ui {

enum class FontFace : std::uint8_t {
    Body,         // "Be Vietnam Pro"
    BodyBold,     // "Be Vietnam Pro", weight 700
    DisplayBold,  // "Charm", weight 700
};

// A font of `face` whose pixel size is `px` on a device of `dpi` dots per inch.
QFont make_font(FontFace face, double px, double dpi);

// Draws a sample of each face at the sizes the main window's first frame uses (design sizes
// times `scale`) into a small image and throws it away. The font system's first use is slow
// (about 100 ms under Wine, where its set-up is shared by every thread): done on another
// thread while the native window is being made, the first paint no longer waits for it.
// Safe on any thread once the fonts are registered; needs the application.
void warm_up_first_frame_fonts(double scale, double dpi);

// One text laid out in one font: a single line, a single line cut with an ellipsis at a
// width, or wrapped at a width.
class LaidOutText {
public:
    QSizeF size() const { return size_; }
    const QFont& font() const { return *font_; }
    const QString& text() const { return shown_; }
    // The text as it is drawn: `text()` with a line separator (U+2028) where each wrapped line
    // breaks.
    QString laid_out() const { return layout_.text(); }
    // How many lines the text is laid out on.
    int lines() const { return lines_; }
    // Draws the text with its top-left corner at `at`; the painter's pen gives the colour.
    void draw(QPainter& painter, QPointF at) const;
    // Different for every layout the cache made: a frame that showed this serial showed these
    // very glyphs (an address may be reused once the cache drops texts).
    std::uint64_t serial() const { return serial_; }

private:
    friend class TextCache;
    const QFont* font_ = nullptr;
    int font_index_ = -1;
    int mode_ = 0;  // 0 line, 1 elided, 2 wrapped
    double width_ = 0.0;
    QString shown_;
    QStaticText layout_;
    QSizeF size_;
    int lines_ = 1;
    std::uint64_t last_used_ = 0;
    std::uint64_t serial_ = 0;
};

class TextCache {
public:
    explicit TextCache(const QPaintDevice* device) : device_(device) {}
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // Called once at the start of each render.
    void begin_render();

    // A font handle for `face` at `px` logical pixels (made on first use).
    int font(FontFace face, double px);
    double line_height(int font);
    const QFont& qfont(int font) const { return fonts_[static_cast<std::size_t>(font)].font; }

    // `text` on one line at its natural width.
    const LaidOutText& line(int font, std::string_view text);
    // `text` on one line, cut with an ellipsis when wider than `width`.
    const LaidOutText& elided(int font, std::string_view text, double width);
    // `text` wrapped at spaces to `width` (`line_starts`: never one word alone on the last line
    // when the line before can spare one).
    const LaidOutText& wrapped(int font, std::string_view text, double width);

    // How many fonts and text layouts were made so far (for the frame benchmark).
    std::size_t fonts_made() const { return fonts_.size(); }
    std::size_t layouts_made() const { return layouts_made_; }

private:
    struct FontEntry {
        FontFace face;
        double px;
        QFont font;
        double line_height;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    const LaidOutText& get(int font, std::string_view text, int mode, double width);

    const QPaintDevice* device_;
    std::deque<FontEntry> fonts_;
    std::unordered_map<std::string, std::deque<LaidOutText>, Hash, std::equal_to<>> texts_;
    std::uint64_t render_ = 0;
    std::size_t layouts_made_ = 0;
};

}  // namespace launcher_ui
