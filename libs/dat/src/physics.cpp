/*
 * Reads and writes BSP trees of three kinds (Drawing, Physics, PartitionOnly), where the kind
 * decides which spheres and polygon lists follow each node. BspNode::read picks a node shape from
 * a u32 code: the leaf code, the portal code, or any other code, which is read as an internal node
 * whose letters announce its children. Reading and writing both refuse depths past bsp_max_depth,
 * and each writes a node's fields in the order the reader expects them. Destruction and equality
 * walk the tree with an explicit stack rather than recursion, so a deep tree cannot exhaust the
 * call stack.
 */
#include "vantrel/dat/physics.hpp"

#include <limits>
#include <utility>

#include "counted_list.hpp"

namespace vantrel::dat {

namespace {

using detail::read_int_list;
using detail::write_int_list;

constexpr std::string_view too_deep_text = "BSP tree deeper than 256 levels";
static_assert(bsp_max_depth == 256, "too_deep_text names the limit");

// Which children an internal node's code announces. Letters in reading order: the first must be
// B and the third I or n; a second letter P announces the positive child, and a fourth letter N
// the negative one when the second is P or p.
struct Announced {
  bool positive = false;
  bool negative = false;
};

Announced announced_children(std::uint32_t tag) {
  // Letter 0 is the most significant byte, so a tag whose bytes run 'B', 'P', 'I', 'N' from the
  // top down gives positive and negative both true, and 'B', 'p', 'n', 'n' gives neither.
  const auto letter = [tag](int i) { return static_cast<char>((tag >> (24 - 8 * i)) & 0xFF); };
  const char c0 = letter(0), c1 = letter(1), c2 = letter(2), c3 = letter(3);
  const bool shaped = c0 == 'B' && (c1 == 'P' || c1 == 'p') && (c2 == 'I' || c2 == 'n') &&
                      (c3 == 'N' || c3 == 'n');
  // A tag that fails the shape still becomes an internal node, just one with no children read.
  if (!shaped) return {};
  return {c1 == 'P', c3 == 'N'};
}

ReadResult<std::unique_ptr<BspNode>> read_child(ByteCursor& cur, BspTreeKind kind,
                                                std::size_t depth) {
  VANTREL_TRY(BspNode node, BspNode::read(cur, kind, depth));
  return std::make_unique<BspNode>(std::move(node));
}

// A u32 count followed later by its entries; checked against the remaining bytes when read.
ReadStatus read_polygon_list(ByteCursor& cur, std::uint32_t count,
                              std::vector<std::int16_t>& out) {
  return read_int_list(cur, count, out);
}

WriteResult write_count(ByteBuffer& buf, std::size_t n) {
  // The error carries the buffer position, so a caller can tell which list overflowed the 32-bit
  // count.
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(
        ReadError::message(buf.position(), "BSP list too long for a 32-bit count"));
  }
  buf.write_u32(static_cast<std::uint32_t>(n));
  return {};
}

void write_sphere(ByteBuffer& buf, const std::optional<Sphere>& s) {
  const Sphere zero{};  // an absent sphere is written as 16 zero bytes
  (void)write_record(buf, s ? *s : zero);
}

// Detaches the children of a node, so that a tree can be released one node at a time.
void take_children(BspNode& node, std::vector<std::unique_ptr<BspNode>>& out) {
  std::visit(
      [&](auto& body) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(body)>, BspLeaf>) {
          if (body.positive) out.push_back(std::move(body.positive));
          if (body.negative) out.push_back(std::move(body.negative));
        }
      },
      node.value);
}

}  // namespace

#define VANTREL_BSP_CHECK(expr) \
  if (auto r = (expr); !r) return std::unexpected(std::move(r).error())

ReadResult<BspPortal> BspPortal::read(ByteCursor& cur, BspTreeKind kind, std::size_t depth) {
  BspPortal p;
  VANTREL_TRY(p.plane, read_record<Plane>(cur));
  VANTREL_TRY(p.positive, read_child(cur, kind, depth + 1));
  VANTREL_TRY(p.negative, read_child(cur, kind, depth + 1));
  // Only Drawing trees carry a portal's sphere and lists; other kinds stop after the two children.
  if (kind != BspTreeKind::Drawing) return p;
  VANTREL_TRY(p.sphere, read_record<Sphere>(cur));
  // Both counts come before either list, and polygons precede portals, matching the order in
  // BspNode::write.
  VANTREL_TRY(const std::uint32_t polygon_count, cur.read_u32());
  VANTREL_TRY(const std::uint32_t portal_count, cur.read_u32());
  VANTREL_BSP_CHECK(read_polygon_list(cur, polygon_count, p.polygons));
  VANTREL_TRY(p.portals, detail::read_list<PortalPoly>(cur, portal_count));
  return p;
}

ReadResult<BspNode> BspNode::read(ByteCursor& cur, BspTreeKind kind, std::size_t depth) {
  // Every recursive read passes depth + 1, so this single check bounds the whole tree: a node is
  // accepted at depths 0 through 256.
  if (depth > bsp_max_depth) {
    return std::unexpected(ReadError::message(cur.position(), std::string(too_deep_text)));
  }
  VANTREL_TRY(const std::uint32_t code, cur.read_u32());
  if (code == bsp_leaf_code) {
    BspLeaf leaf;
    VANTREL_TRY(leaf.leaf_index, cur.read_u32());
    // Leaves in Drawing and PartitionOnly trees hold only their index.
    if (kind == BspTreeKind::Physics) {
      VANTREL_TRY(leaf.physics_value, cur.read_i32());
      VANTREL_TRY(leaf.sphere, read_record<Sphere>(cur));
      VANTREL_TRY(const std::uint32_t count, cur.read_u32());
      VANTREL_BSP_CHECK(read_polygon_list(cur, count, leaf.polygons));
    }
    return BspNode(std::move(leaf));
  }
  if (code == bsp_portal_code) {
    // The portal gets the same depth; BspPortal::read adds one for each of its children.
    VANTREL_TRY(BspPortal portal, BspPortal::read(cur, kind, depth));
    return BspNode(std::move(portal));
  }
  InternalNode node;
  node.tag = code;
  // The tag is kept whole in node.tag and written back unchanged, so the same children are
  // announced on reread.
  const Announced children = announced_children(code);
  VANTREL_TRY(node.plane, read_record<Plane>(cur));
  if (children.positive) {
    VANTREL_TRY(node.positive, read_child(cur, kind, depth + 1));
  }
  if (children.negative) {
    VANTREL_TRY(node.negative, read_child(cur, kind, depth + 1));
  }
  // Drawing and Physics trees give internal nodes a sphere; PartitionOnly trees do not.
  if (kind != BspTreeKind::PartitionOnly) {
    VANTREL_TRY(node.sphere, read_record<Sphere>(cur));
  }
  if (kind == BspTreeKind::Drawing) {
    VANTREL_TRY(const std::uint32_t count, cur.read_u32());
    VANTREL_BSP_CHECK(read_polygon_list(cur, count, node.polygons));
  }
  return BspNode(std::move(node));
}

WriteResult BspNode::write(ByteBuffer& buf, BspTreeKind kind, std::size_t depth) const {
  if (depth > bsp_max_depth) {
    return std::unexpected(ReadError::message(buf.position(), std::string(too_deep_text)));
  }
  if (const auto* leaf = std::get_if<BspLeaf>(&value)) {
    buf.write_u32(bsp_leaf_code);
    buf.write_u32(leaf->leaf_index);
    if (kind == BspTreeKind::Physics) {
      buf.write_i32(leaf->physics_value);
      write_sphere(buf, leaf->sphere);
      VANTREL_BSP_CHECK(write_count(buf, leaf->polygons.size()));
      write_int_list<std::int16_t>(buf, leaf->polygons);
    }
    return {};
  }
  if (const auto* portal = std::get_if<BspPortal>(&value)) {
    // The reader always reads two children after a portal's plane, so a portal missing either
    // child could not be read back.
    if (!portal->positive || !portal->negative) {
      return std::unexpected(
          ReadError::message(buf.position(), "BSP portal node without both children"));
    }
    buf.write_u32(bsp_portal_code);
    (void)write_record(buf, portal->plane);
    VANTREL_BSP_CHECK(portal->positive->write(buf, kind, depth + 1));
    VANTREL_BSP_CHECK(portal->negative->write(buf, kind, depth + 1));
    if (kind == BspTreeKind::Drawing) {
      write_sphere(buf, portal->sphere);
      VANTREL_BSP_CHECK(write_count(buf, portal->polygons.size()));
      VANTREL_BSP_CHECK(write_count(buf, portal->portals.size()));
      write_int_list<std::int16_t>(buf, portal->polygons);
      for (const PortalPoly& pp : portal->portals) (void)write_record(buf, pp);
    }
    return {};
  }
  const auto& node = std::get<InternalNode>(value);
  buf.write_u32(node.tag);
  (void)write_record(buf, node.plane);
  // Children are written only where present; since the reader follows the tag's letters, which
  // children exist must agree with node.tag for the output to read back.
  if (node.positive) VANTREL_BSP_CHECK(node.positive->write(buf, kind, depth + 1));
  if (node.negative) VANTREL_BSP_CHECK(node.negative->write(buf, kind, depth + 1));
  if (kind != BspTreeKind::PartitionOnly) write_sphere(buf, node.sphere);
  if (kind == BspTreeKind::Drawing) {
    VANTREL_BSP_CHECK(write_count(buf, node.polygons.size()));
    write_int_list<std::int16_t>(buf, node.polygons);
  }
  return {};
}

#undef VANTREL_BSP_CHECK

BspNode::~BspNode() {
  // Release the subtree one node at a time: each detached node has no children left when it is
  // destroyed, so destruction never recurses however deep the tree is.
  std::vector<std::unique_ptr<BspNode>> pending;
  take_children(*this, pending);
  while (!pending.empty()) {
    // Moving the node out of pending before taking its children lets it be destroyed at the end of
    // this iteration with no children left.
    std::unique_ptr<BspNode> node = std::move(pending.back());
    pending.pop_back();
    take_children(*node, pending);
  }
}

namespace {

// Compares two nodes' own fields; children are compared through `pending`.
bool same_node(const BspNode& a, const BspNode& b,
               std::vector<std::pair<const BspNode*, const BspNode*>>& pending) {
  // Matching variant indexes make the std::get calls on b below valid.
  if (a.value.index() != b.value.index()) return false;
  const auto same_child = [&](const std::unique_ptr<BspNode>& x,
                              const std::unique_ptr<BspNode>& y) {
    // Two null children match, one null child does not; two non-null children are queued and
    // compared later.
    if (!x || !y) return !x && !y;
    pending.emplace_back(x.get(), y.get());
    return true;
  };
  if (const auto* la = std::get_if<BspLeaf>(&a.value)) {
    const auto& lb = std::get<BspLeaf>(b.value);
    // Every field is compared whatever the tree kind, so leaves that differ only in physics_value
    // are unequal even in a Drawing tree.
    return la->leaf_index == lb.leaf_index && la->physics_value == lb.physics_value &&
           la->sphere == lb.sphere && la->polygons == lb.polygons;
  }
  if (const auto* pa = std::get_if<BspPortal>(&a.value)) {
    const auto& pb = std::get<BspPortal>(b.value);
    return pa->plane == pb.plane && pa->sphere == pb.sphere && pa->polygons == pb.polygons &&
           pa->portals == pb.portals && same_child(pa->positive, pb.positive) &&
           same_child(pa->negative, pb.negative);
  }
  const auto& ia = std::get<InternalNode>(a.value);
  const auto& ib = std::get<InternalNode>(b.value);
  return ia.tag == ib.tag && ia.plane == ib.plane && ia.sphere == ib.sphere &&
         ia.polygons == ib.polygons && same_child(ia.positive, ib.positive) &&
         same_child(ia.negative, ib.negative);
}

}  // namespace

bool operator==(const BspNode& a, const BspNode& b) noexcept {
  // pending is a depth-first stack of node pairs that same_node extends with child pairs; the
  // first mismatch ends the walk.
  std::vector<std::pair<const BspNode*, const BspNode*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (!same_node(*x, *y, pending)) return false;
  }
  return true;
}

}  // namespace vantrel::dat
