/*
 * Checks reading and writing of BSP tree nodes: leaves, internal nodes and portals, whose byte
 * layouts depend on the tree kind (drawing, physics or partition only). Each read is checked field
 * by field or by writing it back to the same bytes. The letters of an internal node's code decide
 * which children follow. Truncated input fails as a short read with field context, depth is capped
 * at bsp_max_depth, and hand-built trees deeper than that are compared and released, then refused
 * by the writer.
 */
#include "vantrel/dat/physics.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::concat;
using vantrel::test::hex;
using vantrel::test::prefix;

namespace {

const Bytes plane_bytes = hex("0000803F 00000000 00000000 0000003F");   // (1, 0, 0), 0.5
const Bytes sphere_bytes = hex("00000000 0000803F 00000000 00000040");  // (0, 1, 0), 2
const Bytes drawing_leaf = hex("46 41 45 4C 07000000");                 // LEAF 7

// Serialises a node for the given tree kind, failing the test if writing fails.
Bytes written(const BspNode& n, BspTreeKind kind) {
  ByteBuffer buf;
  EXPECT_TRUE(n.write(buf, kind).has_value());
  return buf.take();
}

// A node code as stored: the u32 whose most significant byte is the first letter.
Bytes code(const char (&letters)[5]) {
  // Stored little-endian, the u32 puts its last letter first: code("BPIn") gives the bytes 'n',
  // 'I', 'P', 'B'.
  return {std::uint8_t(letters[3]), std::uint8_t(letters[2]), std::uint8_t(letters[1]),
          std::uint8_t(letters[0])};
}

// A chain of `depth` internal BPIn nodes ending in a drawing leaf.
Bytes chain(std::size_t depth) {
  // Each of the depth - 1 internal BPIn nodes has only a positive child, so the headers (code plus
  // plane) nest first, the leaf sits at the bottom, and the trailers (sphere plus zero polygon
  // count) close the nodes innermost first.
  Bytes out;
  for (std::size_t i = 1; i < depth; ++i) out = concat({out, code("BPIn"), plane_bytes});
  out = concat({out, drawing_leaf});
  for (std::size_t i = 1; i < depth; ++i) out = concat({out, sphere_bytes, hex("00000000")});
  return out;
}

}  // namespace

TEST(BspNode, PhysicsLeafReadsEveryFieldAndWritesTheSameBytes) {
  // A physics leaf is code, index 7, physics value 1, sphere, polygon count 2 and two 16-bit
  // polygons: 4 + 4 + 4 + 16 + 4 + 4 = 36 bytes.
  const Bytes bytes = concat({hex("46 41 45 4C 07000000 01000000"), sphere_bytes,
                              hex("02000000 0500 0900")});
  ASSERT_EQ(bytes.size(), 36u);
  ByteCursor cur(bytes);
  const BspNode node = BspNode::read(cur, BspTreeKind::Physics).value();
  EXPECT_EQ(cur.position(), 36u);
  const auto& leaf = std::get<BspLeaf>(node.value);
  EXPECT_EQ(leaf.leaf_index, 7u);
  EXPECT_EQ(leaf.physics_value, 1);
  EXPECT_EQ(leaf.sphere, (Sphere{{0, 1, 0}, 2}));
  EXPECT_EQ(leaf.polygons, (std::vector<std::int16_t>{5, 9}));
  EXPECT_EQ(written(node, BspTreeKind::Physics), bytes);
}

TEST(BspNode, DrawingAndPartitionLeavesHoldOnlyTheirIndex) {
  for (const BspTreeKind kind : {BspTreeKind::Drawing, BspTreeKind::PartitionOnly}) {
    // In drawing and partition trees a leaf is only code and index; the trailing FFFFFFFF must
    // stay unread, so the read ends at 8.
    const Bytes bytes = concat({drawing_leaf, hex("FFFFFFFF")});
    ByteCursor cur(bytes);
    const BspNode node = BspNode::read(cur, kind).value();
    EXPECT_EQ(cur.position(), 8u);
    const auto& leaf = std::get<BspLeaf>(node.value);
    EXPECT_EQ(leaf.leaf_index, 7u);
    EXPECT_EQ(leaf.physics_value, 0);
    EXPECT_FALSE(leaf.sphere.has_value());
    EXPECT_TRUE(leaf.polygons.empty());
  }
}

TEST(BspNode, InternalCodeAnnouncesItsChildren) {
  struct Case {
    const char* letters;
    bool positive;
    bool negative;
  };
  // The second letter 'P' announces a positive child and the fourth letter 'N' a negative one,
  // whatever the third letter; codes not of the accepted BP/Bp forms read with neither child.
  for (const Case& c : {Case{"BPIN", true, true}, Case{"BPnN", true, true},
                        Case{"BPIn", true, false}, Case{"BPnn", true, false},
                        Case{"BpIN", false, true}, Case{"BpnN", false, true},
                        Case{"Bpnn", false, false}, Case{"BPXN", false, false},
                        Case{"bPIN", false, false}, Case{"BQIN", false, false}}) {
    SCOPED_TRACE(c.letters);
    // Copies the four letters into a zero-terminated five-char array so it binds to code's array
    // parameter.
    char letters[5] = {};
    std::copy_n(c.letters, 4, letters);
    Bytes bytes = concat({code(reinterpret_cast<const char(&)[5]>(letters)), plane_bytes});
    if (c.positive) bytes = concat({bytes, drawing_leaf});
    if (c.negative) bytes = concat({bytes, drawing_leaf});
    // A drawing internal node ends with a sphere, polygon count 1 and polygon 3.
    bytes = concat({bytes, sphere_bytes, hex("01000000 0300")});
    ByteCursor cur(bytes);
    const BspNode node = BspNode::read(cur, BspTreeKind::Drawing).value();
    EXPECT_EQ(cur.position(), bytes.size());
    const auto& internal = std::get<InternalNode>(node.value);
    EXPECT_EQ(internal.positive != nullptr, c.positive);
    EXPECT_EQ(internal.negative != nullptr, c.negative);
    EXPECT_EQ(internal.polygons, (std::vector<std::int16_t>{3}));
    EXPECT_EQ(written(node, BspTreeKind::Drawing), bytes);
  }
}

TEST(BspNode, InternalAndPortalLayoutsFollowTheTreeKind) {
  struct Case {
    BspTreeKind kind;
    Bytes bytes;
  };
  // A physics leaf with an empty polygon list.
  const Bytes physics_leaf = concat({hex("46 41 45 4C 01000000 00000000"), sphere_bytes,
                                     hex("00000000")});
  const Bytes port = hex("54 52 4F 50");
  for (const Case& c : {
           // internal: plane, children, sphere, polygon list
           Case{BspTreeKind::Drawing, concat({code("BPIn"), plane_bytes, drawing_leaf,
                                              sphere_bytes, hex("02000000 0100 0200")})},
           Case{BspTreeKind::Physics, concat({code("BPIn"), plane_bytes, physics_leaf,
                                              sphere_bytes})},
           Case{BspTreeKind::PartitionOnly, concat({code("BPIn"), plane_bytes, drawing_leaf})},
           // portal: plane, both children; a drawing portal adds sphere, counts and lists
           Case{BspTreeKind::Drawing,
                concat({port, plane_bytes, drawing_leaf, drawing_leaf, sphere_bytes,
                        hex("01000000 02000000 0400  0100 0400 0200 0500")})},
           Case{BspTreeKind::Physics, concat({port, plane_bytes, physics_leaf, physics_leaf})},
           Case{BspTreeKind::PartitionOnly,
                concat({port, plane_bytes, drawing_leaf, drawing_leaf})},
       }) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const Bytes bytes = concat({c.bytes, hex("EEEEEEEE")});  // bytes after the tree stay unread
    ByteCursor cur(bytes);
    const BspNode node = BspNode::read(cur, c.kind).value();
    EXPECT_EQ(cur.position(), c.bytes.size());
    EXPECT_EQ(written(node, c.kind), c.bytes);
  }
}

TEST(BspNode, DrawingPortalKeepsItsPortalEntries) {
  const Bytes bytes = concat({hex("54 52 4F 50"), plane_bytes, drawing_leaf, drawing_leaf,
                              sphere_bytes, hex("00000000 02000000 0100 0400 FFFF 0500")});
  ByteCursor cur(bytes);
  const BspNode node = BspNode::read(cur, BspTreeKind::Drawing).value();
  const auto& portal = std::get<BspPortal>(node.value);
  // The portal count is 2 and the polygon count 0; FFFF reads as -1 because the entry fields are
  // signed 16-bit.
  EXPECT_EQ(portal.portals, (std::vector<PortalPoly>{{1, 4}, {-1, 5}}));
  EXPECT_TRUE(portal.polygons.empty());
}

TEST(BspNode, EveryPrefixOfATreeIsAShortRead) {
  const Bytes bytes = written(vantrel::test::sample_drawing_tree({1, 2}), BspTreeKind::Drawing);
  // Every strict prefix of a written tree, including the empty one, must fail with ShortRead.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    ByteCursor cur(cut);
    const auto r = BspNode::read(cur, BspTreeKind::Drawing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  }
}

TEST(BspNode, TruncatedPortalEntryNamesItsField) {
  const Bytes bytes = concat({hex("54 52 4F 50"), plane_bytes, drawing_leaf, drawing_leaf,
                              sphere_bytes, hex("00000000 01000000 0100 04")});
  ByteCursor cur(bytes);
  const auto r = BspNode::read(cur, BspTreeKind::Drawing);
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(r.error().context().size(), 1u);
  EXPECT_EQ(r.error().context()[0].message, "While parsing field 'poly_id' in PortalPoly");
}

TEST(BspNode, HugeCountsEndInAShortRead) {
  // A polygon count of FFFFFFFF followed by a single polygon must end in ShortRead.
  const Bytes bytes = concat({hex("46 41 45 4C 07000000 01000000"), sphere_bytes,
                              hex("FFFFFFFF 0500")});
  ByteCursor cur(bytes);
  const auto r = BspNode::read(cur, BspTreeKind::Physics);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
}

TEST(BspNode, DepthIsLimitedTo256Levels) {
  ByteCursor ok(chain(bsp_max_depth));
  // A chain of exactly bsp_max_depth nodes still reads and writes back unchanged.
  const Bytes deepest = chain(bsp_max_depth);
  ByteCursor at_limit(deepest);
  const auto read = BspNode::read(at_limit, BspTreeKind::Drawing);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(written(*read, BspTreeKind::Drawing), deepest);

  const Bytes too_deep = chain(bsp_max_depth + 1);
  ByteCursor cur(too_deep);
  const auto r = BspNode::read(cur, BspTreeKind::Drawing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
  EXPECT_EQ(r.error().text(), "BSP tree deeper than 256 levels");
  // The first 256 nodes each have a 20-byte header (4-byte code plus 16-byte plane), so the error
  // points at byte 256 * 20, where the 257th code starts.
  EXPECT_EQ(r.error().position(), bsp_max_depth * 20);  // the code of the 257th node
}

TEST(BspNode, VeryDeepTreeBuiltInCodeIsRefusedByTheWriterAndReleasedWithoutRecursion) {
  // 200 000 levels would overflow the stack if comparison or destruction recursed.
  auto make = [] {
    BspNode root(BspLeaf{});
    for (int i = 0; i < 200'000; ++i) {
      InternalNode parent;
      // The tag is the u32 value of the code "BPIn", with only a positive child set.
      parent.tag = 0x4250496E;  // BPIn
      parent.positive = std::make_unique<BspNode>(std::move(root));
      root = BspNode(std::move(parent));
    }
    return root;
  };
  const BspNode a = make();
  const BspNode b = make();
  // Two equal 200 000-level trees must compare equal without exhausting the stack.
  EXPECT_TRUE(a == b);
  ByteBuffer buf;
  const auto w = a.write(buf, BspTreeKind::Drawing);
  ASSERT_FALSE(w.has_value());
  // The writer refuses trees deeper than the limit with the same message as the reader.
  EXPECT_EQ(w.error().text(), "BSP tree deeper than 256 levels");
}

TEST(BspNode, PortalWithoutAChildIsRefusedByTheWriter) {
  BspPortal portal;
  // Only the positive child is set; a portal needs both.
  portal.positive = std::make_unique<BspNode>(BspLeaf{});
  ByteBuffer buf;
  const auto w = BspNode(std::move(portal)).write(buf, BspTreeKind::Drawing);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().text(), "BSP portal node without both children");
}
