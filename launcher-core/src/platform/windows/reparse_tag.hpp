// What the Windows back end makes of an entry that carries a reparse point. Plain values only,
// without the system's headers, so that the rule can be checked on every system.
#pragma once

#include <cstdint>

namespace launcher_core::platform::win32 {

// The attribute bit that says an entry carries a reparse point (FILE_ATTRIBUTE_REPARSE_POINT).
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;

// Whether a reparse tag makes its entry a link: a name surrogate (bit 29 of the tag), an entry
// that stands for another name: symbolic links, junctions and volume mount points, and their
// kin. A link is never followed and is refused wherever a file or folder is wanted. Every other
// tag is the business of a file system filter that serves the entry's own data: files
// compressed by the overlay filter, deduplicated files, cloud placeholders, unknown tags. Such an
// entry is a file or folder of its own, read, replaced and removed as the entry it is, its data
// reached only through the filter. An app execution alias is one of these too: a file of its
// own, whose data no filter serves, so that reading it fails with the system's error and never
// leads anywhere.
constexpr bool is_link_tag(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

// Whether an entry with these attributes and this tag is a link. The tag counts only where the
// attributes show a reparse point: a listing's record holds the tag in a field that otherwise
// holds the size of the entry's extended attributes.
constexpr bool is_link(std::uint32_t attributes, std::uint32_t tag) {
    return (attributes & kReparsePointAttribute) != 0 && is_link_tag(tag);
}

}  // namespace launcher_core::platform::win32
