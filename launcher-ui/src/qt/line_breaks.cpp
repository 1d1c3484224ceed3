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

// Appends the starts of the second and later lines of one paragraph.
void wrap_paragraph(const std::vector<Word>& words, double width, const MeasureText& measure,
                    std::vector<qsizetype>& starts) {
    // The index of each line's first word.
    std::vector<std::size_t> firsts{0};
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (measure(words[firsts.back()].begin, words[i].end) > width) firsts.push_back(i);
    }
    const std::size_t n = words.size();
    if (firsts.size() >= 2 && firsts.back() == n - 1) {
        const std::size_t before = firsts[firsts.size() - 2];
        if (n - 1 - before >= 3 && measure(words[n - 2].begin, words[n - 1].end) <= width) firsts.back() = n - 2;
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
        wrap_paragraph(words_of(text, begin, end), width, measure, starts);
        if (end == text.size()) return starts;
        begin = end + 1;
        starts.push_back(begin);
    }
}

}  // namespace launcher_ui
