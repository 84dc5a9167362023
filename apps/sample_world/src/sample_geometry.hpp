#pragma once
// Small solids for the sample world's meshes: quads, boxes, frustums, prisms, each face with
// flat texture coordinates in metres (times a scale) and an outward normal. Corners of a face are
// listed counter-clockwise seen from outside, so (p1 - p0) x (p2 - p0) points out. Space is z-up,
// in metres; v runs down a face (v = 0 is the top row of a texture).

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/common/math.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"

namespace vantrel::app::detail {

using common::Quaternion;
using common::Vector3;

struct Corner {
  Vector3 pos;
  dat::Vec2Duv uv;
};

// A quaternion turning by `angle` radians about a unit axis.
[[nodiscard]] Quaternion axis_angle(Vector3 axis, float angle);
[[nodiscard]] Quaternion multiply(const Quaternion& a, const Quaternion& b);
[[nodiscard]] Vector3 rotate(const Quaternion& q, Vector3 v);
[[nodiscard]] Vector3 scaled(Vector3 v, float s);

class MeshKit {
 public:
  explicit MeshKit(std::uint32_t did) { mesh_.id = did; }

  // A planar polygon. With back_surface it is two-sided: its back shows that surface.
  MeshKit& face(std::uint32_t surface, const std::vector<Corner>& corners,
                std::optional<std::uint32_t> back_surface = std::nullopt);
  // The quad o, o+u, o+u+w, o+w (normal u x w), texture coordinates (|u|, |w|) x uv_scale,
  // starting at uv0.
  MeshKit& quad(std::uint32_t surface, Vector3 o, Vector3 u, Vector3 w, float uv_scale,
                std::optional<std::uint32_t> back_surface = std::nullopt, dat::Vec2Duv uv0 = {});
  // The quad with the texture stretched once over it.
  MeshKit& card(std::uint32_t surface, Vector3 o, Vector3 u, Vector3 w,
                std::optional<std::uint32_t> back_surface = std::nullopt);
  // The four vertical faces of an axis-aligned box (a band around something).
  MeshKit& sides(std::uint32_t surface, Vector3 lo, Vector3 hi, float uv_scale);
  // An axis-aligned box; top_surface (when given) covers the top face instead.
  MeshKit& box(std::uint32_t surface, Vector3 lo, Vector3 hi, float uv_scale,
               std::optional<std::uint32_t> top_surface = std::nullopt);
  // A frustum about the vertical axis through base: radius r0 at the bottom, r1 at the top; the
  // texture wraps u_repeat times around. Caps are optional; radii[i] (when given) scales
  // segment corner i for irregular shapes.
  MeshKit& frustum(std::uint32_t surface, Vector3 base, float r0, float r1, float height,
                   int segments, float u_repeat, bool bottom_cap, bool top_cap,
                   std::optional<std::uint32_t> cap_surface = std::nullopt,
                   const std::vector<float>& radii = {});
  // A gable roof over [lo.x, hi.x] x [lo.y, hi.y] from height lo.z, ridge along x at height
  // lo.z + rise: two slopes (two-sided when underside is given) and two gable triangles.
  MeshKit& gable_roof(std::uint32_t slope_surface, std::uint32_t gable_surface, Vector3 lo,
                      Vector3 hi, float rise, float uv_scale,
                      std::optional<std::uint32_t> underside = std::nullopt);
  // A flat ring (or a disc when inner is 0) facing up at height z.
  MeshKit& ring(std::uint32_t surface, Vector3 center, float inner, float outer, int segments,
                float uv_scale);

  // The mesh: a drawing section of every face (with a small drawing tree over them) and the
  // center of its bounds.
  [[nodiscard]] dat::GfxObj build() const;

 private:
  std::int16_t surface_index(std::uint32_t did);

  dat::GfxObj mesh_;  // surfaces, vertices and polygons so far (no tree)
  std::uint16_t next_vertex_ = 0;
  std::uint16_t next_polygon_ = 0;
  Vector3 lo_{1e30f, 1e30f, 1e30f};
  Vector3 hi_{-1e30f, -1e30f, -1e30f};
};

}  // namespace vantrel::app::detail
