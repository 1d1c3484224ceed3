// The zeroing buffers: every block they give back is all zeros, through growth, copies and
// release; the std::string wipe; and the JSON reader's copy of an escaped secret.
#include "secret.hpp"

#include "json/reader.hpp"
#include "json/secret_codec.hpp"
#include "support/zeroing_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace launcher_core {
namespace {

using launcher_test::ZeroingCheck;

TEST(SecretString, EveryOutgrownAndReleasedBlockIsZero) {
    // ZeroingCheck counts the blocks freed while it lives and how many of them were not all zeros;
    // the inner scope frees every buffer before the counts are read.
    ZeroingCheck check;
    {
        SecretString text;
        // 300 characters pushed one at a time outgrow the block several times, and each outgrown
        // block is freed.
        for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));  // several moves
        SecretString copy = text;
        copy.append("tail");
        EXPECT_EQ(copy.view().substr(0, 3), "abc");
        EXPECT_EQ(copy.size(), 304U);
    }
    // At least four: the blocks text outgrew, plus the final blocks of text and copy.
    EXPECT_GE(check.freed_blocks(), 4U);
    EXPECT_EQ(check.dirty_blocks(), 0U);
}

TEST(SecretString, EvenOneCharacterLivesInAZeroingBlock) {
    ZeroingCheck check;
    { SecretString text("k"); }
    EXPECT_EQ(check.freed_blocks(), 1U);
    EXPECT_EQ(check.dirty_blocks(), 0U);
}

TEST(SecretBytes, ResizedAndMovedBytesLeaveOnlyZeros) {
    ZeroingCheck check;
    {
        SecretBytes bytes(16);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
        bytes.resize(64);
        SecretBytes moved = std::move(bytes);
        // Bytes 0 to 15 hold 0xA0 to 0xAF, so index 15 is 0xAF; the resize filled 16 to 63 with
        // zeros.
        EXPECT_EQ(moved[15], 0xAF);
        EXPECT_EQ(moved[16], 0);
    }
    // Two blocks: the 16-byte one the resize left behind and the 64-byte one freed with moved; the
    // move itself frees none.
    EXPECT_EQ(check.freed_blocks(), 2U);
    EXPECT_EQ(check.dirty_blocks(), 0U);
}

TEST(WipeString, ZeroesTheWholeStorageOfShortAndLongStrings) {
    for (const std::size_t length : {std::size_t{5}, std::size_t{200}}) {
        std::string text(length, 'x');
        // 5 becomes 2 and 200 becomes 100; the capacity stays, so the remaining 'x' bytes are
        // still in storage.
        text.resize(length / 2);  // the tail beyond the size still holds secret bytes
        const char* storage = text.data();
        const std::size_t capacity = text.capacity();
        wipe_string(text);
        EXPECT_TRUE(text.empty());
        // The storage is zeroed in place, not released, so the next line still reads the string's
        // own buffer.
        EXPECT_EQ(text.data(), storage);
        EXPECT_EQ(std::string_view(storage, capacity), std::string(capacity, '\0')) << length;
    }
}

TEST(SecretCodec, ReadsEscapesAndWipesTheReadersCopy) {
    const std::string text = R"(["s\u0065cret-with-an-escape-and-long-enough-to-leave-the-inline-buffer", "x\ny"])";
    json::Reader in(text);
    json::Reader::ArrayFrame frame;
    ASSERT_TRUE(in.begin_array(frame));
    ASSERT_EQ(in.next_element(frame), json::Next::item);
    std::string_view escaped;
    ASSERT_TRUE(in.read_string_view(escaped));
    ASSERT_EQ(escaped.substr(0, 6), "secret");
    const char* reader_copy = escaped.data();
    const std::size_t length = escaped.size();
    // reader_copy still points at that scratch copy, which must now be all zeros.
    in.wipe_scratch();
    EXPECT_EQ(std::string_view(reader_copy, length), std::string(length, '\0'));

    // The codec takes its copy before the wipe; the reader keeps working after it.
    json::Reader again(text);
    std::vector<SecretString> values;
    ASSERT_TRUE(json::Codec<std::vector<SecretString>>::read(again, values));
    ASSERT_EQ(values.size(), 2U);
    EXPECT_EQ(values[0], "secret-with-an-escape-and-long-enough-to-leave-the-inline-buffer");
    EXPECT_EQ(values[1], "x\ny");
}

}  // namespace
}  // namespace launcher_core
