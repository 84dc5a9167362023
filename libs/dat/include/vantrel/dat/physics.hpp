#pragma once
// Binary space partitioning trees embedded in mesh records.
//
// Every node starts with a 4-byte code, a little-endian u32 whose most significant byte is the
// code's first letter (LEAF = 0x4C454146 is stored as the bytes 'F' 'A' 'E' 'L'). What follows
// depends on the node and on the tree kind, which the caller passes down and the tree does not
// store:
//
//   node      Drawing                              Physics                  PartitionOnly
//   LEAF      leaf_index                           leaf_index, value,       leaf_index
//                                                  sphere, n, n x i16
//   PORT      plane, +child, -child, sphere,       plane, +child, -child    plane, +child, -child
//             n, m, n x i16, m x PortalPoly
//   other     plane, announced children, sphere,   plane, children, sphere  plane, children
//             n, n x i16
//
// The children an internal code announces: BPIN, BPnN both; BPIn, BPnn the positive one only;
// BpIN, BpnN the negative one only; every other code none.

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "vantrel/dat/primitives.hpp"

namespace vantrel::dat {

enum class BspTreeKind : std::uint8_t {
  Drawing = 0,        // the drawing tree of a mesh
  Physics = 1,        // the physics tree of a mesh
  PartitionOnly = 2,  // planes and children only
};

// Node codes as u32 values (first letter most significant).
inline constexpr std::uint32_t bsp_leaf_code = 0x4C454146;    // LEAF
inline constexpr std::uint32_t bsp_portal_code = 0x504F5254;  // PORT

// The deepest tree the reader and the writer accept; real trees are a few dozen levels deep.
// A deeper one is refused with the message "BSP tree deeper than 256 levels".
inline constexpr std::size_t bsp_max_depth = 256;

// One portal entry of a PORT node: portal_index (i16), poly_id (i16). 4 bytes.
struct PortalPoly {
  std::int16_t portal_index = 0;
  std::int16_t poly_id = 0;
  friend bool operator==(const PortalPoly&, const PortalPoly&) = default;
};

template <>
struct RecordLayout<PortalPoly> {
  static constexpr std::string_view name = "PortalPoly";
  static constexpr std::tuple fields{field("portal_index", &PortalPoly::portal_index),
                                     field("poly_id", &PortalPoly::poly_id)};
  static constexpr std::source_location location = std::source_location::current();
};

class BspNode;

struct BspLeaf {
  std::uint32_t leaf_index = 0;
  std::int32_t physics_value = 0;  // 0 unless read from a physics tree
  std::optional<Sphere> sphere;
  std::vector<std::int16_t> polygons;
};

struct InternalNode {
  std::uint32_t tag = 0;  // the node's code, written back byte for byte
  Plane plane;
  std::unique_ptr<BspNode> positive;
  std::unique_ptr<BspNode> negative;
  std::optional<Sphere> sphere;
  std::vector<std::int16_t> polygons;
};

struct BspPortal {
  Plane plane;
  std::unique_ptr<BspNode> positive;  // always present in a tree that was read
  std::unique_ptr<BspNode> negative;  // always present in a tree that was read
  std::optional<Sphere> sphere;
  std::vector<std::int16_t> polygons;
  std::vector<PortalPoly> portals;

  // Reads the body of a PORT node (the cursor just after its code) at the given depth of the
  // tree (the PORT node's own depth, the root being 1). Fails as BspNode::read does.
  [[nodiscard]] static ReadResult<BspPortal> read(ByteCursor& cur, BspTreeKind kind,
                                                  std::size_t depth = 1);
};

// A tree node owning its whole subtree. Destroying, comparing and moving a tree never recurse,
// whatever its depth.
class BspNode {
 public:
  using Leaf = BspLeaf;
  using Internal = InternalNode;
  using Portal = BspPortal;
  using Variant = std::variant<Leaf, Internal, Portal>;

  BspNode() = default;
  BspNode(Variant v) : value(std::move(v)) {}  // NOLINT: implicit from a node body
  BspNode(BspNode&&) noexcept = default;
  BspNode& operator=(BspNode&&) noexcept = default;
  ~BspNode();

  // Reads a node and its subtree. A stream that ends anywhere in the tree is a short read (only
  // Plane, Sphere and PortalPoly add context frames; the cursor is not moved back). An unknown
  // code is an internal node without children. A tree deeper than bsp_max_depth is refused with
  // the message "BSP tree deeper than 256 levels" at the position of the offending node's code.
  // Counts are checked against the remaining bytes before anything is reserved.
  [[nodiscard]] static ReadResult<BspNode> read(ByteCursor& cur, BspTreeKind kind,
                                                std::size_t depth = 1);
  // Appends the node and its subtree in the layout of the given kind; absent spheres are written
  // as 16 zero bytes, an internal node writes the children it holds whatever its tag says. Fails
  // with a message for a tree deeper than bsp_max_depth ("BSP tree deeper than 256 levels"), a
  // PORT node missing a child ("BSP portal node without both children") or a list too long for a
  // 32-bit count ("BSP list too long for a 32-bit count").
  [[nodiscard]] WriteResult write(ByteBuffer& buf, BspTreeKind kind, std::size_t depth = 1) const;

  // Deep comparison of two trees.
  friend bool operator==(const BspNode& a, const BspNode& b) noexcept;

  Variant value;
};

}  // namespace vantrel::dat
