/*
 * Checks binary reading and writing of the geometric records Frame, Plane, Sphere and Quaternion
 * through read_record and write_record. It pins down field order and sizes, and that a failed read
 * returns ShortRead with one context frame per nesting level, innermost first, each naming its
 * source header, and leaves the cursor where the record began. Round trips must keep float bit
 * patterns exactly, including NaN, infinity, negative zero and subnormals. RecordReader gives the
 * same context and rewind to fields read by hand.
 */
#include "vantrel/dat/primitives.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "vantrel/dat/graphics.hpp"
#include "vantrel/test_support/bytes.hpp"

using namespace vantrel::dat;
using vantrel::test::context_messages;
using vantrel::test::prefix;

namespace {

template <class T>
Bytes packed(const T& v) {
  ByteBuffer buf;
  EXPECT_TRUE(write_record(buf, v).has_value());
  return buf.take();
}

}  // namespace

TEST(Frame, ReadsTwentyEightBytesInFieldOrder) {
  const Frame f{{1.0f, 2.0f, 3.0f}, {0.5f, -0.5f, 0.25f, -0.25f}};
  const Bytes bytes = packed(f);
  // A Frame is a Vector3 origin (12 bytes) followed by a four-float quaternion (16 bytes).
  ASSERT_EQ(bytes.size(), 28u);
  ByteCursor check(bytes);
  EXPECT_EQ(check.read_f32().value(), 1.0f);  // origin first, then w of the orientation
  check.seek(12);
  EXPECT_EQ(check.read_f32().value(), 0.5f);

  ByteCursor cur(bytes);
  EXPECT_EQ(read_record<Frame>(cur).value(), f);
  EXPECT_EQ(cur.position(), 28u);
}

TEST(Frame, EveryPrefixFailsWithOneFramePerLevelAndRewinds) {
  const Bytes bytes = packed(Frame{{1, 2, 3}, {1, 0, 0, 0}});
  // Field names in byte order: origin x, y, z, then orientation w, x, y, z.
  const char* inner_field[] = {"x", "y", "z", "w", "x", "y", "z"};
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor cur(cut);
    auto r = read_record<Frame>(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
    // Each field is 4 bytes, so n / 4 is the field the cut falls in; e.g. n = 13 gives field 3,
    // which is w of the orientation.
    const std::size_t field = n / 4;
    const bool in_origin = field < 3;
    const std::vector<std::string> want = {
        std::string("While parsing field '") + inner_field[field] + "' in " +
            (in_origin ? "Vector3" : "Quaternion"),
        std::string("While parsing field '") + (in_origin ? "origin" : "orientation") + "' in Frame"};
    EXPECT_EQ(context_messages(r.error()), want);
    // A failed read rewinds the cursor to where the record began.
    EXPECT_EQ(cur.position(), 0u);
  }
}

TEST(Frame, TwentySevenBytesFailInQuaternionZ) {
  const Bytes cut = prefix(packed(Frame{}), 27);
  ByteCursor cur(cut);
  auto r = read_record<Frame>(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(context_messages(r.error()),
            (std::vector<std::string>{"While parsing field 'z' in Quaternion",
                                      "While parsing field 'orientation' in Frame"}));
  EXPECT_EQ(cur.position(), 0u);
  // Each context entry records its source file: the inner frame from primitives.hpp, the outer
  // from graphics.hpp.
  EXPECT_TRUE(r.error().context()[0].file.ends_with("primitives.hpp"));
  EXPECT_TRUE(r.error().context()[1].file.ends_with("graphics.hpp"));
}

TEST(Primitives, RoundTripKeepsBitPatternsIncludingNaN) {
  // A NaN with a specific bit pattern, which the round trip must preserve exactly.
  const float nan = std::bit_cast<float>(0x7FC12345u);
  const float inf = std::numeric_limits<float>::infinity();
  const Plane plane{{nan, -0.0f, inf}, -1.5f};
  // 1e-40 is a subnormal float, and the radius is the NaN above.
  const Sphere sphere{{1e-40f, 2, 3}, nan};
  const Quaternion q{nan, 2, 3, 4};  // not normalised, kept as stored

  const auto same_bits = [](const Bytes& a, const Bytes& b) { EXPECT_EQ(a, b); };
  {
    const Bytes b = packed(plane);
    ASSERT_EQ(b.size(), 16u);
    ByteCursor cur(b);
    same_bits(packed(read_record<Plane>(cur).value()), b);
  }
  {
    const Bytes b = packed(sphere);
    ASSERT_EQ(b.size(), 16u);
    ByteCursor cur(b);
    same_bits(packed(read_record<Sphere>(cur).value()), b);
  }
  {
    const Bytes b = packed(q);
    ByteCursor cur(b);
    same_bits(packed(read_record<Quaternion>(cur).value()), b);
  }
}

TEST(Primitives, NestedFailureInsidePlaneNamesBothLevels) {
  // Six bytes hold normal.x and half of normal.y, so the failure is in y.
  const Bytes cut = prefix(packed(Plane{}), 6);
  ByteCursor cur(cut);
  auto r = read_record<Plane>(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(context_messages(r.error()),
            (std::vector<std::string>{"While parsing field 'y' in Vector3",
                                      "While parsing field 'normal' in Plane"}));
}

TEST(RecordReader, HandWrittenFieldsGetContextAndRewind) {
  const Bytes bytes = vantrel::test::hex("AA BB CC DD 01");
  ByteCursor cur(bytes);
  cur.seek(0);
  RecordReader r(cur, "Texture");
  // The first field reads four bytes successfully.
  auto id = r.field("id", [&] { return cur.read_u32(); });
  ASSERT_TRUE(id.has_value());
  // Only one byte remains for a u32, so the field fails with context naming it and the record
  // type.
  auto next = r.field("_unknown", [&] { return cur.read_u32(); });
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().context().at(0).message, "While parsing field '_unknown' in Texture");
  // The cursor is rewound to the start of the record, not to the end of the field that succeeded.
  EXPECT_EQ(cur.position(), 0u);
}
