#pragma once
// The tangent space that a normal map needs, per vertex: each triangle's direction of growing u
// and its handedness, summed over the vertex's triangles, then made perpendicular to the normal.

#include <array>

#include "vantrel/web/gfx_tris.hpp"

namespace vantrel::app::gltf {

// The triangle's normal as a unit vector, renormalised in double precision; +z when it has none.
[[nodiscard]] std::array<float, 3> unit_normal(const web::Tri& t);

// The direction of growing u across a triangle, and the handedness of (tangent, bitangent,
// normal): from e1 = p1 - p0, e2 = p2 - p0 and their uv steps, t = (e1 dv2 - e2 dv1) / det.
struct TriTangent {
  std::array<float, 3> t{};
  float sign = 1.0f;
};
[[nodiscard]] TriTangent tri_tangent(const web::Tri& tri, const std::array<float, 3>& n);

// The summed tangent made perpendicular to the normal and of unit length (Gram-Schmidt), as
// x, y, z, w with w = 1 (the caller fills in the handedness); any perpendicular unit vector when
// the sum has none.
[[nodiscard]] std::array<float, 4> orthonormal_tangent(std::array<double, 3> t, std::array<double, 3> n);

}  // namespace vantrel::app::gltf
