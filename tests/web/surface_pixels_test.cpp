/*
 * Tests surface pixel resolution. A surface DID leads either to a solid colour, or through a
 * surface texture to its last texture, which is decoded to RGBA. Paletted formats use a palette
 * built from the texture's own palette or an overriding base, with overlays spliced in. Normal and
 * height maps are built beside the pixels unless the surface type has bit 0x40. The plain form
 * gives an all-empty result on any failure and the diagnosed form returns the error text. The
 * batch form must match single calls slot by slot while fetching each level of records in one
 * round. The into form reuses one result and one workspace.
 */
#include "vantrel/web/surface_pixels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::EntitySurfaces;
using vantrel::web::fetch_entity_surface_pixels_batch;
using vantrel::web::fetch_entity_surface_pixels_impl;
using vantrel::web::PaletteOverlay;
using vantrel::web::resolve_entity_palette;
using vantrel::web::SurfacePixels;

namespace {

constexpr std::uint32_t red = 0xFFFF0000;
constexpr std::uint32_t blue = 0xFF0000FF;
constexpr std::uint32_t green = 0xFF00FF00;
constexpr std::uint32_t clear_black = 0x00000000;

using Rgba = std::vector<std::uint8_t>;
// Colours are ARGB words; this reorders them to the R, G, B, A bytes that results hold.
Rgba rgba_of(std::uint32_t colour) {
  return {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
          static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 24)};
}

Palette palette(std::uint32_t id, std::vector<std::uint32_t> colors) { return Palette{id, std::move(colors)}; }

// A 256-colour palette of grey ramps with colour 42 set to `at42`.
Palette palette_with(std::uint32_t id, std::uint32_t at42) {
  Palette p{id, {}};
  // Entry i is opaque grey with all three channels equal to i, so index 1 is 0xFF010101.
  for (std::uint32_t i = 0; i < 256; ++i) p.colors.push_back(0xFF000000 | i * 0x010101);
  p.colors[42] = at42;
  return p;
}

Surface textured_surface(std::uint32_t flags, std::uint32_t surface_texture_did) {
  Surface s;
  s.surface_type = flags;
  s.texture_refs = TextureRefs{surface_texture_did, 0x04000FFF};  // the palette here is never used
  return s;
}

Surface solid_surface(std::uint32_t flags, std::uint32_t colour) {
  Surface s;
  s.surface_type = flags;
  s.color_value = colour;
  return s;
}

SurfaceTexture surface_texture(std::uint32_t id, std::vector<std::uint32_t> textures) {
  return SurfaceTexture{id, 0, 0, std::move(textures)};
}

Texture texture(std::uint32_t id, PixelFormatKind format, std::int32_t w, std::int32_t h, Bytes data,
                std::optional<std::uint32_t> palette_id = std::nullopt) {
  Texture t = make_texture(format, w, h, std::move(data), palette_id);
  // make_texture takes no id, so it is set here. serve_textured stores the texture under this id.
  t.id = id;
  return t;
}

void put(InMemorySource& source, std::uint32_t did, const Bytes& bytes) { source.insert(did, bytes); }

// Surface -> surface texture -> one texture, stored under did, did's 0x05 and 0x06 siblings.
void serve_textured(InMemorySource& source, std::uint32_t surface_did, std::uint32_t flags,
                    const Texture& t) {
  // Keeps the low 24 bits, so surface 0x08000001 uses surface texture 0x05000001.
  const std::uint32_t low = surface_did & 0x00FFFFFF;
  put(source, surface_did, encode(textured_surface(flags, 0x05000000 | low)));
  put(source, 0x05000000 | low, encode(surface_texture(0x05000000 | low, {t.id})));
  put(source, t.id, encode(t));
}

// The paletted fixture: palettes 1 (colour 42 red, the texture's own), 2 (42 blue) and 3 (two
// colours, green and transparent black); a 1x1 P8 texture of index 42 behind surface 0x08000001.
InMemorySource paletted_world() {
  InMemorySource source;
  put(source, 0x04000001, encode(palette_with(0x04000001, red)));
  put(source, 0x04000002, encode(palette_with(0x04000002, blue)));
  put(source, 0x04000003, encode(palette(0x04000003, {green, clear_black})));
  serve_textured(source, 0x08000001, 0x2,
                 texture(0x06000001, PixelFormatKind::P8, 1, 1, {42}, 0x04000001));
  return source;
}

// The empty result: no pixel or map bytes, zero size and type, NaN roughness and normal scale, and
// category Generic. Every failure must match all of it.
void expect_empty(const SurfacePixels& p) {
  EXPECT_TRUE(p.pixels.empty());
  EXPECT_TRUE(p.normal_pixels.empty());
  EXPECT_TRUE(p.height_pixels.empty());
  EXPECT_EQ(p.width, 0u);
  EXPECT_EQ(p.height, 0u);
  EXPECT_EQ(p.surface_type, 0u);
  EXPECT_TRUE(std::isnan(p.roughness));
  EXPECT_TRUE(std::isnan(p.normal_scale));
  EXPECT_EQ(p.category, SurfaceCategory::Generic);
}

// NaN never equals itself, so two unset values count as equal only through this check.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void expect_same(const SurfacePixels& got, const SurfacePixels& want) {
  EXPECT_EQ(got.pixels, want.pixels);
  EXPECT_EQ(got.normal_pixels, want.normal_pixels);
  EXPECT_EQ(got.height_pixels, want.height_pixels);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.surface_type, want.surface_type);
  EXPECT_EQ(got.category, want.category);
  EXPECT_TRUE(same_float(got.roughness, want.roughness)) << got.roughness << " vs " << want.roughness;
  EXPECT_TRUE(same_float(got.normal_scale, want.normal_scale));
}

// Runs the batch and checks it slot by slot against single calls; returns the batch.
std::vector<std::vector<SurfacePixels>> batch_matching_singles(const ResourceSource& source,
                                                                const std::vector<EntitySurfaces>& entities) {
  auto batch = fetch_entity_surface_pixels_batch(source, entities);
  EXPECT_EQ(batch.size(), entities.size());
  // Both sizes bound the loops, so a short batch fails the size expectation instead of being read
  // past its end.
  for (std::size_t i = 0; i < entities.size() && i < batch.size(); ++i) {
    const EntitySurfaces& e = entities[i];
    EXPECT_EQ(batch[i].size(), e.surface_dids.size());
    for (std::size_t j = 0; j < e.surface_dids.size() && j < batch[i].size(); ++j) {
      SCOPED_TRACE(testing::Message() << "entity " << i << " surface " << j);
      // Each slot is compared with a single call that uses that entity's own base palette and
      // overlays.
      expect_same(batch[i][j], fetch_entity_surface_pixels_impl(source, e.surface_dids[j],
                                                                e.base_palette_override, e.overlays));
    }
  }
  return batch;
}

}  // namespace

TEST(EntitySurfacePixels, PaletteOverrideAndOverlaysRecolourAnIndexedTexture) {
  const InMemorySource source = paletted_world();
  struct Case {
    const char* name;
    std::uint32_t base;
    std::vector<PaletteOverlay> overlays;
    std::uint32_t want;
  };
  // The texture's pixel is index 42: palette 1 gives red, override 2 gives blue, and a palette-3
  // overlay at 42 copies green. Overlays apply in order after the base, so {0x04000002, 0, 43}
  // rewrites 0..42 from palette 2 and restores blue. A missing palette or a zero length changes
  // nothing.
  const Case cases[] = {
      {"intrinsic palette", 0, {}, red},
      {"base override", 0x04000002, {}, blue},
      {"override plus overlay", 0x04000002, {{0x04000003, 42, 1}}, green},
      {"overlay longer than its palette", 0x04000002, {{0x04000003, 42, 200}}, green},
      {"overlay on the intrinsic palette", 0, {{0x04000003, 42, 1}}, green},
      {"later overlay wins", 0, {{0x04000003, 42, 1}, {0x04000002, 0, 43}}, blue},
      {"missing overlay palette ignored", 0x04000002, {{0x04000077, 42, 1}}, blue},
      {"zero-length overlay", 0x04000002, {{0x04000003, 42, 0}}, blue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SurfacePixels p = fetch_entity_surface_pixels_impl(source, 0x08000001, c.base, c.overlays);
    EXPECT_EQ(p.pixels, rgba_of(c.want));
    EXPECT_EQ(p.width, 1u);
    EXPECT_EQ(p.height, 1u);
    EXPECT_EQ(p.surface_type, 0x2u);
  }
}

TEST(EntitySurfacePixels, EachDistinctPaletteIsFetchedOnceWhateverTheOverlaysRepeat) {
  const InMemorySource source = paletted_world();
  // 300 overlays over two palettes, the base among them: green at 42, then the base's own colour
  // 42 (from the palette as stored, not as spliced) over it, and so on; the last one wins.
  std::vector<PaletteOverlay> overlays;
  for (int i = 0; i < 150; ++i) {
    overlays.push_back({0x04000003, 42, 1});
    overlays.push_back({0x04000002, 0, 43});
  }
  // Each record is fetched once, in order of first use: the surface chain, the base palette, then
  // the overlay palette. The 300 repeated overlays fetch nothing more.
  const std::vector<std::uint32_t> once{0x08000001, 0x05000001, 0x06000001, 0x04000002, 0x04000003};
  {
    CountingSource counting(source);
    EXPECT_EQ(fetch_entity_surface_pixels_impl(counting, 0x08000001, 0x04000002, overlays).pixels, rgba_of(blue));
    EXPECT_EQ(counting.requested(), once);
  }
  {
    CountingSource counting(source);
    vantrel::web::Warnings warnings;
    overlays.push_back({0x04000077, 0, 1});  // not there: asked for once, one warning each time
    overlays.push_back({0x04000077, 0, 1});
    overlays.push_back({0x04000003, 42, 1});
    const auto p = vantrel::web::fetch_entity_surface_pixels_diagnosed(counting, 0x08000001, 0x04000002, overlays,
                                                                      nullptr, &warnings);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->pixels, rgba_of(green));
    std::vector<std::uint32_t> want = once;
    want.push_back(0x04000077);
    EXPECT_EQ(counting.requested(), want);
    // Two warnings, one per use of the missing palette, though it is fetched only once.
    EXPECT_EQ(warnings.size(), 2u);
  }
  CountingSource counting(source);
  // With override 0, the texture's own palette 1 is the base. After it come the overlay palettes
  // in order of first appearance.
  const auto spliced = resolve_entity_palette(counting, 0x04000001, 0, overlays);
  ASSERT_TRUE(spliced.has_value());
  EXPECT_EQ(spliced->colors[42], green);
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{0x04000001, 0x04000003, 0x04000002, 0x04000077}));
}

TEST(EntitySurfacePixels, OverlayCopiesOnlyItsPaletteAndNeverGrowsTheBase) {
  InMemorySource source = paletted_world();
  put(source, 0x04000004, encode(palette(0x04000004, {1, 2, 3, 4, 5})));  // five colours
  const Palette blue_base = palette_with(0x04000002, blue);

  // Length 200 copies the overlay's two colours to 42 and 43; 44 onwards are untouched.
  const PaletteOverlay long_green{0x04000003, 42, 200};
  // {&long_green, 1} is a one-element span. Override 2 replaces palette 1, so the result starts
  // from blue_base.
  auto spliced = resolve_entity_palette(source, 0x04000001, 0x04000002, {&long_green, 1});
  ASSERT_TRUE(spliced.has_value());
  Palette want = blue_base;
  want.colors[42] = green;
  // Palette 3's second colour: transparent black is copied as is.
  want.colors[43] = clear_black;
  EXPECT_EQ(*spliced, want);

  // Against the five-colour base: an offset past its end changes nothing; a range that crosses
  // the end is cut there.
  struct Case {
    PaletteOverlay overlay;
    std::vector<std::uint32_t> want;
  };
  // Palette 3 has two colours. From offset 4 only one fits before the base ends at 5, so only
  // index 4 turns green. Offsets 5 and 255 lie past the end.
  for (const Case& c : {Case{{0x04000003, 5, 2}, {1, 2, 3, 4, 5}}, Case{{0x04000003, 255, 255}, {1, 2, 3, 4, 5}},
                        Case{{0x04000003, 4, 2}, {1, 2, 3, 4, green}}}) {
    SCOPED_TRACE(testing::Message() << "offset " << int{c.overlay.offset});
    auto p = resolve_entity_palette(source, 0x04000004, 0, {&c.overlay, 1});
    ASSERT_TRUE(p.has_value());
    // The result keeps the base palette's id.
    EXPECT_EQ(p->id, 0x04000004u);
    EXPECT_EQ(p->colors, c.want);
  }
}

TEST(EntitySurfacePixels, PaletteLookupFailuresNameTheBasePalette) {
  InMemorySource source = paletted_world();
  put(source, 0x04000005, hex("05 00 00 04 02 00"));                   // count cut short
  put(source, 0x04000006, encode(palette(0x04000006, {red})));
  put(source, 0x04000007, hex("07 00 00 04 FF FF FF FF"));             // negative count
  const PaletteOverlay broken_overlay{0x04000005, 0, 1};

  struct Case {
    std::uint32_t did;
    std::uint32_t base;
    std::string want;
  };
  // Errors name the base palette: the texture's own when no override is given, otherwise the
  // override. The broken overlay never reaches the message.
  const Case cases[] = {
      {0x04000099, 0, "base 0x04000099: File ID 04000099 not found in provider"},
      {0x04000001, 0x040000AB, "base 0x040000AB: File ID 040000AB not found in provider"},
      {0x04000005, 0,
       "Palette::unpack base 0x04000005: failed to fill whole buffer at byte 4; While parsing "
       "field 'colors' in Palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto p = resolve_entity_palette(source, c.did, c.base, {&broken_overlay, 1});
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.want);
  }
  // Only the prefix is pinned here; the decoder's own text after it is left free.
  auto negative = resolve_entity_palette(source, 0x04000007, 0, {});
  ASSERT_FALSE(negative.has_value());
  EXPECT_TRUE(negative.error().starts_with("Palette::unpack base 0x04000007: ")) << negative.error();

  // An unreadable overlay is skipped; the surface whose base palette is missing is empty.
  auto fine = resolve_entity_palette(source, 0x04000006, 0, {&broken_overlay, 1});
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->colors, std::vector<std::uint32_t>{red});
  // A missing override makes the whole surface empty rather than falling back to the texture's
  // palette.
  expect_empty(fetch_entity_surface_pixels_impl(source, 0x08000001, 0x04000099, {}));
}

TEST(EntitySurfacePixels, SolidColourIsOnePixelWithoutMapsWhateverTheFlags) {
  InMemorySource source;
  put(source, 0x08000010, encode(solid_surface(0x1, 0x80102030)));
  put(source, 0x08000011, encode(solid_surface(0x11, blue)));  // translucent blue: Water
  put(source, 0x08000012, encode(solid_surface(0x41, red)));   // bit 0x40 on a solid colour: Lava
  // A DID of the built-in override table (Generic, roughness 0.25) replaces the heuristic.
  put(source, 0x080006E2, encode(solid_surface(0x11, 0xFFF0F0FA)));

  struct Case {
    std::uint32_t did;
    Rgba pixels;
    std::uint32_t flags;
    SurfaceCategory category;
    float roughness;
  };
  const float none = std::nanf("");
  // 0x80102030 becomes 0x10, 0x20, 0x30, 0x80: alpha moves to the last byte.
  for (const Case& c : {Case{0x08000010, {0x10, 0x20, 0x30, 0x80}, 0x1, SurfaceCategory::Generic, none},
                        Case{0x08000011, rgba_of(blue), 0x11, SurfaceCategory::Water, none},
                        Case{0x08000012, rgba_of(red), 0x41, SurfaceCategory::Lava, none},
                        Case{0x080006E2, rgba_of(0xFFF0F0FA), 0x11, SurfaceCategory::Generic, 0.25f}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.did);
    // The palette passed is not in this source; solid colours resolve without it.
    const SurfacePixels p = fetch_entity_surface_pixels_impl(source, c.did, 0x04000001, {});
    EXPECT_EQ(p.pixels, c.pixels);
    EXPECT_EQ(p.width, 1u);
    EXPECT_EQ(p.height, 1u);
    EXPECT_EQ(p.surface_type, c.flags);
    EXPECT_EQ(p.category, c.category);
    EXPECT_TRUE(same_float(p.roughness, c.roughness));
    EXPECT_TRUE(std::isnan(p.normal_scale));
    EXPECT_TRUE(p.normal_pixels.empty());
    EXPECT_TRUE(p.height_pixels.empty());
  }
}

TEST(EntitySurfacePixels, BitSixtyFourDropsTheMapsOfATexturedSurface) {
  // A 2x1 texture, dark on the left and bright on the right: both maps are non-trivial.
  const Texture t = texture(0x06000020, PixelFormatKind::A8R8G8B8, 2, 1,
                            {0x10, 0x10, 0x10, 0xFF, 0xF0, 0xF0, 0xF0, 0xFF});
  InMemorySource source;
  serve_textured(source, 0x08000020, 0x2, t);
  // Same texture; only the surface type gains bit 0x40.
  serve_textured(source, 0x08000021, 0x42, t);

  const SurfacePixels with_maps = fetch_entity_surface_pixels_impl(source, 0x08000020, 0, {});
  EXPECT_EQ(with_maps.pixels, (Rgba{0x10, 0x10, 0x10, 0xFF, 0xF0, 0xF0, 0xF0, 0xFF}));
  // Three bytes per pixel for normals, one for height.
  EXPECT_EQ(with_maps.normal_pixels.size(), 2u * 3);
  // The dark pixel maps to 0 and the bright one to 255.
  EXPECT_EQ(with_maps.height_pixels, (Rgba{0, 255}));

  const SurfacePixels without = fetch_entity_surface_pixels_impl(source, 0x08000021, 0, {});
  EXPECT_EQ(without.pixels, with_maps.pixels);
  EXPECT_EQ(without.surface_type, 0x42u);
  EXPECT_EQ(without.width, 2u);
  EXPECT_TRUE(without.normal_pixels.empty());
  EXPECT_TRUE(without.height_pixels.empty());
}

// The output bound counts the maps built beside the pixels: a 12000 x 12000 block image holding
// half its blocks (enough to be converted) has 576 MB of colours and as much again of maps, more
// than the 1 GiB allowed, and is refused before any of them is allocated.
TEST(EntitySurfacePixels, TheOutputBoundCountsTheMapsBesideThePixels) {
  // 3000 x 3000 blocks of 8 bytes would be the full 12000 x 12000 image; half of that is stored.
  // The pixels alone are 576,000,000 bytes, under 1,073,741,824, but with 3 + 1 bytes of maps per
  // pixel the total is 1,152,000,000, over the limit.
  const Texture huge = texture(0x06000030, PixelFormatKind::Dxt1, 12000, 12000, Bytes(std::size_t{3000} * 3000 * 8 / 2));
  InMemorySource source;
  serve_textured(source, 0x08000030, 0x2, huge);
  const auto refused = vantrel::web::fetch_entity_surface_pixels_diagnosed(source, 0x08000030, 0, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "surface 0x08000030: texture 0x06000030: RGBA output too large");
  // The plain form reports the refusal as the empty result.
  EXPECT_TRUE(fetch_entity_surface_pixels_impl(source, 0x08000030, 0, {}).pixels.empty());
}

TEST(EntitySurfacePixels, UsesTheLastTextureOfTheSurfaceTexture) {
  InMemorySource source;
  put(source, 0x08000030, encode(textured_surface(0x2, 0x05000030)));
  put(source, 0x05000030, encode(surface_texture(0x05000030, {0x06000031, 0x06000032, 0x06000033})));
  put(source, 0x06000031, encode(texture(0x06000031, PixelFormatKind::Rgb8, 1, 1, {255, 0, 0})));
  put(source, 0x06000033, encode(texture(0x06000033, PixelFormatKind::Rgb8, 1, 1, {0, 0, 255})));
  // 0x06000032 is missing: only the last texture is ever fetched.
  CountingSource counting(source);
  const SurfacePixels p = fetch_entity_surface_pixels_impl(counting, 0x08000030, 0, {});
  EXPECT_EQ(p.pixels, rgba_of(blue));
  // Surface, surface texture, then only the last texture.
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{0x08000030, 0x05000030, 0x06000033}));
}

TEST(EntitySurfacePixels, EveryBrokenLinkGivesTheEmptyResult) {
  InMemorySource source = paletted_world();
  put(source, 0x08000041, hex("02 00 00 00 41 00 00 05"));  // textured surface cut short
  put(source, 0x08000042, encode(textured_surface(0x2, 0x05000042)));  // surface texture missing
  put(source, 0x08000043, encode(textured_surface(0x2, 0x05000043)));
  put(source, 0x05000043, encode(surface_texture(0x05000043, {})));  // no textures
  put(source, 0x08000044, encode(textured_surface(0x2, 0x05000044)));
  put(source, 0x05000044, encode(surface_texture(0x05000044, {0x06000044})));  // texture missing
  serve_textured(source, 0x08000045, 0x2, texture(0x06000045, PixelFormatKind::R5G6B5, 1, 1, {0, 0}));
  serve_textured(source, 0x08000046, 0x2,
                 texture(0x06000046, PixelFormatKind::P8, 1, 1, {7}, 0x04000003));  // index 7 of 2
  // Three bytes for a 2x2 R8G8B8 image, which needs 2 x 2 x 3 = 12.
  serve_textured(source, 0x08000047, 0x2, texture(0x06000047, PixelFormatKind::R8G8B8, 2, 2, {1, 2, 3}));
  serve_textured(source, 0x08000048, 0x2,
                 texture(0x06000048, PixelFormatKind::P8, 1, 1, {0}, 0x04000099));  // palette missing
  put(source, 0x05000049, encode(surface_texture(0x05000049, {0x06000049})));
  put(source, 0x06000049, hex("49 00 00 06 00 00 00 00 01 00 00 00"));  // texture cut short

  // 0x08000040 is never stored.
  for (std::uint32_t did : {0x08000040u, 0x08000041u, 0x08000042u, 0x08000043u, 0x08000044u,
                            0x08000045u, 0x08000046u, 0x08000047u, 0x08000048u}) {
    SCOPED_TRACE(testing::Message() << std::hex << did);
    expect_empty(fetch_entity_surface_pixels_impl(source, did, 0, {}));
  }
  // Stored only now. Its surface texture and the cut-short texture were inserted above.
  put(source, 0x08000049, encode(textured_surface(0x2, 0x05000049)));
  expect_empty(fetch_entity_surface_pixels_impl(source, 0x08000049, 0, {}));
}

TEST(EntitySurfacePixels, Dxt1TextureEndToEnd) {
  // 8x8: four blocks, dark on the left and bright on the right, so the maps carry a gradient.
  Bytes blocks;
  for (std::uint16_t c : {rgb565(2, 4, 2), rgb565(28, 56, 28), rgb565(4, 8, 4), rgb565(31, 63, 31)}) {
    // Each block uses its one colour for both endpoints, so it decodes flat.
    const auto b = colour_block(c, c, same_colour_index(0));
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  InMemorySource source;
  serve_textured(source, 0x08000050, 0x2, texture(0x06000050, PixelFormatKind::Dxt1, 8, 8, blocks));

  const SurfacePixels p = fetch_entity_surface_pixels_impl(source, 0x08000050, 0, {});
  const auto want = decompress_dxt1(blocks, 8, 8);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(p.pixels, *want);
  EXPECT_EQ(p.width, 8u);
  EXPECT_EQ(p.height, 8u);
  ASSERT_EQ(p.normal_pixels.size(), 8u * 8 * 3);
  ASSERT_EQ(p.height_pixels.size(), 8u * 8);
  // Strength and scale 1.0: the maps of the decoded pixels as the generators make them.
  EXPECT_EQ(p.normal_pixels, normal_from_luminance(*want, 8, 8, 1.0f));
  EXPECT_EQ(p.height_pixels, height_from_luminance(*want, 8, 8, 1.0f));
  // Byte 9 is the x channel of pixel 3, the last column of the dark block, next to the bright one.
  EXPECT_LT(p.normal_pixels[3 * 3], 128);  // brightening to the right: nx < 0
  EXPECT_EQ(p.height_pixels[0], 0);
  // Pixel 7 of row 0 lies in the bright block.
  EXPECT_GT(p.height_pixels[7], p.height_pixels[0]);
}

TEST(EntitySurfacePixelsBatch, EntitiesSharingASurfaceSeeTheirOwnBasePalettes) {
  const InMemorySource source = paletted_world();
  // Four entities share one surface, so the batch must resolve it once per palette setup. Bases 0
  // and 1 both give red because palette 1 is the texture's own.
  const std::vector<EntitySurfaces> entities = {
      {{0x08000001}, 0x04000001, {}},
      {{0x08000001}, 0x04000002, {}},
      {{0x08000001}, 0x04000002, {{0x04000003, 42, 1}}},
      {{0x08000001}, 0, {}},
  };
  const auto batch = batch_matching_singles(source, entities);
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0][0].pixels, rgba_of(red));
  EXPECT_EQ(batch[1][0].pixels, rgba_of(blue));
  EXPECT_EQ(batch[2][0].pixels, rgba_of(green));
  EXPECT_EQ(batch[3][0].pixels, rgba_of(red));
}

TEST(EntitySurfacePixelsBatch, AMissingSurfaceEmptiesOnlyItsSlot) {
  InMemorySource source = paletted_world();
  put(source, 0x08000002, encode(solid_surface(0x1, green)));
  // Surface 0x08000003 is missing.
  std::vector<EntitySurfaces> entities;
  for (std::uint32_t e = 0; e < 5; ++e) {
    // Entity 2's third surface is the missing one. Even entities use no override; odd ones use
    // palette 2.
    entities.push_back({{0x08000001, 0x08000002, e == 2 ? 0x08000003u : 0x08000001u},
                        e % 2 == 0 ? 0u : 0x04000002u,
                        {}});
  }
  const auto batch = batch_matching_singles(source, entities);
  ASSERT_EQ(batch.size(), 5u);
  for (std::size_t e = 0; e < 5; ++e) {
    ASSERT_EQ(batch[e].size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) {
      SCOPED_TRACE(testing::Message() << "entity " << e << " surface " << s);
      if (e == 2 && s == 2) {
        expect_empty(batch[e][s]);
      } else {
        EXPECT_EQ(batch[e][s].width, 1u);
        EXPECT_EQ(batch[e][s].height, 1u);
        EXPECT_EQ(batch[e][s].pixels.size(), 4u);
      }
    }
  }
}

TEST(EntitySurfacePixelsBatch, MatchesSingleCallsOverMixedFailures) {
  InMemorySource source = paletted_world();
  put(source, 0x04000005, hex("05 00 00 04 02 00"));  // unreadable palette
  put(source, 0x08000002, encode(solid_surface(0x11, blue)));
  put(source, 0x08000004, encode(textured_surface(0x2, 0x05000004)));  // surface texture missing
  serve_textured(source, 0x08000006, 0x2, texture(0x06000006, PixelFormatKind::Rgb8, 2, 2,
                                                  {0, 0, 0, 90, 90, 90, 20, 20, 20, 250, 250, 250}));
  // Index16 2x1 image of indices 42 and 1 as little-endian pairs over palette 2, giving blue and
  // then 0xFF010101.
  serve_textured(source, 0x08000007, 0x6, texture(0x06000007, PixelFormatKind::Index16, 2, 1,
                                                  {42, 0, 1, 0}, 0x04000002));
  // One texture behind two surfaces; a DID asked for both as a surface and as a palette.
  put(source, 0x08000008, encode(textured_surface(0x2, 0x05000001)));

  const std::vector<EntitySurfaces> entities = {
      {{0x08000001, 0x08000002, 0x08000004, 0x08000006, 0x08000007, 0x08000008}, 0, {}},
      {{0x08000007, 0x08000001, 0x08000009}, 0x04000005, {{0x04000003, 0, 3}}},   // base unreadable
      {{0x08000001, 0x08000007, 0x08000006}, 0x04000099, {}},                     // base missing
      {{0x08000001, 0x08000001, 0x08000008}, 0, {{0x04000005, 42, 1}, {0x08000002, 0, 1}}},
      {{}, 0x04000002, {}},
      {{0x08000007}, 0x04000001, {{0x04000003, 1, 1}, {0x04000002, 42, 1}}},
  };
  const auto batch = batch_matching_singles(source, entities);
  // An entity with no surfaces gets an empty slot list.
  EXPECT_TRUE(batch[4].empty());
  EXPECT_EQ(batch[0][4].pixels, concat({rgba_of(blue), rgba_of(0xFF010101)}));
  // Colour 1 from palette 3, colour 42 from colour 0 of palette 2.
  EXPECT_EQ(batch[5][0].pixels, concat({rgba_of(0xFF000000), rgba_of(green)}));
}

TEST(EntitySurfacePixelsBatch, FetchesEachLevelInOneRound) {
  // 13 entities x 5 paletted surfaces; neighbouring entities share two surfaces, and every
  // surface shares its texture with one other surface.
  InMemorySource source;
  put(source, 0x04000001, encode(palette_with(0x04000001, red)));
  put(source, 0x04000002, encode(palette_with(0x04000002, blue)));
  put(source, 0x04000003, encode(palette(0x04000003, {green})));
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Surfaces 2k and 2k + 1 share texture k: 40 surfaces and 20 textures.
    const std::uint32_t tex = 0x06000100 + i / 2;
    put(source, 0x08000100 + i, encode(textured_surface(0x2, 0x05000100 + i)));
    put(source, 0x05000100 + i, encode(surface_texture(0x05000100 + i, {tex})));
    put(source, tex, encode(texture(tex, PixelFormatKind::P8, 2, 2, {42, 1, 2, 3}, 0x04000001)));
  }
  std::vector<EntitySurfaces> entities;
  for (std::uint32_t e = 0; e < 13; ++e) {
    EntitySurfaces es;
    // Entity e takes surfaces 3e to 3e + 4, so neighbours overlap by two. The last entity reaches
    // surface 40, which is not stored.
    for (std::uint32_t s = 0; s < 5; ++s) es.surface_dids.push_back(0x08000100 + e * 3 + s);
    es.base_palette_override = e % 3 == 1 ? 0x04000002 : 0;
    if (e % 4 == 0) es.overlays = {{0x04000003, 42, 1}};
    entities.push_back(std::move(es));
  }

  std::vector<std::vector<std::uint32_t>> rounds;
  CountingSource counting(source);
  const auto batch = fetch_entity_surface_pixels_batch(
      counting, entities, [&](std::span<const std::uint32_t> dids) { rounds.emplace_back(dids.begin(), dids.end()); });

  // One round per level: surfaces, surface textures, textures, palettes.
  ASSERT_EQ(rounds.size(), 4u);
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::uint32_t did : rounds[r]) EXPECT_EQ(did >> 24, (std::array{0x08u, 0x05u, 0x06u, 0x04u})[r]);
  }
  EXPECT_EQ(rounds[0].size(), 41u);  // 13 x 5 slots over 41 distinct surfaces
  // Palettes 1, 2 and 3, each once.
  EXPECT_EQ(rounds[3].size(), 3u);
  const std::set<std::uint32_t> distinct(counting.requested().begin(), counting.requested().end());
  EXPECT_EQ(distinct.size(), counting.requested().size()) << "a DID was fetched twice";

  // Entity by entity the same work takes one batch of rounds per entity.
  std::size_t sequential = 0;
  for (const EntitySurfaces& e : entities) {
    (void)fetch_entity_surface_pixels_batch(source, {&e, 1},
                                            [&](std::span<const std::uint32_t>) { ++sequential; });
  }
  // Each entity needs at least three rounds (surfaces, surface textures, textures): 13 x 3 = 39.
  EXPECT_GE(sequential, 39u);
  // Integer form of rounds < 0.6 x sequential, avoiding floating point.
  EXPECT_LT(rounds.size() * 10, sequential * 6);  // fewer than 60 %

  for (std::size_t e = 0; e < entities.size(); ++e) {
    for (std::size_t s = 0; s < 5; ++s) {
      const EntitySurfaces& es = entities[e];
      expect_same(batch[e][s], fetch_entity_surface_pixels_impl(source, es.surface_dids[s],
                                                                es.base_palette_override, es.overlays));
    }
  }
}

TEST(EntitySurfacePixelsInto, OneReusedResultEqualsFreshSingleCalls) {
  // A worker's sequence: a large textured surface, a smaller one, one without maps, a solid
  // colour, a failure, then the large one again; each must leave nothing of the one before.
  InMemorySource source = paletted_world();
  Bytes blocks;
  // 9 x 7 blocks cover 35 x 27, since both sides round up to whole 4-pixel blocks.
  for (std::uint32_t i = 0; i < 9 * 7; ++i) {
    const auto b = colour_block(static_cast<std::uint16_t>(0x1357 * i), static_cast<std::uint16_t>(0x8000 + i), 0x6C6C6C6C * i);
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  serve_textured(source, 0x08000010, 0x2, texture(0x06000010, PixelFormatKind::Dxt1, 35, 27, blocks));
  serve_textured(source, 0x08000011, 0x2, texture(0x06000011, PixelFormatKind::Rgb8, 2, 2,
                                                  {0, 0, 0, 90, 90, 90, 20, 20, 20, 250, 250, 250}));
  serve_textured(source, 0x08000012, 0x42, texture(0x06000012, PixelFormatKind::Dxt1, 35, 27, blocks));
  put(source, 0x08000013, encode(solid_surface(0x11, blue)));
  put(source, 0x08000014, encode(textured_surface(0x2, 0x05000099)));  // surface texture missing
  // Both live across the loop, so each call must overwrite every field, including shrinking the
  // pixel and map buffers left by a larger surface.
  vantrel::web::SurfacePixelsWorkspace workspace;
  SurfacePixels out;
  for (const std::uint32_t did : {0x08000010u, 0x08000011u, 0x08000012u, 0x08000013u, 0x08000014u, 0x08000001u, 0x08000010u}) {
    SCOPED_TRACE(testing::Message() << std::hex << did);
    vantrel::web::fetch_entity_surface_pixels_into(out, workspace, source, did, 0x04000002, {});
    expect_same(out, fetch_entity_surface_pixels_impl(source, did, 0x04000002, {}));
  }
}
