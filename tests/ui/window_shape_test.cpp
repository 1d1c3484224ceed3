#include "skin/button_kind.hpp"
#include "skin/window_shape.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace launcher_ui {
namespace {

std::vector<std::uint8_t> committed_table() {
    const std::string bytes = launcher_test::read_file(std::filesystem::path(ZOKA_ASSETS_DIR) / "skin/window_shape.bin");
    return {bytes.begin(), bytes.end()};
}

struct RowSpans {
    int y;
    std::vector<std::pair<int, int>> spans;
};

std::vector<RowSpans> decode_rows(const std::vector<std::uint8_t>& t) {
    std::vector<RowSpans> rows;
    std::size_t at = 4;
    auto u16 = [&t](std::size_t i) { return t[i] | (t[i + 1] << 8); };
    for (int y = 0; y < kShapeRows; ++y) {
        RowSpans row{y, {}};
        const int n = u16(at);
        at += 2;
        for (int i = 0; i < n; ++i, at += 4) row.spans.emplace_back(u16(at), u16(at + 2));
        rows.push_back(row);
    }
    EXPECT_EQ(at, t.size()) << "the table ends exactly after row 767";
    return rows;
}

TEST(WindowShapeTable, CommittedTableHasTheOutlineStatistics) {
    const auto table = committed_table();
    ASSERT_EQ(table.size(), 5084u);
    EXPECT_EQ(table[0] | (table[1] << 8), 1024);
    EXPECT_EQ(table[2] | (table[3] << 8), 768);
    const auto rows = decode_rows(table);
    std::size_t spans = 0, even_spans = 0, max_per_row = 0;
    int min_x = 1 << 20, max_x = 0, min_x_even = 1 << 20, max_x_even = 0;
    for (const auto& row : rows) {
        const bool expect_spans = row.y >= 21 && row.y <= 759;
        EXPECT_EQ(!row.spans.empty(), expect_spans) << "row " << row.y;
        spans += row.spans.size();
        max_per_row = std::max(max_per_row, row.spans.size());
        for (auto [a, b] : row.spans) {
            EXPECT_LT(a, b);
            min_x = std::min(min_x, a);
            max_x = std::max(max_x, b);
            if (row.y % 2 == 0 && row.y >= 22 && row.y <= 758) {
                ++even_spans;
                min_x_even = std::min(min_x_even, a);
                max_x_even = std::max(max_x_even, b);
            }
        }
    }
    EXPECT_EQ(spans, 886u);
    EXPECT_EQ(even_spans, 440u);
    EXPECT_LE(max_per_row, 5u);
    EXPECT_EQ(min_x, 0);
    EXPECT_EQ(max_x, 1021);
    EXPECT_EQ(min_x_even, 0);
    EXPECT_EQ(max_x_even, 1021);
    const auto& row100 = rows[100].spans;
    EXPECT_NE(std::find(row100.begin(), row100.end(), std::pair{89, 449}), row100.end());
}

TEST(WindowShapeRects, ScaleOneGivesOneRectanglePerSpan) {
    const auto rects = window_shape_rects(committed_table(), 1.0f);
    EXPECT_EQ(rects.size(), 886u);
    EXPECT_EQ(bounding_box(rects), (ShapeRect{0, 21, 1021, 760}));
}

TEST(WindowShapeRects, HalfScaleDropsRowsOfZeroHeightAndWidensSpans) {
    const auto rects = window_shape_rects(committed_table(), 0.5f);
    EXPECT_EQ(rects.size(), 440u);
    EXPECT_EQ(bounding_box(rects), (ShapeRect{0, 11, 511, 380}));
    // Row 21 (top 10.5 -> 11, bottom 11) gives nothing; row 100 (50, 50.5 -> 51) gives 44..225.
    for (const auto& r : rects) EXPECT_NE(r.top, r.bottom);
    EXPECT_NE(std::find(rects.begin(), rects.end(), ShapeRect{44, 50, 225, 51}), rects.end());
}

TEST(WindowShapeRects, ValuesSaturateAndNanBecomesZero) {
    EXPECT_EQ(saturate_to_i32(std::nan("")), 0);
    EXPECT_EQ(saturate_to_i32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturate_to_i32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturate_to_i32(-7.0), -7);

    const auto huge = window_shape_rects(committed_table(), 3e6f);
    ASSERT_FALSE(huge.empty());
    EXPECT_EQ(huge.back().right, std::numeric_limits<std::int32_t>::max());
    // At NaN every row rounds to 0..0: no row has height, so nothing is gathered.
    EXPECT_TRUE(window_shape_rects(committed_table(), std::nanf("")).empty());
}

TEST(WindowShapeRects, TruncatedTableKeepsWhatWasRead) {
    auto table = committed_table();
    const auto full = window_shape_rects(table, 1.0f);
    // Cut in the middle of a span of row 21 (its count at 4 + 21·2, its first span after it).
    const std::size_t row21_first_span = 4 + 21 * 2 + 2;
    table.resize(row21_first_span + 4 + 2);  // first span whole, second cut
    const auto cut = window_shape_rects(table, 1.0f);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front(), full.front());
    EXPECT_TRUE(window_shape_rects(std::vector<std::uint8_t>(3), 1.0f).empty());
}

TEST(WindowShapeRegion, HeaderAndRectanglesAreLittleEndian) {
    const std::vector<ShapeRect> rects{{1, 2, 3, 4}, {-5, 0, 10, 1}};
    const auto data = region_data(rects);
    ASSERT_EQ(data.size(), 32u + 32u);
    const std::uint8_t header[32] = {32, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 32, 0, 0, 0,
                                     0xFB, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 10, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(std::memcmp(data.data(), header, 32), 0);
    std::int32_t second_left = 0;
    std::memcpy(&second_left, data.data() + 48, 4);
    EXPECT_EQ(second_left, -5);
    EXPECT_TRUE(region_data({}).empty());

    // The skin's own region at scale 1: 886 rectangles, 14,176 bytes, box {0, 21, 1021, 760}.
    const auto skin = region_data(window_shape_rects(committed_table(), 1.0f));
    const std::uint8_t skin_header[32] = {32, 0, 0, 0, 1, 0, 0, 0, 0x76, 0x03, 0, 0, 0x60, 0x37, 0, 0,
                                          0, 0, 0, 0, 21, 0, 0, 0, 0xFD, 0x03, 0, 0, 0xF8, 0x02, 0, 0};
    ASSERT_EQ(skin.size(), 32u + 16u * 886u);
    EXPECT_EQ(std::memcmp(skin.data(), skin_header, 32), 0);
}

TEST(ButtonKinds, ImagesFollowStateWithControlsCappedAtPressed) {
    EXPECT_EQ(skin_image_index(ButtonKind::Start, ButtonVisualState::Disabled), 4);
    EXPECT_EQ(skin_image_index(ButtonKind::TopUp, ButtonVisualState::Normal), 11);
    EXPECT_EQ(skin_image_index(ButtonKind::Exit, ButtonVisualState::Disabled), 30);
    EXPECT_EQ(skin_image_index(ButtonKind::Minimize, ButtonVisualState::Disabled), 7);
    EXPECT_EQ(skin_image_index(ButtonKind::Close, ButtonVisualState::Hover), 9);
    std::set<std::string_view> ids;
    for (const auto& info : kButtonKinds) ids.insert(info.element_id);
    EXPECT_EQ(ids.size(), kButtonKindCount);
    EXPECT_EQ(button_kind_from_byte(255), std::nullopt);
    EXPECT_EQ(button_kind_from_byte(7), ButtonKind::Close);
}

}  // namespace
}  // namespace launcher_ui
