#pragma once
// How surfaces and triangles are drawn, decided once for every renderer (the glTF export and the
// browser viewer apply the same answers): a surface's material parameters from its pixels, flag
// word and category, and which triangles of a list are drawn one-sided. Alpha modes use glTF's
// vocabulary.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::web {

enum class AlphaMode : std::uint8_t {
  Opaque,  // alpha ignored
  Mask,    // cut out: drawn where alpha >= alpha_cutoff, else not at all
  Blend,   // see-through, blended over what is behind
};

// "OPAQUE", "MASK", "BLEND" (glTF's names); "" for a value outside the three.
[[nodiscard]] std::string_view alpha_mode_label(AlphaMode mode) noexcept;

// How the alpha channel of RGBA pixels is used: Opaque when every alpha is 255 (and for no
// pixels); else Blend when more than 5 % of the pixels are partly clear (alpha 9 to 254); else
// Mask (the others are clear, alpha 0 to 8, or solid). Bytes after the last whole pixel are
// ignored.
[[nodiscard]] AlphaMode pixel_alpha_mode(std::span<const std::uint8_t> rgba) noexcept;

// A surface's material parameters.
struct MaterialLook {
  float roughness = 0.7f;  // the category's, or the surface's own (clamped to 0..1) when finite
  float metalness = 0.0f;  // the category's
  // Blend for a translucent surface (flag 0x10), the Water category or Blend pixels; else Mask
  // for Mask pixels or the Foliage category; else Opaque.
  AlphaMode alpha_mode = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;  // where alpha_mode is Mask
  bool double_sided = false;  // the category asks for both sides (Foliage, Cloth)
  float opacity = 1.0f;       // the category's (Water: 0.75) for Blend over opaque pixels, else 1
  float emissive = 0.0f;      // glow strength of the colour map: the category's (Lava: 0.9)
  friend bool operator==(const MaterialLook&, const MaterialLook&) = default;
};

// The material of a surface's render data. Category starting points (roughness, metalness):
//   Stone 0.85 0    Wood 0.75 0     Metal 0.35 0.9  Sand 0.95 0     Lava 0.6 0 (glow 0.9)
//   Water 0.05 0.1 (Blend, opacity 0.75)            Foliage 0.8 0 (Mask, both sides)
//   Cloth 0.9 0 (both sides)        Dirt 0.95 0     Snow 0.6 0      Brick 0.85 0
//   Tile 0.5 0      Generic (and any other value) 0.7 0
// A surface that did not resolve (width or height 0, or fewer pixel bytes than width x height x 4)
// gets only the decisions that need no pixels: roughness, metalness and sidedness, Opaque,
// opacity 1, no glow.
[[nodiscard]] MaterialLook material_look(const SurfacePixels& s);

// Per triangle of tris: 1 when another triangle of the list has the same three corners (each
// coordinate rounded to a multiple of 1e-4, half away from zero, in any corner order) and a
// normal pointing the other way (dot product below -0.5): such a pair is an explicit front and
// back, each drawn one-sided. 0 for every other triangle, drawn from both sides; in particular a
// triangle repeated with the same facing stays 0. Triangles are grouped by corners in
// O(n log n); within a group each distinct normal is compared with each other distinct one.
[[nodiscard]] std::vector<std::uint8_t> one_sided_triangles(std::span<const Tri> tris);

}  // namespace vantrel::web
