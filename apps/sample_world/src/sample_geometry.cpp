/*
 * Builds flat-shaded meshes face by face for the sample world and packages them as GfxObj records.
 * Every MeshKit shape is reduced to calls of face, which gives each corner its own vertex carrying
 * the face normal, records the surface in a deduplicated list and widens running bounds. Shape
 * calls return the kit, so they chain. build copies what has been added so far, sets the center
 * from the bounds, attaches a fixed drawing tree and computes the flags. The free helpers supply
 * the quaternion and vector arithmetic that the model code also uses.
 */
#include "sample_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace vantrel::app::detail {

using common::cross;
using common::dot;

// Uses the half angle, so angle pi about z gives w = cos(pi/2) = 0 and z = sin(pi/2) = 1; the axis
// is used as given, so only a unit axis yields a unit quaternion.
Quaternion axis_angle(Vector3 axis, float angle) {
  const float s = std::sin(angle / 2);
  return Quaternion{std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

// Hamilton product a * b: a vector rotated by the result is turned by b first and then by a, which
// is how a child's local rotation is stacked under its parent's orientation.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
  return Quaternion{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                    a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                    a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                    a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Rotates v by building q's 3x3 rotation matrix and applying it.
Vector3 rotate(const Quaternion& q, Vector3 v) { return common::transform(common::rotation_matrix(q), v); }

Vector3 scaled(Vector3 v, float s) { return Vector3{v.x * s, v.y * s, v.z * s}; }

namespace {

float length(Vector3 v) { return std::sqrt(dot(v, v)); }

Vector3 normalised(Vector3 v) {
  const float l = length(v);
  // A zero-length vector, such as the cross product of three collinear corners, falls back to +z
  // instead of dividing by zero.
  return l > 0 ? scaled(v, 1 / l) : Vector3{0, 0, 1};
}

constexpr float two_pi = 2 * std::numbers::pi_v<float>;

}  // namespace

namespace {

// A small drawing tree over every polygon: an internal node with both children, whose positive
// child is a portal node over two leaves and whose negative child is a leaf. The viewer never
// reads it; the record needs one for its drawing section.
dat::BspNode drawing_tree(const dat::PolygonMap& polygons) {
  // The keys of the polygon map, cast to 16 bits and in map order, become the polygon list of both
  // nodes, and each key also gets one portal entry paired with 1.
  std::vector<std::int16_t> ids;
  for (const auto& entry : polygons) ids.push_back(static_cast<std::int16_t>(entry.first));
  const auto leaf = [](std::uint32_t index) {
    dat::BspLeaf l;
    l.leaf_index = index;
    return std::make_unique<dat::BspNode>(std::move(l));
  };
  dat::BspPortal portal;
  // The planes and bounding spheres are fixed and do not follow the mesh bounds; only the polygon
  // ids depend on the input.
  portal.plane = {{1, 0, 0}, -0.5f};
  portal.positive = leaf(0);
  portal.negative = leaf(1);
  portal.sphere = common::Sphere{{0.5f, 0, 0}, 0.5f};
  portal.polygons = ids;
  for (const std::int16_t id : ids) portal.portals.push_back({1, id});

  dat::InternalNode root;
  root.tag = 0x4250494E;  // BPIN: both children
  root.plane = {{0, 0, 1}, 0};
  root.positive = std::make_unique<dat::BspNode>(std::move(portal));
  root.negative = leaf(2);
  root.sphere = common::Sphere{{0.5f, 0.5f, 0}, 1.0f};
  // ids is moved only here, after the portal has copied it and the loop above has read it.
  root.polygons = std::move(ids);
  return dat::BspNode(std::move(root));
}

}  // namespace

// Linear search keeps each surface DID once, and its position in mesh_.surfaces is the index that
// polygons store. Example: with surfaces [A, B], asking for B returns 1, and asking for C appends
// it and returns 2.
std::int16_t MeshKit::surface_index(std::uint32_t did) {
  auto& surfaces = mesh_.surfaces;
  const auto it = std::find(surfaces.begin(), surfaces.end(), did);
  if (it != surfaces.end()) return static_cast<std::int16_t>(it - surfaces.begin());
  surfaces.push_back(did);
  return static_cast<std::int16_t>(surfaces.size() - 1);
}

MeshKit& MeshKit::face(std::uint32_t surface, const std::vector<Corner>& corners,
                       std::optional<std::uint32_t> back_surface) {
  // The normal comes from the first three corners only, so corners must hold at least three
  // points, and the rest of the face shares that normal only if it is planar.
  const Vector3 normal =
      normalised(cross(corners[1].pos - corners[0].pos, corners[2].pos - corners[0].pos));
  dat::Polygon p;
  p.vertex_count = static_cast<std::uint8_t>(corners.size());
  // Corners are never shared: each one adds a fresh vertex under next_vertex_, so a six-quad box
  // adds 24 vertices and every face shades flat.
  for (const Corner& c : corners) {
    dat::SWVertex v;
    v.num_uvs = 1;
    v.origin = c.pos;
    v.normal = normal;
    v.uvs.assign({c.uv});
    mesh_.vertex_array.vertices.insert_or_assign(next_vertex_, std::move(v));
    p.vertex_ids.push_back(static_cast<std::int16_t>(next_vertex_++));
    // Every corner shows uv 0 of its own vertex, on either side.
    p.pos_uv_indices.push_back(0);
    // lo_ and hi_ start at +1e30 and -1e30, so the first corner replaces both.
    lo_ = {std::min(lo_.x, c.pos.x), std::min(lo_.y, c.pos.y), std::min(lo_.z, c.pos.z)};
    hi_ = {std::max(hi_.x, c.pos.x), std::max(hi_.y, c.pos.y), std::max(hi_.z, c.pos.z)};
  }
  p.pos_surface = surface_index(surface);
  // Only two-sided faces get a negative surface and negative uv indices, one per vertex, all
  // pointing at the vertex's single uv.
  if (back_surface) {
    p.sides_type = dat::Polygon::two_sided;
    p.neg_surface = surface_index(*back_surface);
    p.neg_uv_indices.assign(p.vertex_ids.size(), 0);
  }
  // Keyed by next_polygon_, so polygons are numbered in the order faces are added.
  mesh_.drawing_polygons.insert_or_assign(next_polygon_++, std::move(p));
  return *this;
}

// Texture coordinates scale with edge length, so the texture repeats every 1/uv_scale metres, and
// o sits on the bottom row. Example: |u| = 2, |w| = 3, uv_scale 1, uv0 (0, 0) gives o (0, 3), o+u
// (2, 3), o+u+w (2, 0), o+w (0, 0).
MeshKit& MeshKit::quad(std::uint32_t surface, Vector3 o, Vector3 u, Vector3 w, float uv_scale,
                       std::optional<std::uint32_t> back_surface, dat::Vec2Duv uv0) {
  const float su = length(u) * uv_scale;
  const float sw = length(w) * uv_scale;
  return face(surface,
              {{o, {uv0.u, uv0.v + sw}},
               {o + u, {uv0.u + su, uv0.v + sw}},
               {o + u + w, {uv0.u + su, uv0.v}},
               {o + w, {uv0.u, uv0.v}}},
              back_surface);
}

MeshKit& MeshKit::card(std::uint32_t surface, Vector3 o, Vector3 u, Vector3 w,
                       std::optional<std::uint32_t> back_surface) {
  return face(surface, {{o, {0, 1}}, {o + u, {1, 1}}, {o + u + w, {1, 0}}, {o + w, {0, 0}}},
              back_surface);
}

// The quads walk around the box counter-clockwise seen from above, with w pointing up, so each u x
// w points outward; for -y, (dx,0,0) x (0,0,dz) = (0, -dx*dz, 0). No top or bottom is added.
MeshKit& MeshKit::sides(std::uint32_t surface, Vector3 lo, Vector3 hi, float uv_scale) {
  const float dx = hi.x - lo.x;
  const float dy = hi.y - lo.y;
  const float dz = hi.z - lo.z;
  quad(surface, lo, {dx, 0, 0}, {0, 0, dz}, uv_scale);                   // -y
  quad(surface, {hi.x, lo.y, lo.z}, {0, dy, 0}, {0, 0, dz}, uv_scale);   // +x
  quad(surface, {hi.x, hi.y, lo.z}, {-dx, 0, 0}, {0, 0, dz}, uv_scale);  // +y
  quad(surface, {lo.x, hi.y, lo.z}, {0, -dy, 0}, {0, 0, dz}, uv_scale);  // -x
  return *this;
}

MeshKit& MeshKit::box(std::uint32_t surface, Vector3 lo, Vector3 hi, float uv_scale,
                      std::optional<std::uint32_t> top_surface) {
  const float dx = hi.x - lo.x;
  const float dy = hi.y - lo.y;
  sides(surface, lo, hi, uv_scale);
  // The top steps +x then +y, so u x w is +z. The bottom starts at the hi.y corner and steps -y,
  // so its normal is -z. Only the top takes top_surface.
  quad(top_surface.value_or(surface), {lo.x, lo.y, hi.z}, {dx, 0, 0}, {0, dy, 0}, uv_scale);
  return quad(surface, {lo.x, hi.y, lo.z}, {dx, 0, 0}, {0, -dy, 0}, uv_scale);  // -z
}

MeshKit& MeshKit::frustum(std::uint32_t surface, Vector3 base, float r0, float r1, float height,
                          int segments, float u_repeat, bool bottom_cap, bool top_cap,
                          std::optional<std::uint32_t> cap_surface,
                          const std::vector<float>& radii) {
  std::vector<Vector3> bottom;
  std::vector<Vector3> top;
  for (int i = 0; i < segments; ++i) {
    // Corner i sits at angle 2*pi*i/segments. radii repeats cyclically when it is shorter than
    // segments, so nine factors on nine segments scale each corner once.
    const float a = two_pi * static_cast<float>(i) / static_cast<float>(segments);
    const float k = radii.empty() ? 1.0f : radii[static_cast<std::size_t>(i) % radii.size()];
    bottom.push_back(base + Vector3{r0 * k * std::cos(a), r0 * k * std::sin(a), 0});
    top.push_back(base + Vector3{r1 * k * std::cos(a), r1 * k * std::sin(a), height});
  }
  // Makes one unit of v cover the same height as one unit of u covers around the widest circle,
  // where u spans u_repeat over 2*pi*max(r0, r1). Example: r0 = 1, r1 = 0.5, height = 2*pi,
  // u_repeat = 1 gives v_bottom = 1.
  const float v_bottom = height * u_repeat / (two_pi * std::max(r0, r1));
  for (int i = 0; i < segments; ++i) {
    const auto a = static_cast<std::size_t>(i);
    const auto b = static_cast<std::size_t>((i + 1) % segments);
    const float u0 = u_repeat * static_cast<float>(i) / static_cast<float>(segments);
    const float u1 = u_repeat * static_cast<float>(i + 1) / static_cast<float>(segments);
    // The order bottom a, bottom b, top b, top a runs counter-clockwise seen from outside, so each
    // side normal points away from the axis.
    face(surface, {{bottom[a], {u0, v_bottom}}, {bottom[b], {u1, v_bottom}}, {top[b], {u1, 0}},
                   {top[a], {u0, 0}}});
  }
  const std::uint32_t caps = cap_surface.value_or(surface);
  // Maps the widest circle onto the unit square centred at (0.5, 0.5), with y flipped because v
  // runs down.
  const auto disc_uv = [&](const Vector3& p) {
    return dat::Vec2Duv{0.5f + (p.x - base.x) / (2 * std::max(r0, r1)),
                        0.5f - (p.y - base.y) / (2 * std::max(r0, r1))};
  };
  if (top_cap) {
    std::vector<Corner> c;
    for (const Vector3& p : top) c.push_back({p, disc_uv(p)});
    // The top corners are in increasing angle, counter-clockwise from above, which gives an upward
    // normal.
    face(caps, c);
  }
  if (bottom_cap) {
    std::vector<Corner> c;
    // The bottom cap walks the same corners in reverse, so its normal points down.
    for (auto it = bottom.rbegin(); it != bottom.rend(); ++it) c.push_back({*it, disc_uv(*it)});
    face(caps, c);
  }
  return *this;
}

MeshKit& MeshKit::gable_roof(std::uint32_t slope_surface, std::uint32_t gable_surface, Vector3 lo,
                             Vector3 hi, float rise, float uv_scale,
                             std::optional<std::uint32_t> underside) {
  const float dx = hi.x - lo.x;
  const float half = (hi.y - lo.y) / 2;
  const float mid = lo.y + half;
  // Each slope runs from an eave up to the ridge: (dx,0,0) x (0,half,rise) = (0, -dx*rise,
  // dx*half) points out over -y and up, and the second slope mirrors it over +y.
  quad(slope_surface, lo, {dx, 0, 0}, {0, half, rise}, uv_scale, underside);
  quad(slope_surface, {hi.x, hi.y, lo.z}, {-dx, 0, 0}, {0, -half, rise}, uv_scale, underside);
  // Orders the base corners so the triangle faces -x at lo.x (plus false) and +x at hi.x. The apex
  // takes the middle of the texture's top row, and the base sits rise*uv_scale down.
  const auto gable = [&](float x, bool plus) {
    const Vector3 a{x, plus ? lo.y : hi.y, lo.z};
    const Vector3 b{x, plus ? hi.y : lo.y, lo.z};
    const Vector3 top{x, mid, lo.z + rise};
    const float w = 2 * half * uv_scale;
    face(gable_surface, {{a, {0, rise * uv_scale}}, {b, {w, rise * uv_scale}}, {top, {w / 2, 0}}});
  };
  gable(lo.x, false);
  gable(hi.x, true);
  return *this;
}

MeshKit& MeshKit::ring(std::uint32_t surface, Vector3 center, float inner, float outer,
                       int segments, float uv_scale) {
  // Texture coordinates come from the absolute position rather than from the offset to center, so
  // adjacent rings with equal uv_scale line up. at(r, segments) equals at(r, 0) up to rounding,
  // which closes the ring.
  const auto at = [&](float r, int i) {
    const float a = two_pi * static_cast<float>(i) / static_cast<float>(segments);
    const Vector3 p = center + Vector3{r * std::cos(a), r * std::sin(a), 0};
    return Corner{p, {p.x * uv_scale, -p.y * uv_scale}};
  };
  // A non-positive inner radius gives a single polygon with segments corners instead of a band of
  // quads.
  if (inner <= 0) {
    std::vector<Corner> c;
    for (int i = 0; i < segments; ++i) c.push_back(at(outer, i));
    return face(surface, c);
  }
  for (int i = 0; i < segments; ++i) {
    // The order inner i, outer i, outer i+1, inner i+1 turns counter-clockwise seen from above, so
    // the normal points up.
    face(surface, {at(inner, i), at(outer, i), at(outer, i + 1), at(inner, i + 1)});
  }
  return *this;
}

dat::GfxObj MeshKit::build() const {
  dat::GfxObj g;
  g.id = mesh_.id;
  g.surfaces = mesh_.surfaces;
  g.vertex_array = mesh_.vertex_array;
  g.drawing_polygons = mesh_.drawing_polygons;
  // The center is the middle of the corner bounds; a kit with no faces keeps the sentinels, and
  // 1e30 plus -1e30 averages to the origin.
  g.center = scaled(lo_ + hi_, 0.5f);
  // The tree is built from the copied polygon map, so its ids match the polygons in g.
  g.drawing_bsp = drawing_tree(g.drawing_polygons);
  g.flags = g.packed_flags();  // the flags word as it reads back
  return g;
}

}  // namespace vantrel::app::detail
