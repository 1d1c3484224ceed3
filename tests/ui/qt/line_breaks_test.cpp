// Where wrapped texts break, measured in a font where every character is one unit wide.
#include "qt/line_breaks.hpp"

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using launcher_ui::line_starts;

// The lines of `text` wrapped at `width`, without the spaces where they break.
std::vector<std::string> wrapped_lines(const std::string& text, double width) {
    const QString q = QString::fromStdString(text);
    // The measure callback counts each UTF-16 unit as one unit of width, so `width` is a count of
    // characters. `line_starts` gives the index where each line after the first begins, so N
    // starts make N+1 lines.
    const auto starts = line_starts(q, width, [](qsizetype begin, qsizetype end) { return double(end - begin); });
    std::vector<std::string> lines;
    qsizetype begin = 0;
    // The loop runs one step past the last start so the final line, which ends at the text's size,
    // is kept. An empty text has no starts and gives one empty line, as the "empty" case expects.
    for (std::size_t i = 0; i <= starts.size(); ++i) {
        const qsizetype end = i < starts.size() ? starts[i] : q.size();
        // `trimmed` drops the breaking space whether a start falls on it or after it. For "aa bb
        // cc dd" at width 8 this yields "aa bb" and "cc dd".
        lines.push_back(q.sliced(begin, end - begin).trimmed().toStdString());
        begin = end;
    }
    return lines;
}

TEST(LineStarts, FillEachLineAndLeaveNoShortWordAloneAtTheEnd) {
    struct Case {
        const char* name;
        std::string text;
        double width;
        std::vector<std::string> lines;
    };
    // Each case gives a name for the rule it checks, the text, the width in characters and the
    // expected lines with their break spaces removed.
    const std::vector<Case> cases = {
        {"fits on one line", "aa bb cc", 8, {"aa bb cc"}},
        {"a lone last word takes the word before it", "aa bb cc dd", 8, {"aa bb", "cc dd"}},
        {"only the last line changes", "a b c d e f g", 5, {"a b c", "d e", "f g"}},
        {"the line before keeps two words", "aaa bbb c", 7, {"aaa bbb", "c"}},
        {"two words that do not fit stay apart", "a b cccccc dddddd", 10, {"a b cccccc", "dddddd"}},
        {"two words on the last line are left alone", "aa bb cc dd ee", 8, {"aa bb cc", "dd ee"}},
        {"a word wider than the line has a line to itself", "aaaaaaaaaa b c", 5, {"aaaaaaaaaa", "b c"}},
        {"a line separator always breaks", "aa bb\u2028cc dd", 100, {"aa bb", "cc dd"}},
        {"each paragraph is wrapped alone", "aa bb cc dd\u2028ee", 8, {"aa bb", "cc dd", "ee"}},
        {"spaces between words are kept inside a line", "a  b  c", 100, {"a  b  c"}},
        {"empty", "", 10, {""}},
        {"Vietnamese status", "Phiên khởi chạy đã hết hạn hoặc máy chủ chưa phản hồi. Hãy bấm Chơi để thử lại.", 76,
         {"Phiên khởi chạy đã hết hạn hoặc máy chủ chưa phản hồi.", "Hãy bấm Chơi để thử lại."}},
        {"a word that fills a third of the line stays alone", "aa bb cc dddd", 11, {"aa bb cc", "dddd"}},
        {"a word just under a third of the line is moved to", "aa bb cc ddd", 11, {"aa bb", "cc ddd"}},
        {"a lone word after a clause end stays", "Đã đăng nhập: Lan", 16, {"Đã đăng nhập:", "Lan"}},
        {"the words after the line's last clause end move down together", "aa bb. cc dd ee ff", 15,
         {"aa bb.", "cc dd ee ff"}},
        {"a clause end that would leave one word above lends one word instead", "aa. bb cc dd", 10,
         {"aa. bb", "cc dd"}},
        {"the unreadable sign-in notice", "Không đọc được thông tin đăng nhập đã lưu trên máy này. Hãy đăng nhập lại.", 70,
         {"Không đọc được thông tin đăng nhập đã lưu trên máy này.", "Hãy đăng nhập lại."}},
    };
    // `EXPECT_EQ` does not stop the test, so every case runs after a failure, and the streamed
    // name tells which case failed.
    for (const Case& c : cases) {
        EXPECT_EQ(wrapped_lines(c.text, c.width), c.lines) << c.name;
    }
}

}  // namespace
