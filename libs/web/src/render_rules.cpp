#include "vantrel/web/render_rules.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numeric>

namespace vantrel::web {

namespace {

constexpr std::uint32_t translucent_flag = 0x10;
constexpr std::uint8_t solid_alpha = 255;
constexpr std::uint8_t max_clear_alpha = 8;
constexpr double max_partly_clear_share = 0.05;  // of all pixels, for Mask
constexpr float mask_cutoff = 0.5f;
constexpr double corner_precision = 1e4;          // corners compared in units of 1e-4
constexpr float opposite_facing_dot = -0.5f;

// A category's starting point; the surface's own roughness, when it has one, wins.
struct CategoryLook {
  float roughness = 0.7f;
  float metalness = 0.0f;
  bool blend = false;         // see-through whatever its pixels
  bool mask = false;          // cut out whatever its pixels
  bool double_sided = false;  // drawn from both sides whatever its geometry
  float opacity = 1.0f;       // when blended over opaque pixels
  float emissive = 0.0f;
};

CategoryLook category_look(dat::SurfaceCategory c) {
  using C = dat::SurfaceCategory;
  switch (c) {
    case C::Stone: return {.roughness = 0.85f};
    case C::Wood: return {.roughness = 0.75f};
    case C::Metal: return {.roughness = 0.35f, .metalness = 0.9f};
    case C::Sand: return {.roughness = 0.95f};
    case C::Lava: return {.roughness = 0.6f, .emissive = 0.9f};
    case C::Water: return {.roughness = 0.05f, .metalness = 0.1f, .blend = true, .opacity = 0.75f};
    case C::Foliage: return {.roughness = 0.8f, .mask = true, .double_sided = true};
    case C::Cloth: return {.roughness = 0.9f, .double_sided = true};
    case C::Dirt: return {.roughness = 0.95f};
    case C::Snow: return {.roughness = 0.6f};
    case C::Brick: return {.roughness = 0.85f};
    case C::Tile: return {.roughness = 0.5f};
    case C::Generic: break;
  }
  return {};  // Generic, and any value outside the categories
}

// One coordinate of a corner as the bits of its rounded value: -0 and +0 are one value, and so
// is every NaN, so that equal keys mean equal corners and the order of keys is total.
std::uint64_t corner_bits(float v) {
  double r = std::round(static_cast<double>(v) * corner_precision);  // half away from zero
  if (r == 0.0) r = 0.0;
  if (std::isnan(r)) return 0x7FF8000000000000;
  return std::bit_cast<std::uint64_t>(r);
}

// A triangle's corners, rounded, in a fixed order whatever order the triangle lists them in.
using CornerKey = std::array<std::uint64_t, 3>;
using TriKey = std::array<CornerKey, 3>;

TriKey tri_key(const Tri& t) {
  TriKey key{};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t d = 0; d < 3; ++d) key[c][d] = corner_bits(t.pos[c][d]);
  }
  std::sort(key.begin(), key.end());
  return key;
}

float dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

std::string_view alpha_mode_label(AlphaMode mode) noexcept {
  switch (mode) {
    case AlphaMode::Opaque: return "OPAQUE";
    case AlphaMode::Mask: return "MASK";
    case AlphaMode::Blend: return "BLEND";
  }
  return "";
}

AlphaMode pixel_alpha_mode(std::span<const std::uint8_t> rgba) noexcept {
  const std::size_t n = rgba.size() / 4;
  std::size_t clear = 0;
  std::size_t partial = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = rgba[i * 4 + 3];
    clear += a <= max_clear_alpha;
    partial += a > max_clear_alpha && a < solid_alpha;
  }
  if (clear == 0 && partial == 0) return AlphaMode::Opaque;
  return static_cast<double>(partial) > static_cast<double>(n) * max_partly_clear_share ? AlphaMode::Blend
                                                                                       : AlphaMode::Mask;
}

MaterialLook material_look(const SurfacePixels& s) {
  const CategoryLook c = category_look(s.category);
  MaterialLook look;
  look.roughness = std::isfinite(s.roughness) ? std::clamp(s.roughness, 0.0f, 1.0f) : c.roughness;
  look.metalness = c.metalness;
  look.alpha_cutoff = mask_cutoff;
  look.double_sided = c.double_sided;
  const std::uint64_t count = std::uint64_t{s.width} * s.height;
  if (count == 0 || s.pixels.size() / 4 < count) return look;  // no pixels to decide by

  const AlphaMode pixels = pixel_alpha_mode(std::span(s.pixels).first(static_cast<std::size_t>(count) * 4));
  if ((s.surface_type & translucent_flag) != 0 || c.blend || pixels == AlphaMode::Blend) {
    look.alpha_mode = AlphaMode::Blend;
    if (pixels == AlphaMode::Opaque) look.opacity = c.opacity;
  } else if (pixels == AlphaMode::Mask || c.mask) {
    look.alpha_mode = AlphaMode::Mask;
  }
  look.emissive = c.emissive;
  return look;
}

std::vector<std::uint8_t> one_sided_triangles(std::span<const Tri> tris) {
  std::vector<TriKey> keys(tris.size());
  for (std::size_t i = 0; i < tris.size(); ++i) keys[i] = tri_key(tris[i]);
  std::vector<std::size_t> order(tris.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  std::vector<std::uint8_t> out(tris.size(), 0);
  std::vector<std::array<std::uint32_t, 3>> normals;  // a group's distinct normals, as bits
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && keys[order[end]] == keys[order[begin]]) ++end;
    if (end - begin > 1) {
      // A normal is never opposite itself (its dot product with itself is not negative), so each
      // triangle can be compared with every distinct normal of its group, its own included.
      normals.clear();
      for (std::size_t k = begin; k < end; ++k) normals.push_back(std::bit_cast<std::array<std::uint32_t, 3>>(tris[order[k]].normal));
      std::sort(normals.begin(), normals.end());
      normals.erase(std::unique(normals.begin(), normals.end()), normals.end());
      for (std::size_t k = begin; k < end; ++k) {
        const std::array<float, 3>& a = tris[order[k]].normal;
        out[order[k]] = std::any_of(normals.begin(), normals.end(), [&](const auto& bits) {
          return dot(a, std::bit_cast<std::array<float, 3>>(bits)) < opposite_facing_dot;
        });
      }
    }
    begin = end;
  }
  return out;
}

}  // namespace vantrel::web
