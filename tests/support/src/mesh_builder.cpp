/*
 * Builds mesh (GfxObj) records in code. MeshBuilder gathers surfaces, vertices and polygons keyed
 * by id; build() assembles a GfxObj with fixed sample BSP trees over whichever polygon sets exist,
 * and bytes() packs it. make_polygon turns a corner list and a Face into a Polygon, filling UV
 * index lists only where the flags and sides call for them. one_triangle_mesh and grid_mesh return
 * builders that callers may extend before building.
 */
#include "vantrel/test_support/mesh_builder.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>

namespace vantrel::test {

using dat::BspNode;
using dat::Polygon;

namespace {

// An empty list means every corner uses UV index 0; otherwise exactly one index per corner is
// required. Example: n = 3 with {} gives {0, 0, 0}, with {1, 2} throws.
std::vector<std::uint8_t> uv_list(const std::vector<std::uint8_t>& given, std::size_t n) {
  if (given.empty()) return std::vector<std::uint8_t>(n, 0);
  if (given.size() != n) throw std::invalid_argument("make_polygon: one uv index per corner");
  return given;
}

// A non-physics leaf keeps only its index: the polygon ids passed in are dropped. A physics leaf
// gets physics_value 1, a fixed sphere and the ids.
std::unique_ptr<BspNode> leaf(std::uint32_t index, std::vector<std::int16_t> polygons,
                              bool physics) {
  dat::BspLeaf l;
  l.leaf_index = index;
  if (physics) {
    l.physics_value = 1;
    l.sphere = common::Sphere{{0.5f, 0.5f, 0.0f}, 1.0f};
    l.polygons = std::move(polygons);
  }
  return std::make_unique<BspNode>(std::move(l));
}

// Lists the polygon ids in the map's iteration order, for the trees' polygon lists.
std::vector<std::int16_t> ids_of(const dat::PolygonMap& polygons) {
  std::vector<std::int16_t> ids;
  for (const auto& entry : polygons) ids.push_back(static_cast<std::int16_t>(entry.first));
  return ids;
}

}  // namespace

Polygon make_polygon(std::vector<std::int16_t> corners, const Face& face) {
  Polygon p;
  const std::size_t n = corners.size();
  // vertex_count is one byte, so more than 255 corners would not fit; this throws instead of
  // truncating.
  if (n > 255) throw std::invalid_argument("make_polygon: at most 255 corners");
  p.vertex_count = static_cast<std::uint8_t>(n);
  p.draw_flags = face.draw_flags;
  p.sides_type = face.sides_type;
  p.pos_surface = face.pos_surface;
  p.neg_surface = face.neg_surface;
  p.vertex_ids.assign(corners.begin(), corners.end());
  if ((p.draw_flags & Polygon::no_pos_uvs) == 0) {
    const auto uvs = uv_list(face.pos_uvs, n);
    p.pos_uv_indices.assign(uvs.begin(), uvs.end());
  }
  // Negative-side UVs need a two-sided polygon, no no_neg_uvs flag and at least one corner;
  // otherwise the list stays empty.
  if (n != 0 && (p.draw_flags & Polygon::no_neg_uvs) == 0 && p.sides_type == Polygon::two_sided) {
    const auto uvs = uv_list(face.neg_uvs, n);
    p.neg_uv_indices.assign(uvs.begin(), uvs.end());
  }
  return p;
}

// Surfaces keep call order and duplicates.
MeshBuilder& MeshBuilder::surface(std::uint32_t did) {
  surfaces_.push_back(did);
  return *this;
}

// A repeated index replaces the earlier vertex; num_uvs always matches the uv list given.
MeshBuilder& MeshBuilder::vertex(std::uint16_t index, common::Vector3 origin,
                                 std::vector<dat::Vec2Duv> uvs, common::Vector3 normal) {
  dat::SWVertex v;
  v.num_uvs = static_cast<std::uint16_t>(uvs.size());
  v.origin = origin;
  v.normal = normal;
  v.uvs.assign(uvs.begin(), uvs.end());
  vertex_array_.vertices.insert_or_assign(index, std::move(v));
  return *this;
}

MeshBuilder& MeshBuilder::vertex_type(std::int32_t type) {
  vertex_array_.vertex_type = type;
  return *this;
}

MeshBuilder& MeshBuilder::polygon(std::uint16_t id, std::vector<std::int16_t> corners,
                                  const Face& face) {
  return raw_polygon(id, make_polygon(std::move(corners), face));
}

// Stores p unchanged, bypassing make_polygon's checks; a repeated id replaces the earlier polygon.
MeshBuilder& MeshBuilder::raw_polygon(std::uint16_t id, Polygon p) {
  drawing_polygons_.insert_or_assign(id, std::move(p));
  return *this;
}

// Physics polygons live in their own map, so one id may appear both here and among drawing
// polygons.
MeshBuilder& MeshBuilder::physics_polygon(std::uint16_t id, std::vector<std::int16_t> corners,
                                          const Face& face) {
  physics_polygons_.insert_or_assign(id, make_polygon(std::move(corners), face));
  return *this;
}

// Forces a drawing section even with no drawing polygons; its tree then lists no polygons.
MeshBuilder& MeshBuilder::drawing_section() {
  drawing_section_ = true;
  return *this;
}

MeshBuilder& MeshBuilder::flags(std::uint32_t stored) {
  flags_ = stored;
  return *this;
}

MeshBuilder& MeshBuilder::trailing(std::uint32_t value) {
  trailing_ = value;
  return *this;
}

MeshBuilder& MeshBuilder::center(common::Vector3 c) {
  center_ = c;
  return *this;
}

// Each section is present only when its map holds polygons, or for drawing when drawing_section()
// was called. The trees' shapes never change; only their polygon lists follow the maps.
dat::GfxObj MeshBuilder::build() const {
  dat::GfxObj g;
  g.id = id_;
  g.surfaces = surfaces_;
  g.vertex_array = vertex_array_;
  g.center = center_;
  g.trailing_value = trailing_;
  if (!physics_polygons_.empty()) {
    g.physics_polygons = physics_polygons_;
    g.physics_bsp = sample_physics_tree(ids_of(physics_polygons_));
  }
  if (!drawing_polygons_.empty() || drawing_section_) {
    g.drawing_polygons = drawing_polygons_;
    g.drawing_bsp = sample_drawing_tree(ids_of(drawing_polygons_));
  }
  g.flags = flags_;
  g.flags = g.packed_flags();  // the flags word as it would be read back
  return g;
}

// Three vertices at unit corners and one polygon, id 1, with sides_type 1.
MeshBuilder one_triangle_mesh(std::uint32_t id, std::uint32_t surface) {
  MeshBuilder b(id);
  b.surface(surface)
      .vertex(0, {0, 0, 0}, {{0, 0}})
      .vertex(1, {1, 0, 0}, {{1, 0}})
      .vertex(2, {0, 1, 0}, {{0, 1}})
      .polygon(1, {0, 1, 2}, Face{.sides_type = 1});
  return b;
}

// Builds side x side vertices with heights sin(x)·cos(y) and UVs equal to the grid coordinates,
// then (side - 1)² quads numbered row by row from 0. Example: side 3 gives 9 vertices and 4 quads;
// vertex (x, y) has index y·3 + x, so quad 0 is {0, 1, 4, 3}.
MeshBuilder grid_mesh(std::uint32_t id, int side, std::uint32_t surface) {
  MeshBuilder b(id);
  b.surface(surface);
  const auto at = [side](int x, int y) { return static_cast<std::int16_t>(y * side + x); };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      b.vertex(static_cast<std::uint16_t>(at(x, y)), {fx, fy, std::sin(fx) * std::cos(fy)},
               {{fx, fy}});
    }
  }
  std::uint16_t polygon_id = 0;
  // Each quad reaches one row and column further, so the loops stop one short; a side below 2
  // yields no polygons.
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x, ++polygon_id) {
      b.polygon(polygon_id, {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  }
  return b;
}

// Throws logic_error when the built mesh refuses to pack.
Bytes MeshBuilder::bytes() const {
  dat::ByteBuffer buf;
  if (!build().pack(buf)) throw std::logic_error("MeshBuilder: mesh does not pack");
  return buf.take();
}

// Fixed shape: a root split by plane z = 0 whose positive child is a portal node over leaves 0 and
// 1 and whose negative child is leaf 2. Root and portal both list every polygon id, and the portal
// gets one {1, id} entry per polygon.
BspNode sample_drawing_tree(const std::vector<std::int16_t>& polygon_ids) {
  dat::BspPortal portal;
  portal.plane = {{1, 0, 0}, -0.5f};
  portal.positive = leaf(0, {}, false);
  portal.negative = leaf(1, {}, false);
  portal.sphere = common::Sphere{{0.5f, 0, 0}, 0.5f};
  portal.polygons = polygon_ids;
  for (const std::int16_t id : polygon_ids) portal.portals.push_back({1, id});

  dat::InternalNode root;
  root.tag = 0x4250494E;  // BPIN: both children
  root.plane = {{0, 0, 1}, 0};
  root.positive = std::make_unique<BspNode>(std::move(portal));
  root.negative = leaf(2, {}, false);
  root.sphere = common::Sphere{{0.5f, 0.5f, 0}, 1.0f};
  root.polygons = polygon_ids;
  return BspNode(std::move(root));
}

// A root with only a positive child, physics leaf 3, which holds all the polygon ids.
BspNode sample_physics_tree(const std::vector<std::int16_t>& polygon_ids) {
  dat::InternalNode root;
  root.tag = 0x4250496E;  // BPIn: positive child only
  root.plane = {{0, 1, 0}, 0.25f};
  root.positive = leaf(3, polygon_ids, true);
  root.sphere = common::Sphere{{0.5f, 0.5f, 0}, 1.0f};
  return BspNode(std::move(root));
}

}  // namespace vantrel::test
