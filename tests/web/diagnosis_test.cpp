// The diagnosed forms of the operations that answer failure with an empty result: the cause they
// name, the warnings they collect, and that they fetch and return exactly what the plain forms do.
#include "vantrel/web/diagnosis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/pose.hpp"
#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
namespace web = vantrel::web;
using web::Diagnosis;
using Kind = web::Diagnosis::Kind;

namespace vantrel::web {
// Lets gtest print a Diagnosis as its kind and text when an expectation fails; it is found by
// lookup in the type's namespace.
void PrintTo(const Diagnosis& d, std::ostream* os) {
  *os << (d.kind == Diagnosis::Kind::Missing ? "Missing: " : "Unusable: ") << d.text;
}
}  // namespace vantrel::web

namespace {

// The top byte of each DID is what the diagnosed operations check the kind by, as the texts below
// show: 0x02 model, 0x01 mesh, 0x09 motion table, 0x03 animation. stance is a stance value, not a
// DID.
constexpr std::uint32_t surface_did = 0x08000001;
constexpr std::uint32_t surface_texture_did = 0x05000001;
constexpr std::uint32_t texture_did = 0x06000001;
constexpr std::uint32_t own_palette = 0x04000001;
constexpr std::uint32_t model_did = 0x02000010;
constexpr std::uint32_t mesh_a = 0x0100000A;
constexpr std::uint32_t mesh_b = 0x0100000B;
constexpr std::uint32_t table_did = 0x09000001;
constexpr std::uint32_t walk_anim = 0x03000002;
constexpr std::uint32_t stance = 0x3D;
constexpr std::uint32_t walk = 0x45000005;

// Surface 0x08000001 -> surface texture -> a 1x1 P8 texture of index 0 coloured by palette 1;
// tests break one link at a time.
InMemorySource surface_world() {
  InMemorySource source;
  Surface s;
  s.surface_type = 0x2;
  s.texture_refs = TextureRefs{surface_texture_did, 0};
  source.insert(surface_did, encode(s));
  source.insert(surface_texture_did, encode(SurfaceTexture{surface_texture_did, 0, 0, {texture_did}}));
  Texture t = make_texture(PixelFormatKind::P8, 1, 1, {0}, own_palette);
  t.id = texture_did;
  source.insert(texture_did, encode(t));
  source.insert(own_palette, encode(Palette{own_palette, {0xFFFF0000}}));
  return source;
}

// Every variant is keyed as texture_did, so inserting it replaces the chain's own texture.
Texture texture_of(PixelFormatKind format, std::int32_t w, std::int32_t h, Bytes data) {
  Texture t = make_texture(format, w, h, std::move(data));
  t.id = texture_did;
  return t;
}

// A two-part model whose table's default stance walks on a four-frame animation.
InMemorySource model_world() {
  InMemorySource source;
  source.insert(mesh_a, one_triangle_mesh(mesh_a, 0x08000AAA).bytes());
  source.insert(mesh_b, one_triangle_mesh(mesh_b, 0x08000BBB).bytes());
  SetupModel model = setup_model(model_did, {mesh_a, mesh_b});
  // The model plays cycles from this table when no other table is given.
  model.default_motion_table = table_did;
  serve(source, model);
  serve(source, animation(walk_anim, 2, 4));
  // The table's default stance is stance, and its one cycle, keyed by (stance, walk), plays
  // walk_anim.
  serve(source, motion_table(table_did, stance, {{stance, walk}},
                             {{cycle_key(stance, walk), motion_data({anim_range(walk_anim)})}}));
  return source;
}

}  // namespace

// Only a missing surface is Missing; every broken link below it makes the surface Unusable, and
// the text nests each record's name before the cause. A non-zero palette_override asks for an
// entity palette, so the last two cases break a palette outside the chain.
TEST(SurfaceDiagnosis, NamesTheFirstBrokenLinkFromTheSurfaceDown) {
  struct Case {
    const char* what;
    void (*brk)(InMemorySource&);
    std::uint32_t palette_override;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"surface missing", [](InMemorySource& s) { s.erase(portal_namespace, surface_did); }, 0, Kind::Missing,
       "surface 0x08000001: File ID 08000001 not found in provider"},
      {"surface cut short", [](InMemorySource& s) { s.insert(surface_did, hex("02 00 00 00 01")); }, 0,
       Kind::Unusable,
       "surface 0x08000001: failed to fill whole buffer at byte 4; While parsing field 'orig_texture_id' in "
       "TextureRefs; While parsing field 'texture_refs' in Surface"},
      {"surface texture missing", [](InMemorySource& s) { s.erase(portal_namespace, surface_texture_did); }, 0,
       Kind::Unusable, "surface 0x08000001: surface texture 0x05000001: File ID 05000001 not found in provider"},
      {"no textures",
       [](InMemorySource& s) { s.insert(surface_texture_did, encode(SurfaceTexture{surface_texture_did, 0, 0, {}})); },
       0, Kind::Unusable, "surface 0x08000001: surface texture 0x05000001 lists no textures"},
      {"texture one byte short",
       [](InMemorySource& s) {
         // The encoded texture is cut by its last byte so parsing fails inside the pixel data, not
         // at a length check.
         Bytes b = encode(texture_of(PixelFormatKind::Rgb8, 1, 1, {1, 2, 3}));
         b.pop_back();
         s.insert(texture_did, b);
       },
       0, Kind::Unusable,
       "surface 0x08000001: texture 0x06000001: failed to fill whole buffer at byte 24; While parsing field "
       "'source_data' in Texture"},
      {"pixel data too short",
       [](InMemorySource& s) { s.insert(texture_did, encode(texture_of(PixelFormatKind::Rgb8, 2, 1, {1, 2, 3}))); },
       0, Kind::Unusable, "surface 0x08000001: texture 0x06000001: pixel data too short"},
      {"zero-size texture",
       [](InMemorySource& s) { s.insert(texture_did, encode(texture_of(PixelFormatKind::Rgb8, 0, 4, {}))); }, 0,
       Kind::Unusable, "surface 0x08000001: texture 0x06000001: the image is 0 x 4 pixels"},
      {"texture's palette missing", [](InMemorySource& s) { s.erase(portal_namespace, own_palette); }, 0,
       Kind::Unusable,
       "surface 0x08000001: texture 0x06000001: palette 0x04000001: File ID 04000001 not found in provider"},
      {"entity's palette missing", [](InMemorySource&) {}, 0x0400FFFF, Kind::Unusable,
       "surface 0x08000001: palette 0x0400FFFF: File ID 0400FFFF not found in provider"},
      {"entity's palette unreadable", [](InMemorySource& s) { s.insert(0x04000002, hex("02 00 00 04 05 00")); },
       0x04000002, Kind::Unusable,
       "surface 0x08000001: palette 0x04000002: failed to fill whole buffer at byte 4; While parsing field "
       "'colors' in Palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InMemorySource source = surface_world();
    c.brk(source);
    // Two counters over the same records compare what each form fetched.
    CountingSource plain_fetches(source);
    CountingSource diagnosed_fetches(source);
    const web::SurfacePixels plain = web::fetch_entity_surface_pixels_impl(plain_fetches, surface_did, c.palette_override, {});
    const auto diagnosed =
        web::fetch_entity_surface_pixels_diagnosed(diagnosed_fetches, surface_did, c.palette_override, {});
    ASSERT_FALSE(diagnosed.has_value());
    EXPECT_EQ(diagnosed.error(), (Diagnosis{c.kind, c.text}));
    EXPECT_TRUE(plain.pixels.empty());
    // Diagnosing must fetch the same records as the plain form, no more and no fewer.
    EXPECT_EQ(diagnosed_fetches.requested(), plain_fetches.requested());
  }
}

TEST(SurfaceDiagnosis, SucceedsWithThePlainResultAndWarnsOfSkippedOverlays) {
  InMemorySource source = surface_world();
  // The overlay names a palette that is not there; the surface is still drawn, and the overlay
  // becomes a warning.
  const web::PaletteOverlay overlays[] = {{0x0400EEEE, 0, 1}};
  CountingSource plain_fetches(source);
  CountingSource diagnosed_fetches(source);
  const web::SurfacePixels plain = web::fetch_entity_surface_pixels_impl(plain_fetches, surface_did, 0, overlays);
  web::Warnings warnings;
  const auto diagnosed =
      web::fetch_entity_surface_pixels_diagnosed(diagnosed_fetches, surface_did, 0, overlays, nullptr, &warnings);
  ASSERT_TRUE(diagnosed.has_value()) << diagnosed.error().text;
  EXPECT_EQ(diagnosed->pixels, plain.pixels);
  // The single index 0 takes the palette's colour 0xFFFF0000 as ARGB, which comes out as RGBA
  // bytes FF 00 00 FF.
  EXPECT_EQ(diagnosed->pixels, (Bytes{0xFF, 0, 0, 0xFF}));
  EXPECT_EQ(diagnosed->category, plain.category);
  EXPECT_EQ(diagnosed_fetches.requested(), plain_fetches.requested());
  EXPECT_EQ(warnings, (web::Warnings{"overlay 0x0400EEEE:0:1 of surface 0x08000001 left out: palette 0x0400EEEE: "
                                     "File ID 0400EEEE not found in provider"}));
}

TEST(SurfaceDiagnosis, AUserTableTakesPrecedenceOverTheBuiltInOne) {
  // 0x080006E2 is in the built-in table (Generic, roughness 0.25); a user entry replaces it whole.
  const SurfaceStats white{};
  web::OverrideTable user;
  user[0x080006E2] = web::OverrideEntry{SurfaceCategory::Stone, std::nullopt, 0.5f};
  user[surface_did] = web::OverrideEntry{SurfaceCategory::Tile, 0.75f, std::nullopt};
  const auto replaced = web::classify_with_overrides(white, 0x10, 0x080006E2, user);
  EXPECT_EQ(replaced.category, SurfaceCategory::Stone);
  // An unset roughness in the user entry gives NaN, not the built-in 0.25, which shows the entry
  // replaces the built-in one whole.
  EXPECT_TRUE(std::isnan(replaced.roughness));
  EXPECT_EQ(replaced.normal_scale, 0.5f);
  const auto built_in = web::classify_with_overrides(white, 0x10, 0x080006E2);
  EXPECT_EQ(built_in.category, SurfaceCategory::Generic);
  EXPECT_EQ(built_in.roughness, 0.25f);
  // A DID the user's table does not name is classified as without it.
  const auto other = web::classify_with_overrides(white, 0x10, 0x080000DD, user);
  EXPECT_EQ(other.category, web::classify_with_overrides(white, 0x10, 0x080000DD).category);

  const InMemorySource source = surface_world();
  // Only the diagnosed form takes a user table; the plain form keeps the built-in classification,
  // hence the check that it is not Tile.
  const auto labelled = web::fetch_entity_surface_pixels_diagnosed(source, surface_did, 0, {}, &user);
  ASSERT_TRUE(labelled.has_value());
  EXPECT_EQ(labelled->category, SurfaceCategory::Tile);
  EXPECT_EQ(labelled->roughness, 0.75f);
  EXPECT_NE(web::fetch_entity_surface_pixels_impl(source, surface_did, 0, {}).category, SurfaceCategory::Tile);
}

TEST(ModelDiagnosis, TheModelRecordItselfIsTheCause) {
  InMemorySource source = model_world();
  source.insert(0x02000011, hex("11 00 00 02 00 00 00 00 05 00 00 00"));  // five parts, none present
  struct Case {
    std::uint32_t did;
    Kind kind;
    std::string text;
  };
  // A missing model is Missing and a truncated one Unusable, and all four diagnosed operations
  // give the same diagnosis.
  for (const Case& c : {Case{0x02000404, Kind::Missing, "model 0x02000404: File ID 02000404 not found in provider"},
                        Case{0x02000011, Kind::Unusable, "model 0x02000011: failed to fill whole buffer at byte 12"}}) {
    SCOPED_TRACE(c.text);
    const Diagnosis want{c.kind, c.text};
    std::vector<web::Tri> out;
    EXPECT_EQ(web::walk_setup_parts_diagnosed(source, c.did, {}, {}, std::nullopt, nullptr, out).error(), want);
    EXPECT_EQ(web::triangulate_setup_model_per_part_diagnosed(source, c.did, {}, {}).error(), want);
    EXPECT_EQ(web::build_entity_animation_data_diagnosed(source, c.did, {}, {}, std::nullopt, walk, 0).error(), want);
    EXPECT_EQ(web::collect_setup_model_lights_diagnosed(source, c.did).error(), want);
    // The plain keyframe builder keeps its own text.
    EXPECT_EQ(web::build_entity_animation_data_inner_v2(source, c.did, {}, {}, std::nullopt, walk, 0).error(),
              fmt::format("build_entity_animation_data_inner: triangulate setup 0x{:08X}", c.did));
  }
  // A DID of the wrong kind is refused as Missing before anything is fetched for it.
  const auto not_a_model = web::build_entity_animation_data_diagnosed(source, 0x05000001, {}, {}, std::nullopt, 0, 0);
  EXPECT_EQ(not_a_model.error(), (Diagnosis{Kind::Missing, "0x05000001 is not a model (0x02) or mesh (0x01) DID"}));
  const auto no_mesh = web::build_entity_animation_data_diagnosed(source, 0x0100FFFF, {}, {}, std::nullopt, 0, 0);
  EXPECT_EQ(no_mesh.error(), (Diagnosis{Kind::Missing, "mesh 0x0100FFFF: File ID 0100FFFF not found in provider"}));
  // Lights are collected only from models, so even an existing mesh is refused.
  EXPECT_EQ(web::collect_setup_model_lights_diagnosed(source, mesh_a).error(),
            (Diagnosis{Kind::Missing, "0x0100000A is not a model (0x02) DID"}));
}

TEST(ModelDiagnosis, WarnsOfWhatNamesNothingAndKeepsThePlainResult) {
  const InMemorySource source = model_world();
  // Part 9 does not exist and 0x0100FFFF is not in the source, so each entry gives a warning and
  // the result is the plain one.
  const web::PartSubstitution subs[] = {{9, mesh_a}, {1, 0x0100FFFF}};
  const web::TextureSwap swaps[] = {{7, 0x08000AAA, 0x08000CCC}};
  const std::string part_9 = "substitution 9:0x0100000A: model 0x02000010 has no part 9 (it has 2: 0-1)";
  const std::string swap_7 = "swap 7:0x08000AAA:0x08000CCC: model 0x02000010 has no part 7 (it has 2: 0-1)";
  const std::string mesh_gone =
      "substitution 1:0x0100FFFF: mesh 0x0100FFFF: File ID 0100FFFF not found in provider; part 1 is left out";

  std::vector<web::Tri> plain_tris;
  // The plain walk succeeds too; the warnings only describe what it skipped.
  ASSERT_TRUE(web::walk_setup_parts(source, model_did, subs, swaps, std::nullopt, nullptr, plain_tris));
  std::vector<web::Tri> tris;
  web::Warnings warnings;
  ASSERT_TRUE(web::walk_setup_parts_diagnosed(source, model_did, subs, swaps, std::nullopt, nullptr, tris, &warnings));
  EXPECT_EQ(tris, plain_tris);
  EXPECT_EQ(warnings, (web::Warnings{part_9, swap_7, mesh_gone}));

  // Keyframes: the walk's warnings, then a command without a cycle; the plain result all the same.
  for (const std::uint32_t command : {walk, 0x45000099u}) {
    SCOPED_TRACE(command);
    CountingSource plain_fetches(source);
    CountingSource diagnosed_fetches(source);
    const auto plain = web::build_entity_animation_data_inner_v2(plain_fetches, model_did, subs, swaps, std::nullopt, command, 0);
    warnings.clear();
    const auto diagnosed = web::build_entity_animation_data_diagnosed(diagnosed_fetches, model_did, subs, swaps,
                                                                      std::nullopt, command, 0, &warnings);
    ASSERT_TRUE(plain.has_value() && diagnosed.has_value());
    EXPECT_EQ(*diagnosed, *plain);
    // Warnings must not cost extra fetches.
    EXPECT_EQ(diagnosed_fetches.requested(), plain_fetches.requested());
    web::Warnings want{part_9, swap_7, mesh_gone};
    if (command != walk) {
      want.push_back("command 0x45000099: motion table 0x09000001 has no cycle for command 0x45000099 in stance "
                     "0x3D; model 0x02000010 stays at rest");
    }
    EXPECT_EQ(warnings, want);
  }
  // Command 0 asks for the rest pose: nothing to warn of.
  warnings.clear();
  ASSERT_TRUE(web::build_entity_animation_data_diagnosed(source, model_did, {}, {}, std::nullopt, 0, 0, &warnings));
  EXPECT_TRUE(warnings.empty());
  // A mesh takes no substitutions or swaps.
  ASSERT_TRUE(web::build_entity_animation_data_diagnosed(source, mesh_a, {}, swaps, std::nullopt, 0, 0, &warnings));
  EXPECT_EQ(warnings, (web::Warnings{"mesh 0x0100000A is drawn as it is: substitutions and swaps apply to models"}));
}

// Each case fails at a different step: no table, a DID of the wrong kind, a missing table, then no
// cycle for the stance. The error is a plain string here, not a Diagnosis.
TEST(CycleDiagnosis, SaysWhyNoCyclePlays) {
  InMemorySource source = model_world();
  const SetupModel model = setup_model(model_did, {mesh_a, mesh_b});  // no motion table of its own
  SetupModel with_table = model;
  with_table.default_motion_table = table_did;
  struct Case {
    const SetupModel* setup;
    std::optional<std::uint32_t> table;
    std::uint32_t stance;
    std::uint32_t command;
    std::string why;
  };
  for (const Case& c : {
           Case{&model, std::nullopt, 0, walk, "the model has no motion table"},
           Case{&model, 0x03000001, 0, walk, "0x03000001 is not a motion table (0x09) DID"},
           Case{&model, 0x0900FFFF, 0, walk, "motion table 0x0900FFFF: File ID 0900FFFF not found in provider"},
           Case{&with_table, std::nullopt, 0x99, walk,
                "motion table 0x09000001 has no cycle for command 0x45000005 in stance 0x99"},
       }) {
    SCOPED_TRACE(c.why);
    const auto cycle = web::resolve_cycle_frames_diagnosed(source, *c.setup, c.table, c.stance, c.command);
    ASSERT_FALSE(cycle.has_value());
    EXPECT_EQ(cycle.error(), c.why);
  }
  // With the animation gone, the cycle is found but its frames cannot be, and the cause named is
  // the animation.
  source.erase(portal_namespace, walk_anim);
  EXPECT_EQ(web::resolve_cycle_frames_diagnosed(source, with_table, std::nullopt, 0, walk).error(),
            "animation 0x03000002: File ID 03000002 not found in provider");
}
