#include "vantrel/web/gfx_tris.hpp"

#include <bit>
#include <cmath>

namespace vantrel::web {

namespace {

using common::Vector3;
using dat::Polygon;
using dat::SWVertex;

// The single-precision float nearest to 1e-12: fan triangles whose cross product has a smaller
// squared length are degenerate.
constexpr float degenerate_area2 = std::bit_cast<float>(std::uint32_t{0x2B8CBCCC});

std::uint32_t swapped(std::uint32_t did, std::span<const SwapPair> swaps) {
  for (const SwapPair& s : swaps) {
    if (s.old_did == did) return s.new_did;
  }
  return did;
}

// surfaces[index], or nothing when the index is negative or past the end.
const std::uint32_t* surface_at(const std::vector<std::uint32_t>& surfaces, std::int16_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= surfaces.size()) return nullptr;
  return &surfaces[static_cast<std::size_t>(index)];
}

// The texture coordinate of corner k through an index list: an index past the vertex's uvs falls
// back to 0, a vertex without uvs gives (0, 0).
std::array<float, 2> corner_uv(const SWVertex& v, std::uint8_t index) {
  if (v.uvs.empty()) return {0.0f, 0.0f};
  const auto& uv = v.uvs[index < v.uvs.size() ? index : 0];
  return {uv.u, uv.v};
}

std::array<float, 3> as_array(const Vector3& v) { return {v.x, v.y, v.z}; }

// Per-polygon scratch, reused across the polygons of one call.
struct Scratch {
  std::vector<Vector3> positions;
  std::vector<std::array<float, 2>> pos_uvs;
  std::vector<std::array<float, 2>> neg_uvs;
};

// The vertex stored under an index, or null. Vertex indices are usually the dense run 0..n-1, in
// which case the entry sits at position id of the sorted map; otherwise a binary search finds it.
const SWVertex* find_vertex(const dat::VertexMap& vertices, std::uint16_t id) {
  if (id < vertices.size()) {
    const auto at = vertices.nth(id);
    if (at->first == id) return &at->second;
  }
  const auto it = vertices.find(id);
  return it == vertices.end() ? nullptr : &it->second;
}

// Fills the scratch lists for one polygon; false when a corner names no vertex.
bool gather_corners(const Polygon& p, const dat::VertexMap& vertices, const common::Matrix3& m,
                    const Vector3& origin, bool back_face, Scratch& s) {
  s.positions.clear();
  s.pos_uvs.clear();
  s.neg_uvs.clear();
  for (std::size_t k = 0; k < p.vertex_ids.size(); ++k) {
    const std::int16_t id = p.vertex_ids[k];
    if (id < 0) return false;
    const SWVertex* found = find_vertex(vertices, static_cast<std::uint16_t>(id));
    if (found == nullptr) return false;
    const SWVertex& v = *found;
    s.positions.push_back(common::transform(m, v.origin) + origin);
    s.pos_uvs.push_back(corner_uv(v, k < p.pos_uv_indices.size() ? p.pos_uv_indices[k] : 0));
    if (back_face) {
      s.neg_uvs.push_back(k < p.neg_uv_indices.size() ? corner_uv(v, p.neg_uv_indices[k])
                                                      : std::array<float, 2>{0.0f, 0.0f});
    }
  }
  return true;
}

}  // namespace

void append_gfx_tris_with_tex_swaps(std::vector<Tri>& out, const dat::GfxObj& mesh,
                                    common::Vector3 origin, common::Quaternion orientation,
                                    std::span<const SwapPair> swaps) {
  const dat::VertexMap& vertices = mesh.vertex_array.vertices;
  if (vertices.empty() || mesh.drawing_polygons.empty()) return;
  const common::Matrix3 m = common::rotation_matrix(orientation);
  Scratch s;

  // The polygon map is ordered: ascending unsigned ids.
  for (const auto& [id, p] : mesh.drawing_polygons) {
    const std::size_t n = p.vertex_ids.size();
    if (n < 3) continue;
    if ((p.draw_flags & Polygon::no_pos_uvs) != 0) continue;

    const std::uint32_t* pos_stored = surface_at(mesh.surfaces, p.pos_surface);
    const std::uint32_t pos_did = swapped(pos_stored ? *pos_stored : 0, swaps);

    // A back face needs, in this order: negative-side data, a two-sided polygon, negative uv
    // indices, a negative surface in range and non-zero; after swaps it must still be non-zero
    // and differ from the positive surface (a surface on both sides is drawn double-sided).
    std::uint32_t neg_did = 0;
    if ((p.draw_flags & Polygon::no_neg_uvs) == 0 && p.sides_type == Polygon::two_sided &&
        !p.neg_uv_indices.empty()) {
      const std::uint32_t* neg_stored = surface_at(mesh.surfaces, p.neg_surface);
      if (neg_stored && *neg_stored != 0) neg_did = swapped(*neg_stored, swaps);
    }
    const bool back_face = neg_did != 0 && neg_did != pos_did;

    if (!gather_corners(p, vertices, m, origin, back_face, s)) continue;

    const Vector3& p0 = s.positions[0];
    for (std::size_t j = 1; j + 1 < n; ++j) {
      const Vector3& pj = s.positions[j];
      const Vector3& pk = s.positions[j + 1];
      const Vector3 c = common::cross(pj - p0, pk - p0);
      const float len2 = common::dot(c, c);
      if (len2 < degenerate_area2) continue;
      const float inv = 1.0f / std::sqrt(len2);
      const std::array<float, 3> normal{c.x * inv, c.y * inv, c.z * inv};
      out.push_back(Tri{{as_array(p0), as_array(pj), as_array(pk)},
                        {s.pos_uvs[0], s.pos_uvs[j], s.pos_uvs[j + 1]},
                        normal,
                        pos_did});
      if (back_face) {
        out.push_back(Tri{{as_array(p0), as_array(pk), as_array(pj)},
                          {s.neg_uvs[0], s.neg_uvs[j + 1], s.neg_uvs[j]},
                          {-normal[0], -normal[1], -normal[2]},
                          neg_did});
      }
    }
  }
}

}  // namespace vantrel::web
