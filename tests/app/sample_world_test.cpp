/*
 * Checks the built-in sample world through the decoders and render helpers that use it. Every
 * portal record decodes to its last byte with the reader its top id byte selects. Every model
 * triangulates onto listed surfaces, and convex meshes face outward. Textures convert in every
 * pixel format, and surfaces classify into varied categories. The figure animates with hooks on
 * set frames, the lamp has lights, and palettes recolour the cloth. A last fixture writes the
 * world to a temporary folder and reads the same bytes and landblock back from it.
 */
#include "vantrel/app/sample_world.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/landblock_file.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/pose.hpp"
#include "vantrel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace vantrel;
using app::sample_world;
namespace sample = app::sample;

namespace {

// Fetches the record by id from the sample world's source and decodes it as T. Animation and
// MotionTable are decoded with read, every other type with unpack. value() throws on a decode
// error, which gtest reports as a failure of the calling test.
template <class T>
T decode(std::uint32_t did) {
  auto bytes = dat::fetch_portal(sample_world().source, did);
  EXPECT_TRUE(bytes.has_value()) << fmt::format("{:08X}", did);
  dat::ByteCursor cur(*bytes);
  if constexpr (std::is_same_v<T, dat::Animation> || std::is_same_v<T, dat::MotionTable>) {
    return T::read(cur).value();
  } else {
    return T::unpack(cur).value();
  }
}

// The top byte of an id selects the record type, as the switch in the first test uses it: 0x01 for
// GfxObj, 0x02 for SetupModel, and so on.
std::uint32_t type_of(std::uint32_t did) { return did >> 24; }

// A surface's texture, converted, with palettes looked up in the world (or the given palette).
struct Decoded {
  dat::Texture texture;
  std::vector<std::uint8_t> rgba;
};

// Converts the last of the surface texture's textures to RGBA. Palette lookups return the given
// palette when one is passed and otherwise decode the requested id. s must have texture_refs,
// since it is dereferenced without a check.
Decoded decode_surface_texture(const dat::Surface& s,
                               std::optional<dat::Palette> palette = std::nullopt) {
  const auto st = decode<dat::SurfaceTexture>(s.texture_refs->orig_texture_id);
  Decoded d{decode<dat::Texture>(st.textures.back()), {}};
  auto rgba = d.texture.to_rgba8([&](std::uint32_t did) -> std::expected<dat::Palette, std::string> {
    if (palette) return *palette;
    return decode<dat::Palette>(did);
  });
  EXPECT_TRUE(rgba.has_value()) << fmt::format("{:08X}", d.texture.id);
  // If conversion fails, rgba stays empty, which the callers' size and comparison checks then
  // catch.
  if (rgba) d.rgba = std::move(*rgba);
  return d;
}

// The triangles of a model in its rest pose (placement frame 0), part by part.
std::vector<std::vector<web::Tri>> model_tris(std::uint32_t did,
                                              const dat::AnimationFrame* pose = nullptr) {
  std::vector<std::vector<web::Tri>> parts;
  // An 0x01 id is a single mesh placed at the origin without rotation. Any other id is decoded as
  // a setup, and each part is placed by the frame with the same index.
  if (type_of(did) == 0x01) {
    parts.emplace_back();
    web::append_gfx_tris_with_tex_swaps(parts.back(), decode<dat::GfxObj>(did), {}, {}, {});
    return parts;
  }
  const auto setup = decode<dat::SetupModel>(did);
  // A passed pose replaces the rest pose, so the walk test can triangulate each animation frame.
  // at() throws if there is no placement frame or there are fewer frames than parts.
  const dat::AnimationFrame& frame = pose ? *pose : setup.placement_frames.at(0).anim_frame;
  for (std::size_t i = 0; i < setup.parts.size(); ++i) {
    parts.emplace_back();
    const dat::Frame& f = frame.frames.at(i);
    web::append_gfx_tris_with_tex_swaps(parts.back(), decode<dat::GfxObj>(setup.parts[i]), f.origin,
                                        f.orientation, {});
  }
  return parts;
}

}  // namespace

TEST(SampleWorld, EveryRecordDecodesWithItsReaderToTheLastByte) {
  const auto& source = sample_world().source;
  std::set<std::uint32_t> types;
  for (const auto& [ns, did] : source.keys()) {
    SCOPED_TRACE(fmt::format("{} {:08X}", ns, did));
    EXPECT_EQ(ns, dat::portal_namespace);
    const dat::Bytes bytes = source.get_file_by_key({ns, did}).value();
    dat::ByteCursor cur(bytes);
    bool ok = false;
    switch (type_of(did)) {
      case 0x01: ok = dat::GfxObj::unpack(cur).has_value(); break;
      case 0x02: ok = dat::SetupModel::unpack(cur).has_value(); break;
      case 0x03: ok = dat::Animation::read(cur).has_value(); break;
      case 0x04: ok = dat::Palette::unpack(cur).has_value(); break;
      case 0x05: ok = dat::SurfaceTexture::unpack(cur).has_value(); break;
      case 0x06: ok = dat::Texture::unpack(cur).has_value(); break;
      case 0x08: ok = dat::Surface::unpack(cur).has_value(); break;
      case 0x09: ok = dat::MotionTable::read(cur).has_value(); break;
      // An unknown type leaves ok false, failing the test for that record.
      default: break;
    }
    EXPECT_TRUE(ok);
    // No bytes remaining means the reader consumed the record exactly.
    EXPECT_EQ(cur.remaining(), 0u);
    types.insert(type_of(did));
  }
  // The sample holds exactly these eight record types.
  EXPECT_EQ(types, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 8, 9}));
}

TEST(SampleWorld, EveryModelTriangulatesOntoKnownSurfaces) {
  const auto& world = sample_world();
  std::vector<std::string> names;
  for (const auto& m : world.models) {
    SCOPED_TRACE(m.name);
    names.push_back(m.name);
    for (const auto& part : model_tris(m.did)) {
      EXPECT_FALSE(part.empty());
      for (const web::Tri& t : part) {
        // binary_search requires world.surfaces to be sorted by id.
        EXPECT_TRUE(std::binary_search(world.surfaces.begin(), world.surfaces.end(), t.surface_did))
            << fmt::format("{:08X}", t.surface_did);
      }
    }
  }
  for (const char* want : {"figure", "building", "tree", "lamp", "crate"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  }
}

TEST(SampleWorld, ConvexMeshesFaceOutwardAndStandOnTheGround) {
  for (const std::uint32_t did : {sample::crate, sample::rock}) {
    SCOPED_TRACE(fmt::format("{:08X}", did));
    const auto mesh = decode<dat::GfxObj>(did);
    std::vector<web::Tri> tris;
    web::append_gfx_tris_with_tex_swaps(tris, mesh, {}, {}, {});
    float lowest = 1e9f;
    for (const web::Tri& t : tris) {
      common::Vector3 centroid{};
      for (const auto& p : t.pos) {
        // The centroid is the mean of the triangle's three corners.
        centroid = centroid + common::Vector3{p[0] / 3, p[1] / 3, p[2] / 3};
        lowest = std::min(lowest, p[2]);
      }
      // On a convex mesh, each face lies on the far side from the centre, so its outward normal
      // has a positive dot product with centroid minus centre. A flipped winding would make it
      // negative.
      const common::Vector3 out = centroid - mesh.center;
      EXPECT_GT(common::dot(out, {t.normal[0], t.normal[1], t.normal[2]}), 0.0f);
    }
    // A lowest z at or below zero means the mesh reaches the ground plane.
    EXPECT_LE(lowest, 0.0f);
  }
}

TEST(SampleWorld, TwoSidedPolygonsGiveBackFaces) {
  // The door, the eaves and the leaf cards show another surface from behind.
  std::set<std::uint32_t> seen;
  for (const std::uint32_t did : {sample::building, sample::tree}) {
    for (const auto& part : model_tris(did)) {
      for (const web::Tri& t : part) seen.insert(t.surface_did);
    }
  }
  EXPECT_TRUE(seen.contains(sample::surface_planks_inner));
  EXPECT_TRUE(seen.contains(sample::surface_leaves_back));
}

TEST(SampleWorld, EverySurfaceConvertsAndEveryPixelFormatAppears) {
  std::set<dat::PixelFormatKind> formats;
  for (const std::uint32_t did : sample_world().surfaces) {
    SCOPED_TRACE(fmt::format("{:08X}", did));
    const auto s = decode<dat::Surface>(did);
    // A surface without texture references must carry a solid colour instead.
    if (!s.texture_refs) {
      EXPECT_TRUE(s.color_value.has_value());
      continue;
    }
    const Decoded d = decode_surface_texture(s);
    EXPECT_GE(d.texture.width, 32);
    EXPECT_LE(d.texture.width, 256);
    EXPECT_GE(d.texture.height, 32);
    EXPECT_LE(d.texture.height, 256);
    // Four bytes per pixel, one per RGBA channel.
    EXPECT_EQ(d.rgba.size(), static_cast<std::size_t>(d.texture.width * d.texture.height) * 4);
    formats.insert(d.texture.format().kind);
    bool transparent = false;
    // Starting at 3 and stepping by 4 reads each pixel's alpha byte.
    for (std::size_t i = 3; i < d.rgba.size(); i += 4) transparent |= d.rgba[i] == 0;
    // Only the leaves have cut-out pixels.
    EXPECT_EQ(transparent, did == sample::surface_leaves || did == sample::surface_leaves_back);
  }
  using K = dat::PixelFormatKind;
  EXPECT_EQ(formats, (std::set<K>{K::Dxt1, K::Dxt3, K::Dxt5, K::P8, K::Index16, K::A8R8G8B8,
                                  K::R8G8B8, K::A8, K::Rgb8, K::Grey8}));
}

TEST(SampleWorld, SurfacesClassifyIntoVariedCategories) {
  using C = dat::SurfaceCategory;
  const std::map<std::uint32_t, C> want = {
      {sample::surface_stone, C::Stone},   {sample::surface_snow, C::Snow},
      {sample::surface_planks, C::Wood},   {sample::surface_bark, C::Wood},
      {sample::surface_leaves, C::Foliage}, {sample::surface_water, C::Water},
      {sample::surface_metal, C::Metal},   {sample::surface_sand, C::Sand},
      {sample::surface_dirt, C::Dirt},     {sample::surface_cloth, C::Generic},
      {sample::surface_skin, C::Generic},
  };
  std::set<C> categories;
  for (const std::uint32_t did : sample_world().surfaces) {
    const auto s = decode<dat::Surface>(did);
    dat::SurfaceStats stats;
    if (s.color_value) {
      const std::uint32_t c = *s.color_value;
      // The colour value is packed as ARGB: alpha in the top byte, then red, green and blue. It is
      // reordered here into one RGBA pixel for a 1 x 1 stats pass.
      const std::uint8_t px[4] = {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                                  static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 24)};
      stats = dat::compute_stats(px, 1, 1);
    } else {
      const Decoded d = decode_surface_texture(s);
      stats = dat::compute_stats(d.rgba, static_cast<std::uint32_t>(d.texture.width),
                                 static_cast<std::uint32_t>(d.texture.height));
    }
    const C got = dat::classify(stats, s.surface_type);
    categories.insert(got);
    if (const auto it = want.find(did); it != want.end()) {
      EXPECT_EQ(dat::category_label(got), dat::category_label(it->second)) << fmt::format("{:08X}", did);
    }
  }
  // At least six distinct categories are required across all surfaces, not only across the listed
  // ones.
  EXPECT_GE(categories.size(), 6u);
}

TEST(SampleWorld, FigureIdlesAndWalksWithFootstepHooks) {
  const auto& source = sample_world().source;
  const auto figure = decode<dat::SetupModel>(sample::figure);
  ASSERT_GE(figure.parts.size(), 10u);

  const auto idle = web::try_resolve_idle_anim_frame(source, figure);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->frames.size(), figure.parts.size());
  // The idle frame resolved through the figure's tables must equal the first part frame of the
  // idle animation, with one frame per part.
  EXPECT_EQ(*idle, decode<dat::Animation>(sample::idle_animation).part_frames.at(0));

  const auto walk = web::try_resolve_cycle_frames(source, figure, std::nullopt, 0, sample::walk_command);
  ASSERT_TRUE(walk.has_value());
  EXPECT_EQ(walk->stance, sample::stance);
  EXPECT_EQ(walk->framerate, 30.0f);
  ASSERT_EQ(walk->frames.size(), sample::walk_frames);
  for (std::uint32_t i = 0; i < sample::walk_frames; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint32_t> hook_types;
    for (const auto& h : walk->frames[i].hooks) hook_types.push_back(h.hook_type);
    std::vector<std::uint32_t> want;
    // Frame 0 carries one hook of type 5, and the left and right contact frames carry one of type
    // 1 each; every other frame carries none.
    if (i == 0) want = {5};
    if (i == sample::left_contact_frame || i == sample::right_contact_frame) want = {1};
    EXPECT_EQ(hook_types, want);
    // The feet stay on the ground line (no sinking, no floating) through the whole cycle.
    float lowest = 1e9f;
    for (const auto& part : model_tris(sample::figure, &walk->frames[i])) {
      for (const web::Tri& t : part) {
        for (const auto& p : t.pos) lowest = std::min(lowest, p[2]);
      }
    }
    // The 0.06 tolerance allows small dips and lifts of the feet between key poses.
    EXPECT_NEAR(lowest, 0.0f, 0.06f);
  }
  // Cycles under the same stance: the idle one as well.
  const auto idle_cycle =
      web::try_resolve_cycle_frames(source, figure, std::nullopt, 0, sample::idle_command);
  ASSERT_TRUE(idle_cycle.has_value());
  EXPECT_EQ(idle_cycle->frames.size(), sample::idle_frames);
}

TEST(SampleWorld, LampHasLights) {
  const auto lights = web::collect_setup_model_lights(sample_world().source, sample::lamp);
  ASSERT_GE(lights.size(), 2u);
  for (const auto& l : lights) EXPECT_GT(l.z, 2.0f);  // in the lantern, at the post's top
}

TEST(SampleWorld, ClothRecolorsThroughAlternativeAndOverlayPalettes) {
  const auto cloth = decode<dat::Surface>(sample::surface_cloth);
  auto alt = decode<dat::Palette>(sample::cloth_palette_alt);
  const auto own = decode_surface_texture(cloth).rgba;
  // Converting with the alternative palette instead of the texture's own must change the pixels.
  const auto green = decode_surface_texture(cloth, alt).rgba;
  EXPECT_NE(own, green);
  const auto overlay = decode<dat::Palette>(sample::cloth_palette_overlay);
  for (std::uint8_t i = 0; i < sample::cloth_stripe_length; ++i) {
    // The overlay's first colours are copied into the alternative palette starting at
    // cloth_stripe_offset, giving a third palette that differs only in that range.
    alt.colors.at(sample::cloth_stripe_offset + i) = overlay.colors.at(i);
  }
  const auto gold = decode_surface_texture(cloth, alt).rgba;
  const auto texture = decode_surface_texture(cloth).texture;
  std::size_t changed = 0;
  // source_data holds one palette index per pixel. A pixel must differ between the gold and green
  // conversions exactly when its index is at or past the stripe offset.
  for (std::size_t px = 0; px < texture.source_data.size(); ++px) {
    const bool stripe = texture.source_data[px] >= sample::cloth_stripe_offset;
    const bool differs = !std::equal(gold.begin() + 4 * px, gold.begin() + 4 * px + 4, green.begin() + 4 * px);
    EXPECT_EQ(differs, stripe) << px;
    changed += differs;
  }
  EXPECT_GT(changed, 0u);
}

namespace {

class SampleWorldFiles : public testing::Test {
 protected:
  void SetUp() override {
    root_ = vantrel::test::fresh_test_dir("vantrel-sample");
  }
  void TearDown() override { fs::remove_all(root_); }
  // Parent folders are created first, so text can be placed at any path below the root.
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path root_;
};

}  // namespace

TEST_F(SampleWorldFiles, WrittenFolderServesTheSameBytesAndLandblock) {
  ASSERT_TRUE(app::write_sample_world(root_).has_value());
  const auto& world = sample_world();
  const app::DirectorySource dir(root_);
  std::size_t served = 0;
  for (const auto& [ns, did] : world.source.keys()) {
    // Each id read from the written folder returns the same bytes as the in-memory source.
    EXPECT_EQ(dir.get_file_by_key({ns, did}).value(), world.source.get_file_by_key({ns, did}).value());
    ++served;
  }
  // The folder lists exactly as many portal files as the source holds, so nothing extra was
  // written.
  EXPECT_EQ(dir.list(dat::portal_namespace).size(), served);

  const auto files = app::list_landblock_files(root_);
  ASSERT_EQ(files.size(), 1u);
  // The landblock file is named by its id in upper-case hex.
  EXPECT_EQ(files[0].filename(), "A9B4FFFE.json");
  const auto back = app::read_landblock_file(files[0]);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, world.landblock);
  EXPECT_FALSE(world.landblock.objects.empty());
  EXPECT_FALSE(world.landblock.buildings.empty());
}
