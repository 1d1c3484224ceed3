// Grapheme cluster boundaries (the default, extended clusters of Unicode's text segmentation)
// over UTF-8 text, read in place: no copy of the text is made, which matters for passwords.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher_ui::graphemes {

// The start of the last cluster that starts before `offset`, or 0 when there is none.
std::size_t previous_boundary(std::string_view text, std::size_t offset);

// The start of the first cluster that starts after `offset`, or the text's length.
std::size_t next_boundary(std::string_view text, std::size_t offset);

}  // namespace launcher_ui::graphemes
