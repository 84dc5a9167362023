/*
 * Tests the little-endian reads of ByteCursor, which leave the position unchanged and report where
 * a read started when too few bytes remain. It also tests ByteBuffer writes, which overwrite
 * inside the data and zero-fill any gap when writing past its end.
 */
#include "vantrel/dat/byte_cursor.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "vantrel/test_support/bytes.hpp"

using namespace vantrel::dat;
using vantrel::test::hex;

TEST(ByteCursor, ReadsLittleEndianWithoutMovingOnShortRead) {
  const auto bytes = hex("01 02 03 04 05 06 07");
  ByteCursor cur(bytes);
  EXPECT_EQ(cur.read_u16().value(), 0x0201);
  EXPECT_EQ(cur.read_u32().value(), 0x06050403u);
  auto r = cur.read_u16();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  // The failed read leaves the cursor at 6, so the last byte is still readable below.
  EXPECT_EQ(r.error().position(), 6u);
  EXPECT_EQ(cur.position(), 6u);
  EXPECT_EQ(cur.read_u8().value(), 7);
  EXPECT_FALSE(cur.read_u8().has_value());
}

TEST(ByteCursor, SignedAndFloatReadsKeepBitPatterns) {
  const auto bytes = hex("FF FF FF FF  FE FF  01 00 C0 7F");  // -1, -2, a signalling-free NaN
  ByteCursor cur(bytes);
  EXPECT_EQ(cur.read_i32().value(), -1);
  EXPECT_EQ(cur.read_i16().value(), -2);
  const float f = cur.read_f32().value();
  EXPECT_TRUE(std::isnan(f));
  // The bytes 01 00 C0 7F must come back as exactly 0x7FC00001.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f), 0x7FC00001u);
}

TEST(ByteCursor, ReadBytesIsBoundedByWhatRemains) {
  const auto bytes = hex("AA BB CC");
  ByteCursor cur(bytes);
  EXPECT_FALSE(cur.read_bytes(4).has_value());
  EXPECT_EQ(cur.position(), 0u);
  EXPECT_EQ(cur.read_bytes(3).value().size(), 3u);
  // At the end, a zero-length read still succeeds.
  EXPECT_EQ(cur.read_bytes(0).value().size(), 0u);
}

TEST(ByteBuffer, WritingBeyondTheEndZeroFillsTheGap) {
  ByteBuffer buf;
  buf.write_u8(0x11);
  buf.seek(4);
  buf.write_u16(0x3322);
  EXPECT_EQ(buf.bytes(), hex("11 00 00 00 22 33"));
  buf.seek(1);  // inside: overwrite, then extend
  buf.write_u32(0xDDCCBBAA);
  buf.seek(5);
  // Position 5 holds 33 from the first write; this overwrites it and extends the buffer to 9
  // bytes.
  buf.write_u32(0x01020304);
  EXPECT_EQ(buf.bytes(), hex("11 AA BB CC DD 04 03 02 01"));
  EXPECT_EQ(buf.position(), 9u);
}
