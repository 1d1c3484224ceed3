// Where a text wrapped to a width breaks into lines. Lines break at spaces and are filled as far
// as the width allows, with one exception: a short word (a third of the width at most) alone on
// the last line of a paragraph takes words from the line before, which keeps two words at least,
// while the last line still fits. A lone word under a sentence reads like a stray; moving words
// down fixes it without changing the number of lines. The line before hands down the words after
// its last clause end (".", ":", ";", "!", "?", "…"), so that a last sentence reads whole on its
// line, else its last word; nothing moves when the lone word starts a clause of its own
// ("Đã đăng nhập:" above a name). A longer word is left alone: it fills much of its line by
// itself, and pulling a word down to it would break the line before short.
#pragma once

#include <QStringView>

#include <functional>
#include <vector>

namespace launcher_ui {

// The width of text[begin, end) as it is drawn.
using MeasureText = std::function<double(qsizetype begin, qsizetype end)>;

// The offsets at which the second and later lines of `text` start. A line separator (U+2028) or
// a line feed always ends a line; a word wider than `width` gets a line of its own, where it
// runs past the width. Spaces where a line breaks belong to neither line.
std::vector<qsizetype> line_starts(QStringView text, double width, const MeasureText& measure);

}  // namespace launcher_ui
