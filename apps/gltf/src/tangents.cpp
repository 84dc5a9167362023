/*
 * Builds the tangent space for normal maps, in double precision. unit_normal renormalises a
 * triangle's stored normal, tri_tangent derives the direction of growing u and the handedness from
 * edge and uv differences, and orthonormal_tangent turns a summed tangent into a unit vector
 * perpendicular to the normal. Degenerate input falls back to +z, a zero tangent, or any
 * perpendicular.
 */
#include "tangents.hpp"

#include <cmath>

namespace vantrel::app::gltf {

std::array<float, 3> unit_normal(const web::Tri& t) {
  const double len = std::sqrt(double{t.normal[0]} * t.normal[0] + double{t.normal[1]} * t.normal[1] +
                               double{t.normal[2]} * t.normal[2]);
  // Written as !(len > ...) so that a NaN length, which fails every comparison, also yields +z.
  if (!(len > 1e-12)) return {0.0f, 0.0f, 1.0f};
  return {static_cast<float>(t.normal[0] / len), static_cast<float>(t.normal[1] / len),
          static_cast<float>(t.normal[2] / len)};
}

TriTangent tri_tangent(const web::Tri& tri, const std::array<float, 3>& n) {
  std::array<double, 3> e1{}, e2{};
  for (int c = 0; c < 3; ++c) {
    e1[c] = double{tri.pos[1][c]} - tri.pos[0][c];
    e2[c] = double{tri.pos[2][c]} - tri.pos[0][c];
  }
  const double du1 = double{tri.uv[1][0]} - tri.uv[0][0], dv1 = double{tri.uv[1][1]} - tri.uv[0][1];
  const double du2 = double{tri.uv[2][0]} - tri.uv[0][0], dv2 = double{tri.uv[2][1]} - tri.uv[0][1];
  const double det = du1 * dv2 - du2 * dv1;
  TriTangent out;
  if (std::abs(det) < 1e-20) return out;  // no uv area: the vertex falls back to any tangent
  std::array<double, 3> t{}, bt{};
  for (int c = 0; c < 3; ++c) {
    // Solves the edges as combinations of t and bt by their uv steps; e.g. uvs (0,0), (1,0), (0,1)
    // give det 1, t = e1, bt = e2.
    t[c] = (e1[c] * dv2 - e2[c] * dv1) / det;
    bt[c] = (e2[c] * du1 - e1[c] * du2) / det;
  }
  // sign of dot(cross(n, t), bitangent)
  const double cx = n[1] * t[2] - n[2] * t[1], cy = n[2] * t[0] - n[0] * t[2], cz = n[0] * t[1] - n[1] * t[0];
  out.sign = cx * bt[0] + cy * bt[1] + cz * bt[2] < 0.0 ? -1.0f : 1.0f;
  // A tiny det can overflow a component; non-finite ones become 0 so the vertex sum stays finite.
  for (int c = 0; c < 3; ++c) out.t[c] = std::isfinite(t[c]) ? static_cast<float>(t[c]) : 0.0f;
  return out;
}

std::array<float, 4> orthonormal_tangent(std::array<double, 3> t, std::array<double, 3> n) {
  const double d = t[0] * n[0] + t[1] * n[1] + t[2] * n[2];
  // Removes exactly the normal's component only when n has unit length.
  for (int c = 0; c < 3; ++c) t[c] -= n[c] * d;
  double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  if (!(len > 1e-9) || !std::isfinite(len)) {
    // Cross the normal with the axis it is least aligned with.
    const std::array<double, 3> axis = std::abs(n[0]) < 0.9 ? std::array<double, 3>{1, 0, 0}
                                                             : std::array<double, 3>{0, 1, 0};
    // Crossing with x unless n lies near x keeps the result away from zero length.
    t = {n[1] * axis[2] - n[2] * axis[1], n[2] * axis[0] - n[0] * axis[2], n[0] * axis[1] - n[1] * axis[0]};
    len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  }
  return {static_cast<float>(t[0] / len), static_cast<float>(t[1] / len), static_cast<float>(t[2] / len), 1.0f};
}

}  // namespace vantrel::app::gltf
