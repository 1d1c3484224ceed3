#include "qt/line_breaks.hpp"

#include <QChar>

namespace launcher_ui {
namespace {

struct Word {
    qsizetype begin = 0;
    qsizetype end = 0;
};

bool ends_line(QChar c) { return c == QChar::LineSeparator || c == u'\n'; }

// The words of text[begin, end), which holds no line separator.
std::vector<Word> words_of(QStringView text, qsizetype begin, qsizetype end) {
    std::vector<Word> words;
    qsizetype i = begin;
    while (i < end) {
        while (i < end && text[i] == u' ') ++i;
        if (i == end) break;
        const qsizetype word_begin = i;
        while (i < end && text[i] != u' ') ++i;
        words.push_back({word_begin, i});
    }
    return words;
}

bool ends_clause(QStringView text, const Word& word) {
    const QChar last = text[word.end - 1];
    return last == u'.' || last == u':' || last == u';' || last == u'!' || last == u'?' || last == QChar(0x2026);
}

// The first word of a paragraph's last line when that line would hold `words`' last word alone;
// `before` is the first word of the line above it.
std::size_t last_line_first(QStringView text, const std::vector<Word>& words, std::size_t before, double width,
                            const MeasureText& measure) {
    const std::size_t lone = words.size() - 1;
    if (measure(words[lone].begin, words[lone].end) * 3 > width) return lone;
    std::size_t clause = lone;  // the first word after the line's last clause end
    while (clause > before && !ends_clause(text, words[clause - 1])) --clause;
    if (clause == lone) return lone;
    const auto fits_from = [&](std::size_t first) {
        return first >= before + 2 && measure(words[first].begin, words[lone].end) <= width;
    };
    if (clause > before && fits_from(clause)) return clause;
    return fits_from(lone - 1) ? lone - 1 : lone;
}

// Appends the starts of the second and later lines of one paragraph.
void wrap_paragraph(QStringView text, const std::vector<Word>& words, double width, const MeasureText& measure,
                    std::vector<qsizetype>& starts) {
    // The index of each line's first word.
    std::vector<std::size_t> firsts{0};
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (measure(words[firsts.back()].begin, words[i].end) > width) firsts.push_back(i);
    }
    if (firsts.size() >= 2 && firsts.back() == words.size() - 1) {
        firsts.back() = last_line_first(text, words, firsts[firsts.size() - 2], width, measure);
    }
    for (std::size_t i = 1; i < firsts.size(); ++i) starts.push_back(words[firsts[i]].begin);
}

}  // namespace

std::vector<qsizetype> line_starts(QStringView text, double width, const MeasureText& measure) {
    std::vector<qsizetype> starts;
    qsizetype begin = 0;
    for (;;) {
        qsizetype end = begin;
        while (end < text.size() && !ends_line(text[end])) ++end;
        wrap_paragraph(text, words_of(text, begin, end), width, measure, starts);
        if (end == text.size()) return starts;
        begin = end + 1;
        starts.push_back(begin);
    }
}

}  // namespace launcher_ui
