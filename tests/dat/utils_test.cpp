/*
 * Tests the compressed u32 format: one byte below 0x80, two bytes after a 0x80 tag, four after a
 * 0xC0 tag. Covers reading every form, errors on truncated input, shortest-form writing with round
 * trips, and refusal of large values.
 */
#include "vantrel/dat/utils.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/bytes.hpp"

using namespace vantrel::dat;
using vantrel::test::hex;

TEST(CompressedU32, ReadsEveryForm) {
  struct Case {
    const char* bytes;
    std::uint32_t want;
    std::size_t consumed;
  };
  // Two bytes give (b0 & 0x3F) << 8 | b1, so BF FF is 0x3FFF; four bytes put that over a
  // little-endian u16, so C1 02 04 03 is 0x0102 << 16 | 0x0304. 80 05 shows longer forms are
  // accepted.
  for (const Case& c : {Case{"7F", 127, 1}, Case{"80 80", 128, 2}, Case{"BF FF", 0x3FFF, 2},
                        Case{"C0 00 00 40", 0x4000, 4}, Case{"FF FF FF FF", 0x3FFFFFFF, 4},
                        Case{"80 05", 5, 2}, Case{"C0 00 05 00", 5, 4},
                        Case{"C1 02 04 03", 0x01020304, 4}}) {
    SCOPED_TRACE(c.bytes);
    const auto bytes = hex(c.bytes);
    ByteCursor cur(bytes);
    auto v = read_compressed_u32(cur);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(cur.position(), c.consumed);
  }
}

TEST(CompressedU32, ShortFormsAreShortReads) {
  struct Case {
    const char* bytes;
    std::size_t stop;  // where the last successful byte read left the cursor
  };
  // C0 00 00 reads two bytes, then its two-byte low half fails with one byte left, so the cursor
  // stays at 2.
  for (const Case& c : {Case{"", 0}, Case{"80", 1}, Case{"C0", 1}, Case{"C0 00", 2}, Case{"C0 00 00", 2}}) {
    SCOPED_TRACE(c.bytes);
    const auto bytes = hex(c.bytes);
    ByteCursor cur(bytes);
    auto v = read_compressed_u32(cur);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().kind(), ReadError::Kind::ShortRead);
    EXPECT_EQ(v.error().text(), "failed to fill whole buffer");
    EXPECT_TRUE(v.error().context().empty());
    EXPECT_EQ(cur.position(), c.stop);
  }
}

TEST(CompressedU32, WritesShortestFormAndRoundTrips) {
  struct Case {
    std::uint32_t value;
    const char* bytes;
  };
  for (const Case& c : {Case{0, "00"}, Case{127, "7F"}, Case{128, "80 80"}, Case{16383, "BF FF"},
                        Case{16384, "C0 00 00 40"}, Case{0x3FFFFFFF, "FF FF FF FF"},
                        Case{0x01020304, "C1 02 04 03"}}) {
    SCOPED_TRACE(c.value);
    ByteBuffer buf;
    ASSERT_TRUE(write_compressed_u32(buf, c.value).has_value());
    EXPECT_EQ(buf.bytes(), hex(c.bytes));
    ByteCursor cur(buf.bytes());
    EXPECT_EQ(read_compressed_u32(cur).value(), c.value);
  }
}

TEST(CompressedU32, RefusesValuesOfThirtyBitsOrMore) {
  for (std::uint32_t v : {0x40000000u, 0xFFFFFFFFu}) {
    ByteBuffer buf;
    buf.write_u16(0xABCD);
    auto r = write_compressed_u32(buf, v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
    EXPECT_EQ(r.error().text(), "u32 value too large for compressed format (>30 bits)");
    // The error position is the buffer length at the call, 2 after the u16 prefix.
    EXPECT_EQ(r.error().position(), 2u);
    EXPECT_EQ(buf.bytes(), hex("CD AB"));  // unchanged
  }
}
