/*
 * Checks the GfxObj codec. Bytes are unpacked, compared with what MeshBuilder builds, and packed
 * back byte for byte. Further cases cover the ordering and deduplication of polygons by id, flags
 * bits recomputed on pack, and the ShortRead errors and context frames produced by truncated or
 * corrupt input. packed and unpacked wrap pack and unpack, and unpacked also requires every input
 * byte to be consumed.
 */
#include "vantrel/dat/file_type/gfx_obj.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::Face;
using vantrel::test::hex;
using vantrel::test::MeshBuilder;
using vantrel::test::prefix;

namespace {

// A failed pack is recorded as a test failure, and the buffer's bytes are returned regardless.
Bytes packed(const GfxObj& g) {
  ByteBuffer buf;
  EXPECT_TRUE(g.pack(buf).has_value());
  return buf.take();
}

// This checks that the cursor ended exactly at the end of the input, so any unread trailing bytes
// would fail the test. On a decode error it returns a default GfxObj so the caller can keep going.
GfxObj unpacked(const Bytes& bytes) {
  ByteCursor cur(bytes);
  auto g = GfxObj::unpack(cur);
  // The error text is built only when decoding failed.
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().to_string());
  EXPECT_EQ(cur.position(), bytes.size());
  return g ? std::move(*g) : GfxObj{};
}

// Both sections, both trees, a trailing value, a two-sided quad and a vertex without uvs.
MeshBuilder full_mesh() {
  return MeshBuilder(0x01000123)
      .surface(0x08000001)
      .surface(0x08000002)
      .vertex(0, {0, 0, 0}, {{0, 0}, {0.5f, 0.5f}})
      .vertex(1, {1, 0, 0}, {{1, 0}})
      .vertex(2, {1, 1, 0}, {{1, 1}})
      .vertex(3, {0, 1, 0})
      .physics_polygon(9, {0, 1, 2})
      .polygon(4, {0, 1, 2, 3}, Face{.pos_surface = 0, .sides_type = 2, .neg_surface = 1,
                                     .neg_uvs = {1, 0, 0, 0}})
      .polygon(2, {0, 2, 3}, Face{.draw_flags = 0x08})
      .center({0.5f, 0.5f, 0})
      .flags(0x04)
      .trailing(0xCAFE);
}

}  // namespace

TEST(GfxObj, SmallestRecordIs29Bytes) {
  // id | flags 0 | 0 surfaces | vertex type 1, 0 vertices | center (1, 2, 3)
  const Bytes bytes = hex("01000001 00000000 00 01000000 00000000 0000803F 00000040 00004040");
  ASSERT_EQ(bytes.size(), 29u);
  const GfxObj g = unpacked(bytes);
  EXPECT_EQ(g.id, 0x01000001u);
  EXPECT_EQ(g.center, (Vector3{1, 2, 3}));
  EXPECT_TRUE(g.drawing_polygons.empty());
  EXPECT_TRUE(g.physics_polygons.empty());
  EXPECT_FALSE(g.drawing_bsp || g.physics_bsp || g.trailing_value);
  EXPECT_EQ(packed(g), bytes);
}

TEST(GfxObj, MeshWithBothTreesPacksBackToTheSameBytes) {
  const Bytes bytes = full_mesh().bytes();
  const GfxObj g = unpacked(bytes);
  EXPECT_EQ(g, full_mesh().build());
  // 0x0F is the builder's 0x04 plus the physics (0x01), drawing (0x02) and trailing (0x08) section
  // bits.
  EXPECT_EQ(g.flags, 0x0Fu);
  EXPECT_EQ(g.trailing_value, 0xCAFEu);
  EXPECT_EQ(g.drawing_polygons.size(), 2u);
  EXPECT_EQ(g.physics_polygons.size(), 1u);
  EXPECT_EQ(packed(g), bytes);
}

TEST(GfxObj, OneTriangleRecordReadsItsPolygonUnderItsId) {
  const MeshBuilder b = MeshBuilder()
                            .surface(0x08000010)
                            .vertex(0, {0, 0, 0}, {{0, 0}})
                            .vertex(1, {1, 0, 0}, {{1, 0}})
                            .vertex(2, {0, 1, 0}, {{0, 1}})
                            .polygon(6, {0, 1, 2});
  const Bytes bytes = b.bytes();
  const GfxObj g = unpacked(bytes);
  // A mesh with only drawing polygons gets just the 0x02 section bit, along with its drawing tree.
  EXPECT_EQ(g.flags, 0x02u);
  ASSERT_TRUE(g.drawing_polygons.contains(6));
  EXPECT_THAT(g.drawing_polygons.at(6).vertex_ids, testing::ElementsAre(0, 1, 2));
  EXPECT_TRUE(g.drawing_bsp.has_value());
  EXPECT_EQ(packed(g), bytes);
}

TEST(GfxObj, PolygonsArePackedInAscendingIdOrderWhateverTheInsertionOrder) {
  // Ids 5, 1, 3 inserted in two orders pack identically, and the ids appear as 1, 3, 5.
  const auto build = [](std::initializer_list<std::uint16_t> ids) {
    MeshBuilder b;
    b.vertex(0, {0, 0, 0}).vertex(1, {1, 0, 0}).vertex(2, {0, 1, 0});
    for (const std::uint16_t id : ids) {
      // Flags 0x04 with one-sided faces leave no uv lists, so each polygon is 10 + 3 x 2 = 16
      // bytes.
      b.polygon(id, {0, 1, 2}, Face{.draw_flags = 0x04});  // 16 bytes each
    }
    return b.bytes();
  };
  const Bytes a = build({5, 1, 3});
  EXPECT_EQ(a, build({1, 3, 5}));
  // 4 + 4 + 1 surfaces + (8 + 3 x 28) vertices + 12 center + 1 count = 114: then id, polygon
  for (std::size_t i = 0; i < 3; ++i) {
    // Each entry is a 2-byte id plus a 16-byte polygon (18 bytes), so the ids sit at offsets 114,
    // 132 and 150.
    const std::size_t at = 114 + i * 18;
    // Ids are little-endian: low byte 1, 3 or 5, high byte 0.
    EXPECT_EQ(a[at], 1 + 2 * i);
    EXPECT_EQ(a[at + 1], 0);
  }
}

// This record is built by hand because both entries must carry id 4. Flags 0x02 makes the reader
// expect the drawing polygons followed by a drawing tree.
TEST(GfxObj, RepeatedPolygonIdKeepsTheLastPolygon) {
  ByteBuffer buf;
  buf.write_u32(0x01000001);
  buf.write_u32(0x02);
  buf.write_u8(0);      // no surfaces
  buf.write_i32(0);     // vertex type 0
  buf.write_u32(0);
  for (int i = 0; i < 3; ++i) buf.write_f32(0);  // center
  buf.write_u8(2);      // two polygons, both id 4
  // The two polygons differ only in neg_surface, which shows which one survived.
  for (const std::int16_t neg : {std::int16_t{1}, std::int16_t{2}}) {
    buf.write_u16(4);
    ASSERT_TRUE(vantrel::test::make_polygon({}, Face{.neg_surface = neg}).write(buf).has_value());
  }
  ASSERT_TRUE(BspNode(BspLeaf{}).write(buf, BspTreeKind::Drawing).has_value());
  const GfxObj g = unpacked(buf.take());
  ASSERT_EQ(g.drawing_polygons.size(), 1u);
  // The later entry replaced the earlier one under the same id.
  EXPECT_EQ(g.drawing_polygons.at(4).neg_surface, 2);
}

// Pack clears the stored 0x01, 0x02 and 0x08 bits and sets them again from the sections that are
// present, keeping all other bits. For example, 0xF0 with a trailing value becomes 0xF8, and 0x0B
// with no sections becomes 0.
TEST(GfxObj, PackRecomputesTheSectionBits) {
  struct Case {
    std::uint32_t stored;
    bool drawing;
    bool trailing;
    std::uint32_t want;
  };
  for (const Case& c : {Case{0x06, true, false, 0x06}, Case{0x0B, false, false, 0x00},
                        Case{0xF0, false, true, 0xF8}, Case{0x00, true, true, 0x0A}}) {
    SCOPED_TRACE(c.stored);
    GfxObj g = MeshBuilder().build();
    g.flags = c.stored;
    if (c.drawing) g.drawing_bsp = BspNode(BspLeaf{});
    if (c.trailing) g.trailing_value = 1;
    const Bytes bytes = packed(g);
    ByteCursor cur(bytes);
    // Skip the 4-byte id to reach the flags field.
    ASSERT_TRUE(cur.skip(4).has_value());
    EXPECT_EQ(cur.read_u32().value(), c.want);
  }
}

// Every strict prefix must fail, and with ShortRead rather than any other kind.
TEST(GfxObj, EveryPrefixIsAShortRead) {
  const Bytes bytes = full_mesh().bytes();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor cur(cut);
    const auto r = GfxObj::unpack(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  }
}

TEST(GfxObj, CorruptSurfaceCountEndsInAShortRead) {
  // 0x3FFFFFFF surfaces announced, one present.
  const Bytes bytes = hex("01000001 00000000 FF FF FF FF 01000008");
  ByteCursor cur(bytes);
  const auto r = GfxObj::unpack(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  // The position is 16: 8 header bytes, 4 count bytes and the 4-byte surface that is present.
  // Reading the second surface runs out there.
  EXPECT_EQ(r.error().position(), 16u);
}

TEST(GfxObj, TruncatedVertexKeepsTheFramesOfTheNestedRecords) {
  const Bytes bytes = MeshBuilder().vertex(0, {1, 2, 3}, {{0.5f, 0.5f}}).bytes();
  // id, flags, count | type, count | index | num_uvs, origin, normal | u: stop inside u.
  const Bytes cut = prefix(bytes, 9 + 8 + 2 + 26 + 2);
  ByteCursor cur(cut);
  const auto r = GfxObj::unpack(cur);
  ASSERT_FALSE(r.has_value());
  // Only the Vec2Duv and SWVertex frames appear, innermost first. The vertex array and GfxObj
  // levels add none.
  ASSERT_EQ(r.error().context().size(), 2u);
  EXPECT_EQ(r.error().context()[0].message, "While parsing field 'u' in Vec2Duv");
  EXPECT_EQ(r.error().context()[1].message, "While parsing field 'uvs' in SWVertex");
}
