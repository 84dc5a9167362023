/*
 * Checks the readers and writers for SWVertex, CVertexArray and Polygon. The tests cover field
 * order and exact byte sizes, round trips back to the same bytes, and how truncation is reported:
 * always ShortRead, with context frames naming the field and, for a vertex, the cursor rewound to
 * where it began. They also check that each writer refuses lists that disagree with their stored
 * count before writing any byte.
 */
#include "vantrel/dat/graphics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::Face;
using vantrel::test::context_messages;
using vantrel::test::hex;
using vantrel::test::make_polygon;
using vantrel::test::prefix;

namespace {

// A failed write is recorded as a test failure, and the buffer's bytes are returned regardless.
template <class T>
Bytes written(const T& v) {
  ByteBuffer buf;
  EXPECT_TRUE(v.write(buf).has_value());
  return buf.take();
}

// num_uvs is set from the list, so the vertex passes the writer's count check. The x coordinate
// lets tests tell vertices apart.
SWVertex vertex_at(float x, std::vector<Vec2Duv> uvs) {
  SWVertex v;
  v.num_uvs = static_cast<std::uint16_t>(uvs.size());
  v.origin = {x, 0, 0};
  v.normal = {0, 0, 1};
  v.uvs.assign(uvs.begin(), uvs.end());
  return v;
}

}  // namespace

TEST(SWVertex, ReadsFieldsThenUvPairs) {
  // num_uvs 2 | origin (1, 2, 3) | normal (0, 0, 1) | (0.5, 0.25) (1, 0)
  const Bytes bytes = hex(
      "02 00  0000803F 00000040 00004040  00000000 00000000 0000803F"
      "0000003F 0000803E  0000803F 00000000");
  ByteCursor cur(bytes);
  const SWVertex v = SWVertex::read(cur).value();
  // The vertex takes 42 bytes: 2 for num_uvs, 12 for origin, 12 for normal and 2 x 8 for the uv
  // pairs.
  EXPECT_EQ(cur.position(), 42u);
  EXPECT_EQ(v.num_uvs, 2);
  EXPECT_EQ(v.origin, (Vector3{1, 2, 3}));
  EXPECT_EQ(v.normal, (Vector3{0, 0, 1}));
  EXPECT_THAT(v.uvs, testing::ElementsAre(Vec2Duv{0.5f, 0.25f}, Vec2Duv{1.0f, 0.0f}));
  EXPECT_EQ(written(v), bytes);
}

// This 34-byte vertex is cut at every length, and each cut must fail, name the innermost field and
// outer field it stopped in, and leave the cursor back at 0.
TEST(SWVertex, EveryPrefixNamesTheFieldItStoppedInAndRewinds) {
  const Bytes bytes = written(vertex_at(1, {{0.5f, 0.25f}}));  // 2 + 12 + 12 + 8 bytes
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor cur(cut);
    const auto r = SWVertex::read(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
    // A failed SWVertex read rewinds the cursor to where the vertex began.
    EXPECT_EQ(cur.position(), 0u);
    std::vector<std::string> want;
    if (n < 2) {
      want = {"While parsing field 'num_uvs' in SWVertex"};
    } else if (n < 26) {
      const char* axis[] = {"x", "y", "z"};
      // The axis is (n - 2) % 12 / 4. For n = 19 that is 17 % 12 = 5, then 5 / 4 = 1, giving y,
      // and since n is not below 14 the outer frame is normal.
      want = {std::string("While parsing field '") + axis[(n - 2) % 12 / 4] + "' in Vector3",
              n < 14 ? "While parsing field 'origin' in SWVertex"
                     : "While parsing field 'normal' in SWVertex"};
    } else {
      // Bytes 26 to 29 hold u and bytes 30 to 33 hold v. The Vec2Duv frame comes first, then the
      // SWVertex frame.
      want = {n < 30 ? "While parsing field 'u' in Vec2Duv" : "While parsing field 'v' in Vec2Duv",
              "While parsing field 'uvs' in SWVertex"};
    }
    EXPECT_EQ(context_messages(r.error()), want);
  }
}

TEST(CVertexArray, OtherTypesReadOnlyTheHeader) {
  // With a vertex type other than 1, the count is read but no entries are, so the cursor stops
  // after the 8-byte header.
  const Bytes bytes = hex("00000000 05000000 FFFF");  // type 0, count 5, then unrelated bytes
  ByteCursor cur(bytes);
  const CVertexArray a = CVertexArray::read(cur).value();
  EXPECT_EQ(cur.position(), 8u);
  EXPECT_EQ(a.vertex_type, 0);
  EXPECT_TRUE(a.vertices.empty());
}

// Vertices are kept in a map keyed by index, so a repeated index overwrites the earlier entry. The
// writer takes its count from the map and emits indices in ascending order.
TEST(CVertexArray, WritesAscendingIndicesAndKeepsTheLastOfARepeatedIndex) {
  // Entries stored for 2, 0, 7, 1, 7: written back as 0, 1, 2, 7 with the second vertex 7.
  ByteBuffer in;
  in.write_i32(1);
  in.write_u32(5);
  for (const auto& [index, x] : std::vector<std::pair<std::uint16_t, float>>{
           {2, 2.0f}, {0, 0.0f}, {7, 70.0f}, {1, 1.0f}, {7, 7.0f}}) {
    in.write_u16(index);
    ASSERT_TRUE(vertex_at(x, {{x, x}}).write(in).has_value());
  }
  const Bytes bytes = in.take();
  ByteCursor cur(bytes);
  const CVertexArray a = CVertexArray::read(cur).value();
  EXPECT_EQ(cur.position(), bytes.size());
  ASSERT_EQ(a.vertices.size(), 4u);
  // 7.0 comes from the second index-7 entry, which replaced the 70.0 one.
  EXPECT_EQ(a.vertices.at(7).origin.x, 7.0f);

  ByteBuffer want;
  want.write_i32(1);
  want.write_u32(4);
  for (const std::uint16_t index : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{7}}) {
    want.write_u16(index);
    ASSERT_TRUE(a.vertices.at(index).write(want).has_value());
  }
  EXPECT_EQ(written(a), want.bytes());
  // 8 header bytes plus 4 x (2 index bytes + a 34-byte vertex with one uv) = 152 bytes.
  EXPECT_EQ(want.size(), 8u + 4 * (2 + 34));
}

TEST(CVertexArray, TruncationIsBareOutsideAVertexAndFramedInside) {
  CVertexArray a;
  a.vertices[3] = vertex_at(3, {});
  const Bytes bytes = written(a);  // 8 header + 2 index + 26 vertex
  ASSERT_EQ(bytes.size(), 36u);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor cur(cut);
    const auto r = CVertexArray::read(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
    // Cuts below 10 bytes land in the header or the index and carry no frame. Longer cuts fall
    // inside the vertex, so they are framed and the cursor is rewound to the vertex start at 10.
    EXPECT_EQ(r.error().context().empty(), n < 10);
    if (n >= 10) {
      EXPECT_EQ(cur.position(), 10u);  // back at the vertex, after its index
    }
  }
}

TEST(CVertexArray, CountLargerThanTheDataIsAShortRead) {
  // The count 0xFFFFFFFF cannot be met by the two bytes that follow, so the read must fail with
  // ShortRead.
  const Bytes bytes = hex("01000000 FFFFFFFF 0000");
  ByteCursor cur(bytes);
  const auto r = CVertexArray::read(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
}

// A polygon has 10 fixed bytes (count 1, flags 1, sides 4, pos 2, neg 2) plus 2 per vertex id.
// Positive uvs add 1 byte per corner unless flag 0x04 is set. Negative uvs add 1 byte per corner
// only when sides_type is 2 and flag 0x08 is clear. For example, 3 corners with sides 2 and flags
// 0 give 10 + 6 + 3 + 3 = 22.
TEST(Polygon, SizeFollowsFlagsAndSidesType) {
  struct Case {
    std::size_t corners;
    std::uint8_t draw_flags;
    std::int32_t sides_type;
    std::size_t size;
  };
  for (const Case& c : {Case{3, 0x00, 0, 19}, Case{3, 0x00, 2, 22}, Case{3, 0x04, 2, 19},
                        Case{3, 0x0C, 2, 16}, Case{3, 0x08, 2, 19}, Case{0, 0x00, 2, 10},
                        Case{0, 0x0C, 0, 10}, Case{4, 0x00, 1, 22}}) {
    SCOPED_TRACE(testing::Message() << c.corners << " corners, flags " << int(c.draw_flags)
                                    << ", sides " << c.sides_type);
    const Polygon p = make_polygon(std::vector<std::int16_t>(c.corners, 1),
                                   Face{.sides_type = c.sides_type, .draw_flags = c.draw_flags});
    const Bytes bytes = written(p);
    EXPECT_EQ(bytes.size(), c.size);
    ByteCursor cur(bytes);
    EXPECT_EQ(Polygon::read(cur).value(), p);
    EXPECT_EQ(cur.position(), c.size);
  }
}

TEST(Polygon, ReadsFieldsInOrderAndKeepsNegativeIndices) {
  // count 3 | flags 0 | sides 2 | pos 1 | neg -1 | ids 0 -2 5 | pos uvs 0 1 2 | neg uvs 2 1 0
  const Bytes bytes = hex("03 00 02000000 0100 FFFF 0000 FEFF 0500 00 01 02 02 01 00");
  ByteCursor cur(bytes);
  const Polygon p = Polygon::read(cur).value();
  EXPECT_EQ(p.sides_type, 2);
  EXPECT_EQ(p.pos_surface, 1);
  EXPECT_EQ(p.neg_surface, -1);
  EXPECT_THAT(p.vertex_ids, testing::ElementsAre(0, -2, 5));
  EXPECT_THAT(p.pos_uv_indices, testing::ElementsAre(0, 1, 2));
  EXPECT_THAT(p.neg_uv_indices, testing::ElementsAre(2, 1, 0));
  EXPECT_EQ(written(p), bytes);

  // Polygon adds no frame of its own, so every cut fails with a bare ShortRead.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor short_cur(cut);
    const auto r = Polygon::read(short_cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
    EXPECT_TRUE(r.error().context().empty());
  }
}

// The polygon is refilled in place from a five-corner two-sided one. It must end equal to a
// freshly made polygon, so no list, including one the new flags or sides leave absent, keeps old
// entries.
TEST(Polygon, ReadIntoReplacesEveryListOfAReusedPolygon) {
  const Polygon full = make_polygon({0, 1, 2, 3, 4}, Face{.sides_type = 2});
  for (const Face& face : {Face{}, Face{.sides_type = 2, .draw_flags = Polygon::no_pos_uvs},
                           Face{.sides_type = 2, .draw_flags = Polygon::no_neg_uvs},
                           Face{.draw_flags = Polygon::no_pos_uvs}}) {
    SCOPED_TRACE(testing::Message() << "flags " << int(face.draw_flags) << ", sides "
                                    << face.sides_type);
    const Polygon want = make_polygon({7, 8, 9}, face);
    const Bytes bytes = written(want);
    Polygon reused = full;
    ByteCursor cur(bytes);
    ASSERT_TRUE(Polygon::read_into(cur, reused).has_value());
    EXPECT_EQ(reused, want);
    EXPECT_EQ(cur.position(), bytes.size());
  }
}

// Before writing, the writer checks vertex_ids and each uv list that will be written against
// vertex_count. A negative list that the flags leave unwritten is not checked.
TEST(Polygon, WriterRefusesListsThatDisagreeWithTheirCount) {
  struct Case {
    const char* name;
    void (*spoil)(Polygon&);
    bool refused;
  };
  for (const Case& c : {
           Case{"consistent", [](Polygon&) {}, false},
           Case{"extra corner", [](Polygon& p) { p.vertex_ids.push_back(4); }, true},
           Case{"count too small", [](Polygon& p) { p.vertex_count = 2; }, true},
           Case{"short positive uvs", [](Polygon& p) { p.pos_uv_indices.pop_back(); }, true},
           Case{"short negative uvs", [](Polygon& p) { p.neg_uv_indices.clear(); }, true},
           Case{"unwritten negative uvs",
                [](Polygon& p) {
                  p.draw_flags = Polygon::no_neg_uvs;
                  p.neg_uv_indices.clear();
                },
                false},
       }) {
    SCOPED_TRACE(c.name);
    Polygon p = make_polygon({0, 1, 2}, Face{.sides_type = 2});
    c.spoil(p);
    ByteBuffer buf;
    const auto w = p.write(buf);
    EXPECT_EQ(!w.has_value(), c.refused);
    if (c.refused) {
      EXPECT_EQ(w.error().text(), "Polygon lists do not match vertex_count");
      // A refused write leaves the buffer untouched.
      EXPECT_EQ(buf.size(), 0u);
    }
  }
}

TEST(SWVertex, WriterRefusesACountThatDisagreesWithItsUvs) {
  // num_uvs says 2 but only one uv is present, so the write must be refused before any byte goes
  // out.
  SWVertex v = vertex_at(1, {{0, 0}});
  v.num_uvs = 2;
  ByteBuffer buf;
  const auto w = v.write(buf);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text(), "SWVertex uvs do not match num_uvs");
  EXPECT_EQ(buf.size(), 0u);
}
