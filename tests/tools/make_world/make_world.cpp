// Writes a record folder at an archive's scale from real assets: surfaces cut from a texture
// package's images, multi-part models cut from a mesh package's models, with placements, motion
// tables whose stances name several cycles, animations, lights, landblocks placing the models,
// and a handful of deliberately broken records. scripts/make-world.sh fetches the assets and runs
// it; the same seed, assets and counts write the same bytes.
//
//   make_world --out DIR --textures TEXDIR --meshes MESHDIR [--models N] [--surfaces M]
//              [--seed S] [--jobs J] [--max-side PX]
//
// N multi-part models (default 20,000) from model families: a family is one source mesh at one
// level of detail, cut into 1 to 8 parts, each part a mesh record with 1 to 3 surfaces; about a
// family per eight models, so about 0.45 N meshes, each a model of the world too. M surfaces
// (default N / 4), none with a side above PX pixels (default 1024; a smaller world for tests).
// Beside the records, DIR/make-world.json says what was written.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "make_world.hpp"
#include "vantrel/app/landblock_file.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace {

namespace dat = vantrel::dat;
namespace test = vantrel::test;
using make_world::Rng;
using vantrel::common::Quaternion;
using vantrel::common::Vector3;

constexpr float pi = 3.14159265f;

struct Options {
  make_world::fs::path out, textures, meshes;
  std::uint32_t models = 20000;
  std::uint32_t surfaces = 0;  // 0: models / 4
  std::uint64_t seed = 1;
  unsigned jobs = 0;
  int max_side = make_world::largest_surface_side;
};

// Levels of detail a source mesh is simplified to: the most triangles of the whole model.
constexpr std::array<std::size_t, 3> lod_tris{500, 1500, 4000};
constexpr std::array<std::uint32_t, 3> lod_weights{35, 45, 20};
constexpr std::array<std::uint32_t, 6> part_counts{1, 2, 3, 4, 6, 8};
constexpr std::array<std::uint32_t, 6> part_count_weights{15, 20, 20, 20, 15, 10};
constexpr std::array<std::uint32_t, 5> stances{0x3D, 0x3C, 0x3E, 0x41, 0x49};
constexpr std::array<std::uint32_t, 8> commands{0x41000003, 0x45000005, 0x45000006, 0x44000007,
                                                0x6500000D, 0x4000000E, 0x41000010, 0x41000011};
constexpr std::array<float, 5> framerates{10, 15, 20, 24, 30};

Quaternion axis_angle(Vector3 axis, float angle) {
  const float s = std::sin(angle / 2);
  return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

Vector3 random_axis(Rng& rng) {
  const float z = rng.between(-1, 1);
  const float a = rng.between(0, 2 * pi);
  const float r = std::sqrt(1 - z * z);
  return {r * std::cos(a), r * std::sin(a), z};
}

// A family: the meshes of one cut of one source mesh, and what its models may play.
struct Family {
  std::vector<std::uint32_t> meshes;
  std::vector<dat::Frame> rest;  // each part at its centre
  float scale = 1;
  std::uint32_t motion_table = 0;  // 0: none
};

struct Totals {
  std::uint64_t meshes = 0, animations = 0, motion_tables = 0, cycles = 0, lights = 0, landblocks = 0, triangles = 0;
};

// Animations of a family: each part swings about an axis of its own, the whole bobs; some frames
// carry a sound hook. Then one motion table of 1 to 3 stances, each naming 2 to 5 cycles.
std::uint32_t animate(make_world::RecordWriter& out, Family& family, Rng& rng, std::uint32_t& next_animation,
                      std::uint32_t table_index, Totals& totals) {
  const auto parts = static_cast<std::uint32_t>(family.meshes.size());
  std::vector<std::uint32_t> anims;
  const std::uint32_t anim_count = 2 + rng.below(4);
  for (std::uint32_t a = 0; a < anim_count; ++a) {
    dat::Animation anim;
    anim.id = make_world::animation_base + next_animation++;
    anim.part_count = parts;
    anim.num_frames = 16 + rng.below(45);
    std::vector<Vector3> axes;
    std::vector<float> amplitude, phase;
    for (std::uint32_t p = 0; p < parts; ++p) {
      axes.push_back(random_axis(rng));
      amplitude.push_back(rng.between(0.05f, 0.4f));
      phase.push_back(rng.between(0, 2 * pi));
    }
    const float bob = rng.between(0, 0.05f) * family.scale;
    const std::uint32_t hook_frame = rng.chance(0.3f) ? rng.below(anim.num_frames) : anim.num_frames;
    for (std::uint32_t f = 0; f < anim.num_frames; ++f) {
      const float t = 2 * pi * static_cast<float>(f) / static_cast<float>(anim.num_frames);
      dat::AnimationFrame frame;
      for (std::uint32_t p = 0; p < parts; ++p) {
        dat::Frame at = family.rest[p];
        at.origin.z += bob * std::sin(t);
        at.orientation = axis_angle(axes[p], amplitude[p] * std::sin(t + phase[p]));
        frame.frames.push_back(at);
      }
      if (f == hook_frame) frame.hooks.push_back(dat::AnimationHook{1, 1, {0x2A, 0x00, 0x00, 0x0A}});
      anim.part_frames.push_back(std::move(frame));
    }
    out.put(anim.id, test::encode(anim));
    anims.push_back(anim.id);
  }
  totals.animations += anims.size();
  dat::MotionTable table;
  table.id = make_world::motion_table_base + table_index;
  std::array<std::uint32_t, stances.size()> stance_order = stances;
  const std::uint32_t stance_count = 1 + rng.below(3);
  std::uint32_t played = 0;
  for (std::uint32_t s = 0; s < stance_count; ++s) {
    std::swap(stance_order[s], stance_order[s + rng.below(static_cast<std::uint32_t>(stances.size()) - s)]);
    const std::uint32_t stance = stance_order[s];
    if (s == 0) table.default_stance = stance;
    std::array<std::uint32_t, commands.size()> command_order = commands;
    const std::uint32_t cycle_count = 2 + rng.below(4);
    for (std::uint32_t c = 0; c < cycle_count; ++c) {
      std::swap(command_order[c], command_order[c + rng.below(static_cast<std::uint32_t>(commands.size()) - c)]);
      const std::uint32_t command = command_order[c];
      if (c == 0) table.stance_defaults[stance] = command;
      const std::uint32_t anim = anims[played++ % anims.size()];
      table.cycles[test::cycle_key(stance, command)] =
          test::motion_data({test::anim_range(anim, -1, -1, framerates[rng.below(framerates.size())])});
    }
  }
  totals.cycles += table.cycles.size();
  out.put(table.id, test::encode(table));
  ++totals.motion_tables;
  return table.id;
}

// A model of a family: its parts at rest, sometimes scaled, its family's motions three times in
// four, lights one time in seven.
dat::SetupModel model_of(std::uint32_t did, const Family& family, Rng& rng, Totals& totals) {
  dat::SetupModel m = test::setup_model(did, family.meshes);
  m.placement_frames[0].anim_frame.frames = family.rest;
  if (rng.chance(0.3f)) {
    m.flags |= dat::SetupModel::has_default_scales;
    const float s = rng.between(0.7f, 1.5f);
    m.default_scales.assign(family.meshes.size(), Vector3{s, s, s});
  }
  if (family.motion_table != 0 && rng.chance(0.75f)) m.default_motion_table = family.motion_table;
  if (rng.chance(1.0f / 7)) {
    const std::uint32_t count = 1 + rng.below(3);
    for (std::uint32_t l = 0; l < count; ++l) {
      dat::LightInfo light;
      light.viewer_space_location = test::frame_at(rng.between(-0.5f, 0.5f) * family.scale,
                                                   rng.between(-0.5f, 0.5f) * family.scale,
                                                   rng.between(0.2f, 0.8f) * family.scale);
      light.color = 0xFF000000u | (static_cast<std::uint32_t>(rng.next()) & 0xFFFFFFu);
      light.intensity = rng.between(0.5f, 2.0f);
      light.falloff = rng.between(2.0f, 10.0f);
      light.cone_angle = rng.chance(0.3f) ? rng.between(0.3f, 1.2f) : 0.0f;
      m.lights[static_cast<std::int32_t>(l)] = light;
    }
    totals.lights += count;
  }
  m.spheres = {vantrel::common::Sphere{{0, 0, 0.5f * family.scale}, 0.7f * family.scale}};
  m.cyl_spheres = {dat::CylSphere{{0, 0, 0}, 0.5f * family.scale, family.scale}};
  return m;
}

// Landblocks of about a hundred placements each: every model placed once, one in twenty as a
// building, on a 192 m square.
void write_landblocks(const make_world::fs::path& dir, std::uint32_t models, std::uint64_t seed, Totals& totals) {
  const std::uint32_t count = std::max(1u, (models + 99) / 100);
  for (std::uint32_t b = 0; b < count; ++b) {
    Rng rng(seed, 7, b);
    dat::LandblockInfo info;
    info.id = (b % 254 + 1) << 24 | (b / 254 + 1) << 16 | 0xFFFE;
    for (std::uint32_t i = b; i < models; i += count) {
      dat::Frame at = test::frame_at(rng.between(0, 192), rng.between(0, 192), rng.between(0, 4));
      at.orientation = axis_angle({0, 0, 1}, rng.between(0, 2 * pi));
      const std::uint32_t did = make_world::setup_base + i;
      if (rng.chance(0.05f)) {
        dat::LandblockBuilding building;
        building.model_id = did;
        building.frame = at;
        building.value_a = rng.below(4);
        building.entries = {dat::BuildingEntry{{static_cast<std::uint16_t>(rng.below(100)), 1}}};
        info.buildings.push_back(building);
      } else {
        info.objects.push_back(dat::LandblockObject{did, at});
      }
    }
    if (!vantrel::app::write_landblock_file(dir, info)) std::fprintf(stderr, "make_world: cannot write landblock %u\n", b);
  }
  totals.landblocks = count;
}

struct Broken {
  std::uint32_t did;
  std::string_view what;
};

// Records that cannot be used, each for a cause of its own; nothing else names them.
std::vector<Broken> write_broken(make_world::RecordWriter& out) {
  const auto did = [](std::uint32_t type, std::uint32_t n) { return type << 24 | make_world::broken_low | n; };
  std::vector<Broken> broken;
  // A model record cut in the middle of its part list.
  dat::Bytes model = test::pack(test::setup_model(did(0x02, 1), {make_world::mesh_base, make_world::mesh_base + 1}));
  model.resize(10);
  out.put(did(0x02, 1), model);
  broken.push_back({did(0x02, 1), "model record cut short"});
  // A mesh record cut short.
  dat::Bytes mesh = test::one_triangle_mesh(did(0x01, 2), make_world::surface_base).bytes();
  mesh.resize(mesh.size() / 2);
  out.put(did(0x01, 2), mesh);
  broken.push_back({did(0x01, 2), "mesh record cut short"});
  // A surface whose texture is not there.
  dat::Surface s;
  s.surface_type = 0x02;
  s.texture_refs = dat::TextureRefs{did(0x05, 3), 0};
  out.put(did(0x08, 3), test::encode(s));
  out.put(did(0x05, 3), test::encode(dat::SurfaceTexture{did(0x05, 3), 0, 0, {did(0x06, 3)}}));
  broken.push_back({did(0x08, 3), "texture missing"});
  // A surface of a pixel format the library recognises but does not convert (5:6:5).
  s.texture_refs = dat::TextureRefs{did(0x05, 4), 0};
  out.put(did(0x08, 4), test::encode(s));
  out.put(did(0x05, 4), test::encode(dat::SurfaceTexture{did(0x05, 4), 0, 0, {did(0x06, 4)}}));
  dat::Texture t = test::make_texture(dat::PixelFormatKind::R5G6B5, 4, 4, dat::Bytes(32, 0x55));
  t.id = did(0x06, 4);
  out.put(t.id, test::encode(t));
  broken.push_back({did(0x08, 4), "pixel format 23 not converted"});
  // A paletted surface whose palette is not there.
  s.texture_refs = dat::TextureRefs{did(0x05, 5), 0};
  out.put(did(0x08, 5), test::encode(s));
  out.put(did(0x05, 5), test::encode(dat::SurfaceTexture{did(0x05, 5), 0, 0, {did(0x06, 5)}}));
  t = test::make_texture(dat::PixelFormatKind::P8, 4, 4, dat::Bytes(16, 1), did(0x04, 5));
  t.id = did(0x06, 5);
  out.put(t.id, test::encode(t));
  broken.push_back({did(0x08, 5), "palette missing"});
  // A model record of three bytes.
  out.put(did(0x02, 6), dat::Bytes{0x01, 0x02, 0x03});
  broken.push_back({did(0x02, 6), "model record of three bytes"});
  return broken;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--out") o.out = value;
    else if (name == "--textures") o.textures = value;
    else if (name == "--meshes") o.meshes = value;
    else if (name == "--models") o.models = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    else if (name == "--surfaces") o.surfaces = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    else if (name == "--seed") o.seed = std::strtoull(value, nullptr, 10);
    else if (name == "--jobs") o.jobs = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    else if (name == "--max-side") o.max_side = static_cast<int>(std::strtol(value, nullptr, 10));
    else return std::nullopt;
  }
  if (argc % 2 == 0 || o.out.empty() || o.textures.empty() || o.meshes.empty() || o.models == 0 || o.models > 0xFFFFF ||
      o.max_side < 1 || o.max_side > make_world::largest_surface_side) {
    return std::nullopt;
  }
  if (o.surfaces == 0) o.surfaces = std::max(16u, o.models / 4);
  if (o.jobs == 0) o.jobs = std::max(1u, std::thread::hardware_concurrency());
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options || options->surfaces > 0xFFFFF) {
    std::fprintf(stderr,
                 "usage: make_world --out DIR --textures TEXDIR --meshes MESHDIR [--models N (1 to 1048575)] "
                 "[--surfaces M] [--seed S] [--jobs J] [--max-side PX (1 to 1024)]\n");
    return 2;
  }
  const Options& o = *options;
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

  const std::vector<make_world::Image> images = make_world::load_images(o.textures);
  const std::vector<make_world::TriMesh> sources = make_world::load_off_meshes(o.meshes, 200);
  if (images.empty() || sources.empty()) {
    std::fprintf(stderr, "make_world: no usable %s under %s\n", images.empty() ? "PNG image" : "OFF mesh",
                 (images.empty() ? o.textures : o.meshes).c_str());
    return 1;
  }
  std::printf("make_world: %zu images, %zu meshes read (%.1f s)\n", images.size(), sources.size(), elapsed());
  std::fflush(stdout);

  make_world::fs::create_directories(o.out / std::string(dat::portal_namespace));
  make_world::RecordWriter out(o.out);
  const make_world::SurfaceCounts surfaces = make_world::write_surfaces(out, images, o.surfaces, o.seed, o.max_side, o.jobs);
  std::printf("make_world: %u surfaces written (%.1f s)\n", o.surfaces, elapsed());
  std::fflush(stdout);

  // Families: about one per eight models, each with its own meshes, motions and surfaces.
  Totals totals;
  const std::uint32_t family_count = std::max(1u, o.models / 8);
  std::map<std::array<std::uint32_t, 3>, std::vector<make_world::Piece>> cuts;  // (source, lod, parts)
  std::map<std::array<std::uint32_t, 2>, make_world::TriMesh> simplified;       // (source, lod)
  std::vector<Family> families(family_count);
  std::uint32_t next_mesh = 0, next_animation = 0, next_table = 0;
  for (std::uint32_t f = 0; f < family_count; ++f) {
    Rng rng(o.seed, 2, f);
    const auto source = rng.below(static_cast<std::uint32_t>(sources.size()));
    const auto lod = static_cast<std::uint32_t>(rng.pick(lod_weights));
    const std::uint32_t parts = part_counts[rng.pick(part_count_weights)];
    auto& simple = simplified[{source, lod}];
    if (simple.tris.empty()) simple = make_world::simplify(sources[source], lod_tris[lod]);
    auto& pieces = cuts[{source, lod, parts}];
    if (pieces.empty()) pieces = make_world::cut(simple, parts);
    Family& family = families[f];
    family.scale = rng.between(0.5f, 4.0f);
    // 1 to 3 surfaces for the family, each part drawn with them in height bands.
    std::vector<std::uint32_t> palette_of_family;
    const std::uint32_t surface_count = 1 + rng.below(3);
    for (std::uint32_t s = 0; s < surface_count; ++s) palette_of_family.push_back(make_world::surface_base + rng.below(o.surfaces));
    for (const make_world::Piece& piece : pieces) {
      const std::uint32_t did = make_world::mesh_base + next_mesh++;
      out.put(did, make_world::mesh_record(did, piece, family.scale, palette_of_family));
      totals.triangles += piece.mesh.tris.size();
      family.meshes.push_back(did);
      family.rest.push_back(test::frame_at(piece.origin.x * family.scale, piece.origin.y * family.scale,
                                           piece.origin.z * family.scale));
    }
    if (rng.chance(0.45f)) family.motion_table = animate(out, family, rng, next_animation, next_table++, totals);
  }
  totals.meshes = next_mesh;
  std::printf("make_world: %u families, %llu meshes, %llu animations, %llu motion tables (%.1f s)\n", family_count,
              static_cast<unsigned long long>(totals.meshes), static_cast<unsigned long long>(totals.animations),
              static_cast<unsigned long long>(totals.motion_tables), elapsed());
  std::fflush(stdout);

  for (std::uint32_t i = 0; i < o.models; ++i) {
    Rng rng(o.seed, 3, i);
    const Family& family = families[rng.below(family_count)];
    out.put(make_world::setup_base + i, test::pack(model_of(make_world::setup_base + i, family, rng, totals)));
  }
  write_landblocks(o.out, o.models, o.seed, totals);
  const std::vector<Broken> broken = write_broken(out);
  if (!out.ok()) return 1;

  const auto count = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::string broken_json;
  for (const Broken& b : broken) {
    broken_json += fmt::format("{}{{\"did\": \"0x{:08X}\", \"cause\": \"{}\"}}", broken_json.empty() ? "" : ", ", b.did, b.what);
  }
  const std::string manifest = fmt::format(
      "{{\"seed\": {}, \"models\": {}, \"meshes\": {}, \"surfaces\": {}, \"formats\": {{\"DXT1\": {}, \"DXT3\": {}, "
      "\"DXT5\": {}, \"P8\": {}, \"R8G8B8\": {}, \"A8R8G8B8\": {}, \"solid\": {}}}, \"texture_pixels\": {}, "
      "\"triangles_in_meshes\": {}, \"animations\": {}, \"motion_tables\": {}, \"cycles\": {}, \"lights\": {}, "
      "\"landblocks\": {}, \"record_bytes\": {}, \"broken\": [{}]}}\n",
      o.seed, o.models, count(totals.meshes), o.surfaces, count(surfaces.dxt1), count(surfaces.dxt3), count(surfaces.dxt5),
      count(surfaces.p8), count(surfaces.rgb), count(surfaces.argb), count(surfaces.solid), count(surfaces.pixels),
      count(totals.triangles), count(totals.animations), count(totals.motion_tables), count(totals.cycles),
      count(totals.lights), count(totals.landblocks), count(out.bytes_written()), broken_json);
  std::ofstream(o.out / "make-world.json") << manifest;
  std::printf("make_world: %s", manifest.c_str());
  std::printf("make_world: written in %.1f s\n", elapsed());
  return 0;
}
