/*
 * Builds the sample world once, in memory. Textures (each with one surface texture), palettes,
 * surfaces from a table, meshes, setups, animations and motion tables are serialized into an
 * in-memory source keyed by DID, beside a landblock that places objects and buildings.
 * sample_world() builds it on its first call and keeps it for the process. sample_world_view()
 * wraps it as a World that points at that source without owning it. write_sample_world() writes
 * every record, the landblock and the overrides document into a directory.
 */
#include "vantrel/app/sample_world.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "sample_models.hpp"
#include "sample_textures.hpp"
#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/landblock_file.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;
using dat::DatError;

namespace {

using namespace sample;

// One row of surface_specs. Rows that give only three values keep translucency and luminosity at
// 0.
struct SurfaceSpec {
  std::uint32_t did;
  std::uint32_t flags;
  std::uint32_t texture_or_colour;  // a Texture DID when flags & 0x6, else 0xAARRGGBB
  float translucency = 0;
  float luminosity = 0;
};

// Flag words: 0x01 solid colour, 0x02 textured, 0x04 textured with cut-out pixels, 0x10
// translucent, 0x40 no height or normal map.
const SurfaceSpec surface_specs[] = {
    {surface_stone, 0x02, detail::texture_stone},
    {surface_snow, 0x02, detail::texture_snow},
    {surface_brick, 0x02, detail::texture_brick},
    {surface_roof, 0x02, detail::texture_roof},
    {surface_planks, 0x02, detail::texture_planks},
    {surface_planks_inner, 0x02, detail::texture_planks},
    {surface_leaves, 0x04, detail::texture_leaves},
    {surface_leaves_back, 0x04, detail::texture_leaves},
    {surface_bark, 0x02, detail::texture_bark},
    {surface_water, 0x12, detail::texture_water, 0.35f},
    {surface_metal, 0x02, detail::texture_metal},
    {surface_glass, 0x11, 0xA0FFF8D8, 0.6f, 0.8f},
    {surface_sand, 0x42, detail::texture_sand},
    {surface_dirt, 0x02, detail::texture_dirt},
    {surface_cloth, 0x02, detail::texture_cloth},
    {surface_skin, 0x01, 0xFFE0B090},
    {surface_leather, 0x01, 0xFF4A3020},
    {surface_window, 0x41, 0xFF1F2838},
    {surface_iron, 0x01, 0xFF303032},
};

// A textured flag word yields texture_refs naming the surface texture, not the texture: 0x0600A001
// becomes 0x0500A001. Any other flag word stores the colour word as is. Diffuse is 1 for every
// surface.
dat::Surface surface_record(const SurfaceSpec& s) {
  dat::Surface out;
  out.surface_type = s.flags;
  if (s.flags & dat::surface_textured_mask) {
    // Only the cloth surface names a palette; its texture is the P8 one. Every other textured
    // surface gets palette 0.
    const std::uint32_t palette = s.did == surface_cloth ? cloth_palette : 0;
    out.texture_refs = dat::TextureRefs{detail::surface_texture_of(s.texture_or_colour), palette};
  } else {
    out.color_value = s.texture_or_colour;
  }
  out.translucency = s.translucency;
  out.luminosity = s.luminosity;
  out.diffuse = 1.0f;
  return out;
}

// The record's bytes. The sample world makes only records the writers accept.
dat::Bytes packed(const auto& record) {
  // Serializes with pack(). written() below uses write() and serves the animations and motion
  // tables.
  dat::ByteBuffer buf;
  (void)record.pack(buf);
  return buf.take();
}
dat::Bytes written(const auto& record) {
  dat::ByteBuffer buf;
  (void)record.write(buf);
  return buf.take();
}

// Turns the object by heading radians about z, the height axis here (the stacked crate sits at z
// 1). Heading 0 gives {1, 0, 0, 0}. Heading pi gives about {0, 0, 0, 1}.
dat::Frame placed(float x, float y, float z, float heading) {
  return dat::Frame{{x, y, z}, {std::cos(heading / 2), 0, 0, std::sin(heading / 2)}};
}

dat::LandblockInfo sample_landblock() {
  constexpr float pi = std::numbers::pi_v<float>;
  dat::LandblockInfo lb;
  lb.id = sample::landblock;
  lb.objects = {
      {tree, placed(40, 60, 0, 0.3f)},       {tree, placed(52, 48, 0, 2.0f)},
      {tree, placed(150, 140, 0, 4.1f)},     {tree, placed(30, 150, 0, 1.1f)},
      {crate, placed(96, 70, 0, 0.4f)},      {crate, placed(97.2f, 70.3f, 0, 1.0f)},
      {crate, placed(96.5f, 70.2f, 1, 0.7f)},  // stacked on the first two
      {lamp, placed(88, 82, 0, 0)},          {lamp, placed(120, 82, 0, pi)},
      {figure, placed(100, 90, 0, pi / 2)},  {figure, placed(110, 95, 0, -2.2f)},
      {rock, placed(60, 120, 0, 1.7f)},      {pond, placed(140, 60, 0, 0)},
  };
  lb.buildings = {
      {building, placed(96, 110, 0, 0), 1, 0, {{{1, 2}}, {{3}}}},
      {building, placed(150, 100, 0, pi / 2), 2, 0, {}},
  };
  lb.extra_map = std::map<std::uint32_t, std::uint32_t>{{1, 0xA9B40100}};
  return lb;
}

// A surface texture shares the low 24 bits of its texture's DID and lists that one texture.
// surface_record relies on this when it derives the DID it refers to.
SampleWorld build_world() {
  SampleWorld w;
  dat::InMemorySource& src = w.source;

  const detail::SampleTextures textures = detail::make_sample_textures();
  for (const dat::Texture& t : textures.textures) {
    src.insert(t.id, packed(t));
    dat::SurfaceTexture st;
    st.id = detail::surface_texture_of(t.id);
    st.textures = {t.id};
    src.insert(st.id, packed(st));
  }
  for (const dat::Palette& p : textures.palettes) src.insert(p.id, packed(p));
  for (const SurfaceSpec& s : surface_specs) {
    src.insert(s.did, packed(surface_record(s)));
    w.surfaces.push_back(s.did);
  }
  // Sorted so w.surfaces is ascending by DID, whatever the order of surface_specs.
  std::sort(w.surfaces.begin(), w.surfaces.end());

  const detail::SampleModels models = detail::make_sample_models();
  for (const dat::GfxObj& m : models.meshes) src.insert(m.id, packed(m));
  for (const dat::SetupModel& m : models.setups) src.insert(m.id, packed(m));
  // Animations and motion tables go through write(); every other record goes through pack().
  for (const dat::Animation& a : models.animations) src.insert(a.id, written(a));
  for (const dat::MotionTable& t : models.motion_tables) src.insert(t.id, written(t));

  w.models = {{figure, "figure"}, {building, "building"}, {tree, "tree"}, {lamp, "lamp"},
              {crate, "crate"},   {rock, "rock"},         {pond, "pond"}};
  w.landblock = sample_landblock();
  return w;
}

}  // namespace

const SampleWorld& sample_world() {
  // A function-local static is initialized once, even under concurrent first calls. Every later
  // call returns the same object, which lives until the process exits.
  static const SampleWorld world = build_world();
  return world;
}

// Copies only the model DIDs, the surface list and the landblock; records are read through the
// shared source.
World sample_world_view() {
  const SampleWorld& sample = sample_world();
  World world;
  // The sample world lives for the whole process: a non-owning handle.
  world.source = std::shared_ptr<const dat::ResourceSource>(std::shared_ptr<void>{}, &sample.source);
  for (const SampleModel& m : sample.models) world.models.push_back(ModelEntry{m.did});
  world.surfaces = sample.surfaces;
  world.landblocks = {sample.landblock};
  return world;
}

std::expected<void, DatError> write_sample_world(const fs::path& dir) {
  const SampleWorld& w = sample_world();
  // Writes one file per record in the source. The first failure returns at once and leaves any
  // files already written in place.
  for (const auto& [ns, id] : w.source.keys()) {
    auto bytes = w.source.get_file_by_key(dat::FileKey{ns, id});
    if (!bytes) return std::unexpected(bytes.error());
    auto written = write_record_file(dir, ns, id, *bytes);
    if (!written) return written;
  }
  if (auto written = write_landblock_file(dir, w.landblock); !written) return written;
  const fs::path overrides = dir / "overrides.json";
  // Truncates any existing overrides.json. A failure to open, write or close shows only in the
  // stream state checked after close(), which reports errno as a PathError.
  std::ofstream out(overrides, std::ios::binary | std::ios::trunc);
  const std::string_view doc = sample_overrides_document();
  out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  out.close();
  if (!out) return std::unexpected(DatError::PathError{overrides, std::error_code(errno, std::system_category())});
  return {};
}

}  // namespace vantrel::app
