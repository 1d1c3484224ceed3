/*
 * Makes fonts and laid-out texts and keeps them between renders. Fonts live in a deque and are
 * addressed by index, so handles and each text's pointer to its font stay valid as fonts are
 * added. Texts are keyed by string, with one layout per font, mode and width. begin_render must
 * run first in each render because it advances the counter that marks texts as used.
 */
#include "qt/text_cache.hpp"

#include "qt/fonts.hpp"
#include "qt/line_breaks.hpp"

#include <QImage>
#include <QTextOption>

namespace launcher_ui {
namespace {

// Texts kept beyond the ones in use before unused ones are dropped.
constexpr std::size_t kTextsKept = 256;

}  // namespace

QFont make_font(FontFace face, double px, double dpi) {
    QFont font(QString::fromLatin1(face == FontFace::DisplayBold ? kDisplayFontFamily : kBodyFontFamily));
    // Only Body is medium weight, and only DisplayBold uses the display family. For example, 13 px
    // at 96 dpi is 9.75 pt and at 144 dpi is 6.5 pt; a dpi of 0 or less is treated as 96.
    font.setWeight(face == FontFace::Body ? QFont::Medium : QFont::Bold);
    // QFont takes whole pixel sizes only; a point size at the device's resolution keeps the
    // fraction.
    font.setPointSizeF(px * 72.0 / (dpi > 0 ? dpi : 96.0));
    // Glyphs fitted to the pixel grid vertically only, their advances as designed: what Linux
    // gives by default. Windows' default, full hinting through GDI, rounds every advance up to
    // whole pixels at these sizes, and the texts grew wide enough to wrap where they did not.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

void warm_up_first_frame_fonts(double scale, double dpi) {
    struct Size {
        FontFace face;
        double design_px;
    };
    static constexpr Size kFirstFrameSizes[] = {
        {FontFace::DisplayBold, 44}, {FontFace::Body, 11},     {FontFace::Body, 12},     {FontFace::Body, 13},
        {FontFace::BodyBold, 10},    {FontFace::BodyBold, 13}, {FontFace::BodyBold, 14},
    };
    const QString sample = QString::fromUtf8("Lạc Vân: sẵn sàng kiểm tra bản cập nhật 0123456789");
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const Size& size : kFirstFrameSizes) {
        // Each size is design size times scale, made through make_font just as the cache makes its
        // fonts.
        painter.setFont(make_font(size.face, size.design_px * scale, dpi));
        painter.drawText(QPointF(0, 48), sample);
    }
}

void LaidOutText::draw(QPainter& painter, QPointF at) const {
    painter.setFont(*font_);
    painter.drawStaticText(at, layout_);
}

void TextCache::begin_render() {
    ++render_;
    // Eviction starts only past 256 distinct strings; the count is of strings, not of layouts.
    if (texts_.size() <= kTextsKept) return;
    for (auto it = texts_.begin(); it != texts_.end();) {
        // Keeps the layouts the previous render used. If render_ is now 10, one last used at 9
        // stays and one last used at 8 goes; a string left with no layouts is erased.
        std::erase_if(it->second, [this](const LaidOutText& text) { return text.last_used_ + 1 < render_; });
        it = it->second.empty() ? texts_.erase(it) : std::next(it);
    }
}

int TextCache::font(FontFace face, double px) {
    // Matches face and size exactly. The handle is the index, which stays valid because fonts are
    // never removed.
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
        if (fonts_[i].face == face && fonts_[i].px == px) return static_cast<int>(i);
    }
    const double dpi = device_ != nullptr ? device_->logicalDpiY() : 96.0;
    QFont made = make_font(face, px, dpi);
    const double height = device_ != nullptr ? QFontMetricsF(made, device_).height() : QFontMetricsF(made).height();
    fonts_.push_back({face, px, std::move(made), height});
    return static_cast<int>(fonts_.size() - 1);
}

double TextCache::line_height(int font) { return fonts_.at(static_cast<std::size_t>(font)).line_height; }

const LaidOutText& TextCache::line(int font, std::string_view text) { return get(font, text, 0, 0.0); }

const LaidOutText& TextCache::elided(int font, std::string_view text, double width) {
    return get(font, text, 1, width);
}

const LaidOutText& TextCache::wrapped(int font, std::string_view text, double width) {
    return get(font, text, 2, width);
}

const LaidOutText& TextCache::get(int font, std::string_view text, int mode, double width) {
    // Looks the text up by string_view without building a string. A new text gets an empty list
    // before its layout is made.
    auto found = texts_.find(text);
    if (found == texts_.end()) found = texts_.emplace(std::string(text), std::deque<LaidOutText>{}).first;
    for (LaidOutText& laid : found->second) {
        // Font, mode and width must match exactly; line always passes width 0.
        if (laid.font_index_ == font && laid.mode_ == mode && laid.width_ == width) {
            laid.last_used_ = render_;
            return laid;
        }
    }

    const FontEntry& entry = fonts_.at(static_cast<std::size_t>(font));
    const QFontMetricsF metrics = device_ != nullptr ? QFontMetricsF(entry.font, device_) : QFontMetricsF(entry.font);
    // The layout is appended to a deque, so layouts already handed out keep their addresses.
    LaidOutText& laid = found->second.emplace_back();
    laid.font_ = &entry.font;
    laid.font_index_ = font;
    laid.mode_ = mode;
    laid.width_ = width;
    laid.last_used_ = render_;
    laid.serial_ = ++layouts_made_;
    const QString full = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Only mode 1 cuts the text; a wrapped text keeps the full string here.
    laid.shown_ = mode == 1 ? metrics.elidedText(full, Qt::ElideRight, width) : full;
    laid.layout_.setTextFormat(Qt::PlainText);
    laid.layout_.setPerformanceHint(QStaticText::AggressiveCaching);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    laid.layout_.setTextOption(option);
    if (mode == 2) {
        // The lines break where `line_starts` says, each break a line separator in place of its
        // space: the layout itself wraps nothing.
        const auto starts = line_starts(full, width, [&](qsizetype begin, qsizetype end) {
            return metrics.horizontalAdvance(QStringView(full).sliced(begin, end - begin).toString());
        });
        QString broken = full;
        // Each start indexes a line's first character. The character before it becomes U+2028 when
        // it is a space or newline: "ab cd" with start 3 changes index 2 and gives 2 lines.
        for (const qsizetype start : starts) {
            if (broken[start - 1] == u' ' || broken[start - 1] == u'\n') broken[start - 1] = QChar::LineSeparator;
        }
        laid.lines_ = static_cast<int>(starts.size()) + 1;
        laid.layout_.setText(broken);
    } else {
        laid.layout_.setText(laid.shown_);
    }
    laid.layout_.prepare(QTransform(), entry.font);
    if (mode == 2) {
        // A wrapped text's size spans all its lines; a single line is its advance by the font's
        // line height.
        laid.size_ = laid.layout_.size();
    } else {
        laid.size_ = QSizeF(metrics.horizontalAdvance(laid.shown_), entry.line_height);
    }
    return laid;
}

}  // namespace launcher_ui
