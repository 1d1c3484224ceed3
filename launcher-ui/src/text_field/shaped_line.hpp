// What a text field needs of one shaped line of its display text: positions by display offset
// (UTF-8 bytes of the display text) and the offset under an x position. The Qt layer shapes with
// QTextLayout; model tests use a line of fixed-advance characters.
#pragma once

#include <cstddef>
#include <optional>

namespace launcher_ui {

// A rectangle in window pixels.
struct FieldBounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;

    bool contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    bool operator==(const FieldBounds&) const = default;
};

class ShapedLine {
public:
    virtual ~ShapedLine() = default;
    // The x of the caret position before the character at `display_offset`, from the line's
    // start; the line's width at or past the end.
    virtual float x_for_index(std::size_t display_offset) const = 0;
    // The caret position nearest to `x` (0 left of the line, the end right of it).
    virtual std::size_t closest_index_for_x(float x) const = 0;
    // The character under `x`: its start offset, or none left of the line or past its end.
    virtual std::optional<std::size_t> index_for_x(float x) const = 0;
};

}  // namespace launcher_ui
