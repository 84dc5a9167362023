// Render rules: alpha modes of pixels, material parameters per category and flag, and which
// triangles are an explicit front-and-back pair.
#include "vantrel/web/render_rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace vantrel;
using web::AlphaMode;
using web::MaterialLook;
using Category = dat::SurfaceCategory;

namespace {

// Marks a surface without roughness of its own, leaving the category's value in force.
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

// n RGBA pixels of grey, every alpha 255 except the listed (index, alpha) pairs.
std::vector<std::uint8_t> pixels(std::size_t n, std::vector<std::pair<std::size_t, std::uint8_t>> alphas = {}) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), {128, 128, 128, 255});
  // Byte 4*i+3 is pixel i's alpha.
  for (const auto& [i, a] : alphas) out[i * 4 + 3] = a;
  return out;
}

// Builds a one-row surface whose width is the byte count over four; flags go into surface_type,
// where 0x10 is the translucent flag these tests use.
web::SurfacePixels surface(Category category, std::vector<std::uint8_t> rgba, std::uint32_t flags = 0,
                           float roughness = not_a_number) {
  web::SurfacePixels s;
  s.width = static_cast<std::uint32_t>(rgba.size() / 4);
  s.height = 1;
  s.pixels = std::move(rgba);
  s.surface_type = flags;
  s.category = category;
  s.roughness = roughness;
  return s;
}

// A triangle from three corners and a face normal, the only inputs one_sided_triangles compares.
web::Tri tri(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c, std::array<float, 3> normal) {
  web::Tri t;
  t.pos = {a, b, c};
  t.normal = normal;
  return t;
}

constexpr std::array<float, 3> up{0, 0, 1};
constexpr std::array<float, 3> down{0, 0, -1};

}  // namespace

TEST(AlphaMode, LabelsAreGltfNames) {
  EXPECT_EQ(web::alpha_mode_label(AlphaMode::Opaque), "OPAQUE");
  EXPECT_EQ(web::alpha_mode_label(AlphaMode::Mask), "MASK");
  EXPECT_EQ(web::alpha_mode_label(AlphaMode::Blend), "BLEND");
  // A value outside the enum gives an empty label.
  EXPECT_EQ(web::alpha_mode_label(static_cast<AlphaMode>(7)), "");
}

TEST(PixelAlphaMode, ClearPixelsMaskAndMoreThanFivePercentPartlyClearBlend) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> rgba;
    AlphaMode want;
  };
  // Any pixel below 255 makes the surface at least Mask; alpha 8 or less is clear and never counts
  // towards blending, while alpha 9 to 254 is partly clear, and Blend needs partly clear pixels to
  // exceed 5 % of all pixels: 1 of 20 is exactly 5 % and stays Mask, 1 of 19 is about 5.3 % and
  // blends.
  const Case cases[] = {
      {"no pixels", {}, AlphaMode::Opaque},
      {"all solid", pixels(20), AlphaMode::Opaque},
      {"one fully clear", pixels(20, {{3, 0}}), AlphaMode::Mask},
      {"alpha 8 counts as clear", pixels(2, {{0, 8}, {1, 8}}), AlphaMode::Mask},
      {"every pixel clear", pixels(4, {{0, 0}, {1, 0}, {2, 1}, {3, 8}}), AlphaMode::Mask},
      {"alpha 9 is partly clear: 1 of 20 is 5 %", pixels(20, {{0, 9}}), AlphaMode::Mask},
      {"1 of 19 partly clear is above 5 %", pixels(19, {{0, 254}}), AlphaMode::Blend},
      {"2 of 20 partly clear", pixels(20, {{0, 128}, {5, 200}}), AlphaMode::Blend},
      {"clear pixels do not count towards blending", pixels(20, {{0, 0}, {1, 0}, {2, 128}}), AlphaMode::Mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web::pixel_alpha_mode(c.rgba), c.want);
  }
  // A trailing partial pixel is not a pixel.
  std::vector<std::uint8_t> trailing = pixels(1);
  trailing.insert(trailing.end(), {0, 0, 0});
  EXPECT_EQ(web::pixel_alpha_mode(trailing), AlphaMode::Opaque);
}

TEST(MaterialLook, CategoryStartingPoints) {
  struct Case {
    Category category;
    MaterialLook want;  // over opaque pixels, no flags, no roughness of its own
  };
  // Only roughness and metalness are set; every other field keeps MaterialLook's default, and the
  // whole-struct comparison checks those too.
  const auto look = [](float roughness, float metalness) { return MaterialLook{roughness, metalness}; };
  MaterialLook water = look(0.05f, 0.1f);
  water.alpha_mode = AlphaMode::Blend;
  water.opacity = 0.75f;
  MaterialLook foliage = look(0.8f, 0.0f);
  foliage.alpha_mode = AlphaMode::Mask;
  foliage.double_sided = true;
  MaterialLook cloth = look(0.9f, 0.0f);
  cloth.double_sided = true;
  MaterialLook lava = look(0.6f, 0.0f);
  lava.emissive = 0.9f;
  // Roughness and metalness per category; water also blends at 0.75 opacity, foliage masks and is
  // double sided, cloth is double sided, lava glows at 0.9, and an unknown value such as 40 takes
  // Generic's 0.7 and 0.
  const Case cases[] = {
      {Category::Stone, look(0.85f, 0)}, {Category::Wood, look(0.75f, 0)},  {Category::Metal, look(0.35f, 0.9f)},
      {Category::Sand, look(0.95f, 0)},  {Category::Lava, lava},            {Category::Water, water},
      {Category::Foliage, foliage},      {Category::Cloth, cloth},          {Category::Dirt, look(0.95f, 0)},
      {Category::Snow, look(0.6f, 0)},   {Category::Brick, look(0.85f, 0)}, {Category::Tile, look(0.5f, 0)},
      {Category::Generic, look(0.7f, 0)}, {static_cast<Category>(40), look(0.7f, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.category));
    EXPECT_EQ(web::material_look(surface(c.category, pixels(4))), c.want);
  }
}

TEST(MaterialLook, FlagsPixelsAndOwnRoughness) {
  struct Case {
    const char* name;
    web::SurfacePixels s;
    float roughness;
    AlphaMode alpha;
    float opacity;
  };
  const auto clear_one = pixels(20, {{0, 0}});
  const auto partly_clear = pixels(4, {{0, 100}});
  // A finite roughness of the surface's own overrides the category and is clamped to 0..1; the
  // 0x10 flag blends whatever the pixels say; blending pixels beat a category's mask; water blends
  // in every case here, at 0.75 opacity only when its pixels are opaque.
  const Case cases[] = {
      {"own roughness wins", surface(Category::Stone, pixels(4), 0, 0.3f), 0.3f, AlphaMode::Opaque, 1},
      {"own roughness clamped low", surface(Category::Stone, pixels(4), 0, -2.0f), 0.0f, AlphaMode::Opaque, 1},
      {"own roughness clamped high", surface(Category::Stone, pixels(4), 0, 7.0f), 1.0f, AlphaMode::Opaque, 1},
      {"infinite roughness is not the surface's own",
       surface(Category::Stone, pixels(4), 0, std::numeric_limits<float>::infinity()), 0.85f, AlphaMode::Opaque, 1},
      {"translucent flag blends", surface(Category::Stone, pixels(4), 0x10), 0.85f, AlphaMode::Blend, 1},
      {"translucent flag beats mask pixels", surface(Category::Stone, clear_one, 0x11), 0.85f, AlphaMode::Blend, 1},
      {"mask pixels", surface(Category::Stone, clear_one), 0.85f, AlphaMode::Mask, 1},
      {"blend pixels", surface(Category::Stone, partly_clear), 0.85f, AlphaMode::Blend, 1},
      {"blend pixels beat foliage's mask", surface(Category::Foliage, partly_clear), 0.8f, AlphaMode::Blend, 1},
      {"water keeps the pixels' own alpha", surface(Category::Water, partly_clear), 0.05f, AlphaMode::Blend, 1},
      {"water over cut-out pixels", surface(Category::Water, clear_one), 0.05f, AlphaMode::Blend, 1},
      {"translucent opaque water", surface(Category::Water, pixels(4), 0x10), 0.05f, AlphaMode::Blend, 0.75f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MaterialLook look = web::material_look(c.s);
    EXPECT_EQ(look.roughness, c.roughness);
    EXPECT_EQ(look.alpha_mode, c.alpha);
    EXPECT_EQ(look.opacity, c.opacity);
    // The mask cutoff is 0.5 in every case.
    EXPECT_EQ(look.alpha_cutoff, 0.5f);
  }
}

TEST(MaterialLook, UnresolvedSurfacesDecideNothingFromPixels) {
  web::SurfacePixels empty;  // what every failed resolution returns
  EXPECT_EQ(web::material_look(empty), (MaterialLook{0.7f, 0.0f}));

  // Width or height 0, or fewer bytes than the size says: only the pixel-free decisions.
  web::SurfacePixels zero_height = surface(Category::Water, pixels(4), 0x10, 0.2f);
  zero_height.height = 0;
  web::SurfacePixels short_pixels = surface(Category::Lava, pixels(4), 0x10);
  // Five pixels wide needs 20 bytes, but only 16 are present.
  short_pixels.width = 5;
  web::SurfacePixels cloth = surface(Category::Cloth, {});
  cloth.width = 0;
  // Without usable pixels the water blend and its 0.75 opacity, the 0x10 flag and lava's glow all
  // drop away; only roughness (the surface's own 0.2 here), metalness and double sidedness remain.
  MaterialLook water{0.2f, 0.1f};
  MaterialLook lava{0.6f, 0.0f};
  MaterialLook both_sides{0.9f, 0.0f};
  both_sides.double_sided = true;
  EXPECT_EQ(web::material_look(zero_height), water);
  EXPECT_EQ(web::material_look(short_pixels), lava);
  EXPECT_EQ(web::material_look(cloth), both_sides);
}

TEST(OneSidedTriangles, OnlyOppositeFacingPairsOnTheSameCorners) {
  const std::array<float, 3> a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{1, 1, 0};
  struct Case {
    const char* name;
    std::vector<web::Tri> tris;
    std::vector<std::uint8_t> want;
  };
  // Each triangle is marked 1 when some other triangle has the same three corners in any order and
  // a normal whose dot product with its own is strictly below -0.5; corners match after rounding,
  // so 4e-5 off is the same corner and 2e-4 off is not, and -0 equals 0, while same-facing copies
  // alone stay 0.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"a lone triangle", {tri(a, b, c, up)}, {0}},
      {"front and back, corners in another order", {tri(a, b, c, up), tri(a, c, b, down)}, {1, 1}},
      {"a third triangle elsewhere stays two-sided",
       {tri(a, b, c, up), tri(b, d, c, up), tri(c, a, b, down)}, {1, 0, 1}},
      {"the same triangle twice, same facing", {tri(a, b, c, up), tri(b, c, a, up)}, {0, 0}},
      {"two same-facing copies and one back", {tri(a, b, c, up), tri(a, b, c, up), tri(a, b, c, down)}, {1, 1, 1}},
      {"corners within rounding are the same",
       {tri(a, b, c, up), tri({0.00004f, 0, 0}, b, {0, 0.99996f, 0}, down)}, {1, 1}},
      {"corners 2e-4 apart are not", {tri(a, b, c, up), tri({0.0002f, 0, 0}, b, c, down)}, {0, 0}},
      {"negative zero is zero", {tri(a, b, c, up), tri({-0.0f, -0.0f, 0}, b, c, down)}, {1, 1}},
      {"a dot product of exactly -0.5 is not opposite",
       {tri(a, b, c, {0, 0, 1}), tri(a, b, c, {0, 0, -0.5f})}, {0, 0}},
      {"just below -0.5 is", {tri(a, b, c, {0, 0, 1}), tri(a, b, c, {0, 0.1f, -0.51f})}, {1, 1}},
      {"only the opposite one of three", {tri(a, b, c, {1, 0, 0}), tri(a, b, c, {-1, 0, 0}), tri(a, b, c, up)},
       {1, 1, 0}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    EXPECT_EQ(web::one_sided_triangles(cs.tris), cs.want);
  }
}

TEST(OneSidedTriangles, NonFiniteCornersAndNormalsAreKeysLikeAnyOther) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const std::array<float, 3> a{not_a_number, 0, 0}, b{inf, -inf, 0}, c{3e38f, 0, 0};
  // NaN and infinite corners still match their reordered copy; the third triangle's NaN normal
  // makes a NaN dot product, which is not below -0.5, so it stays 0.
  const std::vector<web::Tri> tris = {tri(a, b, c, up), tri(c, a, b, down), tri(a, b, c, {not_a_number, not_a_number, not_a_number})};
  EXPECT_EQ(web::one_sided_triangles(tris), (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST(OneSidedTriangles, ManyCopiesOfOneTriangle) {
  // One corner group of 20000 same-facing copies and one back face: every copy has a back.
  std::vector<web::Tri> tris(20000, tri({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, up));
  tris.push_back(tri({0, 1, 0}, {0, 0, 0}, {1, 0, 0}, down));
  const auto out = web::one_sided_triangles(tris);
  // Every one of the 20000 copies finds the single back face, and the back face is marked too, so
  // 20001 rows are 1.
  EXPECT_EQ(std::count(out.begin(), out.end(), 1), 20001);
}
