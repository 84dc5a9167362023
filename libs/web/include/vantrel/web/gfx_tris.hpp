#pragma once
// Turning one decoded mesh into render triangles.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/common/math.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"

namespace vantrel::web {

// One render triangle: a plain value, copied freely.
struct Tri {
  std::array<std::array<float, 3>, 3> pos{};  // corners (x, y, z) in the call's output space
  std::array<std::array<float, 2>, 3> uv{};   // (u, v) per corner, as stored in the mesh
  std::array<float, 3> normal{};              // normalised (pos[1] - pos[0]) x (pos[2] - pos[0])
  std::uint32_t surface_did = 0;              // after texture swaps
  friend bool operator==(const Tri&, const Tri&) = default;
};

// Replaces the surface old_did by new_did. A list of pairs is searched in order; the first pair
// whose old_did matches applies, once (its new_did is not searched again).
struct SwapPair {
  std::uint32_t old_did = 0;
  std::uint32_t new_did = 0;
};

// Appends the triangles of mesh's drawing polygons to out, each corner rotated by orientation
// (not normalised: a quaternion of other than unit length also scales) and then moved by origin.
// What out already holds stays in place.
//
// Polygons come out by ascending id, each as a fan (0, j, j+1) for j = 1 .. n-2; a two-sided
// polygon (sides_type 2, with negative-side uv indices, a non-zero negative surface that differs
// from the positive one after swaps) puts each back face (0, j+1, j), with the negated normal,
// right after its front face.
//
// It cannot fail. Malformed data is absorbed: a polygon with fewer than 3 corners or flagged
// without a positive side is skipped; a corner naming a negative or absent vertex drops its whole
// polygon; a surface index out of range gives DID 0 (or no back face); a uv index out of range
// uses index 0; a vertex without uvs gives (0, 0); a fan triangle whose cross product has a
// squared length below 1e-12 is dropped alone.
void append_gfx_tris_with_tex_swaps(std::vector<Tri>& out, const dat::GfxObj& mesh,
                                    common::Vector3 origin, common::Quaternion orientation,
                                    std::span<const SwapPair> swaps);

}  // namespace vantrel::web
