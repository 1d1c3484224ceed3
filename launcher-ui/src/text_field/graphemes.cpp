#include "text_field/graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace launcher_ui::graphemes {

namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextClose {
    void operator()(UText* text) const { utext_close(text); }
};

// One character break iterator per thread, pointed at the text for each query. A UText over
// UTF-8 reports native (byte) indexes, so the answers are byte offsets without conversion.
UBreakIterator* iterator_over(std::string_view text, std::unique_ptr<UText, TextClose>& handle) {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorClose> made(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    if (!iterator) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    handle.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status) || !handle) return nullptr;
    ubrk_setUText(iterator.get(), handle.get(), &status);
    if (U_FAILURE(status)) return nullptr;
    return iterator.get();
}

}  // namespace

std::size_t previous_boundary(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    if (offset == 0) return 0;
    std::unique_ptr<UText, TextClose> handle;
    UBreakIterator* iterator = iterator_over(text, handle);
    // Without the segmentation data a code point is the best unit left.
    if (iterator == nullptr) {
        std::size_t i = offset - 1;
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) --i;
        return i;
    }
    // ICU moves an index inside a character back to the character's start before searching,
    // which would skip the cluster that holds the offset; that start is the answer when it is
    // a cluster boundary itself.
    std::size_t from = offset;
    while (from < text.size() && from > 0 && (static_cast<unsigned char>(text[from]) & 0xc0) == 0x80) --from;
    if (from != offset && ubrk_isBoundary(iterator, static_cast<int32_t>(from))) return from;
    const int32_t found = ubrk_preceding(iterator, static_cast<int32_t>(from));
    return found == UBRK_DONE ? 0 : static_cast<std::size_t>(found);
}

std::size_t next_boundary(std::string_view text, std::size_t offset) {
    if (offset >= text.size()) return text.size();
    std::unique_ptr<UText, TextClose> handle;
    UBreakIterator* iterator = iterator_over(text, handle);
    if (iterator == nullptr) {
        std::size_t i = offset + 1;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
        return i;
    }
    const int32_t found = ubrk_following(iterator, static_cast<int32_t>(offset));
    return found == UBRK_DONE ? text.size() : static_cast<std::size_t>(found);
}

}  // namespace launcher_ui::graphemes
