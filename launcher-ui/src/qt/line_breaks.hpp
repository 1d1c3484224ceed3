// Where a text wrapped to a width breaks into lines. Lines break at spaces and are filled as far
// as the width allows, with one exception: the last line of a paragraph never holds one word
// alone while the line before it can hand it its last word, keep two words and the last line
// still fit. A lone word under a sentence reads like a stray; moving one word down fixes it
// without changing the number of lines.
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
