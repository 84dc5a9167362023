/*
 * Builds the built-in sample world once, in memory, and moves landblocks between LandblockInfo and
 * JSON files. build_world encodes textures, palettes, surfaces, meshes, setups, animations and
 * motion tables into an InMemorySource and adds a model list and one landblock. sample_world
 * caches the result in a function-local static. write_sample_world copies every record into a
 * folder and adds the landblock as JSON. read_landblock_file and list_landblock_files read that
 * JSON back through from_json, which accepts DIDs as hexadecimal text or as plain numbers.
 */
#include "vantrel/app/sample_world.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "sample_models.hpp"
#include "sample_textures.hpp"
#include "vantrel/app/directory_source.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;
using dat::DatError;
using json = nlohmann::ordered_json;

namespace {

using namespace sample;

// One row of the surface table below; translucency and luminosity default to 0.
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

// When the flags include a textured bit, the record gets texture references, and only the cloth
// surface also gets cloth_palette. Otherwise the fourth field is stored as the colour. Diffuse is
// fixed at 1 for every surface.
dat::Surface surface_record(const SurfaceSpec& s) {
  dat::Surface out;
  out.surface_type = s.flags;
  if (s.flags & dat::surface_textured_mask) {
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

// Serialises any record that has a pack(ByteBuffer&) member, so meshes and setups share this
// helper.
dat::Bytes packed(const auto& record) {
  dat::ByteBuffer buf;
  (void)record.pack(buf);  // the builders make only records the writers accept
  return buf.take();
}

dat::Frame placed(float x, float y, float z, float heading) {
  // A placement at (x, y, z), turned by heading radians about the vertical z axis as the
  // quaternion (cos h/2, 0, 0, sin h/2). Heading 0 gives (1, 0, 0, 0); heading pi gives about (0,
  // 0, 0, 1).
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
  // Each building lists its model, frame, value_a, value_b and entry lists; the first has two
  // lists, {1, 2} and {3}, and the second has none.
  lb.buildings = {
      {building, placed(96, 110, 0, 0), 1, 0, {{{1, 2}}, {{3}}}},
      {building, placed(150, 100, 0, pi / 2), 2, 0, {}},
  };
  lb.extra_map = std::map<std::uint32_t, std::uint32_t>{{1, 0xA9B40100}};
  return lb;
}

SampleWorld build_world() {
  SampleWorld w;
  dat::InMemorySource& src = w.source;

  const detail::SampleTextures textures = detail::make_sample_textures();
  // Each texture is stored together with a SurfaceTexture that wraps only that texture, under the
  // id surface_texture_of derives, which is the id surface_record refers to.
  for (const dat::Texture& t : textures.textures) {
    src.insert(t.id, test::encode(t));
    dat::SurfaceTexture st;
    st.id = detail::surface_texture_of(t.id);
    st.textures = {t.id};
    src.insert(st.id, test::encode(st));
  }
  for (const dat::Palette& p : textures.palettes) src.insert(p.id, test::encode(p));
  for (const SurfaceSpec& s : surface_specs) {
    src.insert(s.did, test::encode(surface_record(s)));
    w.surfaces.push_back(s.did);
  }
  // Sorted so the surface list is in DID order whatever the order of the table.
  std::sort(w.surfaces.begin(), w.surfaces.end());

  const detail::SampleModels models = detail::make_sample_models();
  for (const dat::GfxObj& m : models.meshes) src.insert(m.id, packed(m));
  for (const dat::SetupModel& m : models.setups) src.insert(m.id, packed(m));
  for (const dat::Animation& a : models.animations) src.insert(a.id, test::encode(a));
  for (const dat::MotionTable& t : models.motion_tables) src.insert(t.id, test::encode(t));

  // Names are paired with the setup DIDs that the landblock places.
  w.models = {{figure, "figure"}, {building, "building"}, {tree, "tree"}, {lamp, "lamp"},
              {crate, "crate"},   {rock, "rock"},         {pond, "pond"}};
  w.landblock = sample_landblock();
  return w;
}

// ---- Landblock JSON ------------------------------------------------------------------------
//
// {"id": "0xA9B4FFFE", "value": 0,
//  "objects": [{"model_id": "0x0200A003", "origin": [x, y, z], "orientation": [w, x, y, z]}],
//  "buildings": [{"model_id": ..., "origin": ..., "orientation": ..., "value_a": 1,
//                 "value_b": 0, "entries": [[1, 2], [3]]}],
//  "extra_map": [[key, value], ...] or null}
// DIDs are written as hexadecimal text; numbers are accepted for them as well.

std::string hex_did(std::uint32_t did) { return fmt::format("0x{:08X}", did); }

// Adds origin as [x, y, z] and orientation as [w, x, y, z] to the given object; placement_of reads
// them back in the same order.
json frame_fields(json j, const dat::Frame& f) {
  j["origin"] = {f.origin.x, f.origin.y, f.origin.z};
  j["orientation"] = {f.orientation.w, f.orientation.x, f.orientation.y, f.orientation.z};
  return j;
}

// Every key is always written: a missing extra_map becomes null and an empty one becomes [], and
// DIDs become eight-digit hex text.
json to_json(const dat::LandblockInfo& info) {
  json j;
  j["id"] = hex_did(info.id);
  j["value"] = info.value;
  j["objects"] = json::array();
  for (const auto& o : info.objects) {
    j["objects"].push_back(frame_fields(json{{"model_id", hex_did(o.model_id)}}, o.frame));
  }
  j["buildings"] = json::array();
  for (const auto& b : info.buildings) {
    json e = frame_fields(json{{"model_id", hex_did(b.model_id)}}, b.frame);
    e["value_a"] = b.value_a;
    e["value_b"] = b.value_b;
    e["entries"] = json::array();
    for (const auto& entry : b.entries) e["entries"].push_back(entry.values);
    j["buildings"].push_back(std::move(e));
  }
  if (info.extra_map) {
    j["extra_map"] = json::array();
    for (const auto& [k, v] : *info.extra_map) j["extra_map"].push_back({k, v});
  } else {
    j["extra_map"] = nullptr;
  }
  return j;
}

using Fail = std::unexpected<std::string>;

template <class T>
std::expected<T, std::string> unsigned_of(const json& j, std::string_view what) {
  // JSON numbers are accepted up to the type's maximum, so 70000 fails for uint16_t, and negative
  // or fractional numbers fail for every type.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(j.get<std::uint64_t>());
  }
  // For 32-bit types, a string of 1 to 8 hex digits, with or without a 0x prefix, is also accepted
  // and always read as hexadecimal. "0xA9B4FFFE" and "A9B4FFFE" both give 0xA9B4FFFE, and "10"
  // gives 16.
  if constexpr (sizeof(T) == 4) {
    if (j.is_string()) {
      const std::string& s = j.get_ref<const std::string&>();
      std::string_view digits(s);
      if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
      if (!digits.empty() && digits.size() <= 8 &&
          digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
        return static_cast<T>(std::stoul(std::string(digits), nullptr, 16));
      }
    }
  }
  return Fail(fmt::format("{}: expected an unsigned {}-bit value", what, sizeof(T) * 8));
}

// Null when j is not an object or lacks the key, so callers can treat an optional field as absent.
const json* member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Needs an array of exactly n numbers; integers are accepted and converted to float.
std::expected<std::vector<float>, std::string> floats_of(const json* j, std::size_t n,
                                                        std::string_view what) {
  if (!j || !j->is_array() || j->size() != n) {
    return Fail(fmt::format("{}: expected an array of {} numbers", what, n));
  }
  std::vector<float> out;
  for (const json& e : *j) {
    if (!e.is_number()) return Fail(fmt::format("{}: expected an array of {} numbers", what, n));
    out.push_back(e.get<float>());
  }
  return out;
}

std::expected<std::pair<std::uint32_t, dat::Frame>, std::string> placement_of(
    const json& j, std::string_view what) {
  const json* model = member(j, "model_id");
  if (!model) return Fail(fmt::format("{}: missing model_id", what));
  auto id = unsigned_of<std::uint32_t>(*model, fmt::format("{}.model_id", what));
  if (!id) return Fail(id.error());
  auto o = floats_of(member(j, "origin"), 3, fmt::format("{}.origin", what));
  if (!o) return Fail(o.error());
  auto q = floats_of(member(j, "orientation"), 4, fmt::format("{}.orientation", what));
  if (!q) return Fail(q.error());
  return std::pair{*id, dat::Frame{{(*o)[0], (*o)[1], (*o)[2]}, {(*q)[0], (*q)[1], (*q)[2], (*q)[3]}}};
}

// Only id is required. value, objects, buildings and extra_map are optional, and an absent one (or
// a null extra_map) leaves the field as LandblockInfo constructs it. The first bad field stops the
// parse with its path, e.g. "buildings[1].entries[0]: expected an unsigned 16-bit value".
std::expected<dat::LandblockInfo, std::string> from_json(const json& j) {
  if (!j.is_object()) return Fail("landblock: expected an object");
  dat::LandblockInfo info;
  const json* id = member(j, "id");
  if (!id) return Fail("landblock: missing id");
  auto lid = unsigned_of<std::uint32_t>(*id, "id");
  if (!lid) return Fail(lid.error());
  info.id = *lid;
  if (const json* v = member(j, "value")) {
    auto value = unsigned_of<std::uint32_t>(*v, "value");
    if (!value) return Fail(value.error());
    info.value = *value;
  }
  const json* objects = member(j, "objects");
  if (objects && !objects->is_array()) return Fail("objects: expected an array");
  for (std::size_t i = 0; objects && i < objects->size(); ++i) {
    auto p = placement_of((*objects)[i], fmt::format("objects[{}]", i));
    if (!p) return Fail(p.error());
    info.objects.push_back({p->first, p->second});
  }
  const json* buildings = member(j, "buildings");
  if (buildings && !buildings->is_array()) return Fail("buildings: expected an array");
  for (std::size_t i = 0; buildings && i < buildings->size(); ++i) {
    const json& b = (*buildings)[i];
    const std::string what = fmt::format("buildings[{}]", i);
    auto p = placement_of(b, what);
    if (!p) return Fail(p.error());
    dat::LandblockBuilding out{p->first, p->second, 0, 0, {}};
    // value_a and value_b share one loop through pointers into out; each stays 0 when absent.
    for (auto [key, field] : {std::pair{"value_a", &out.value_a}, std::pair{"value_b", &out.value_b}}) {
      if (const json* v = member(b, key)) {
        auto value = unsigned_of<std::uint32_t>(*v, fmt::format("{}.{}", what, key));
        if (!value) return Fail(value.error());
        *field = *value;
      }
    }
    const json* entries = member(b, "entries");
    if (entries && !entries->is_array()) return Fail(what + ".entries: expected an array");
    for (std::size_t e = 0; entries && e < entries->size(); ++e) {
      const json& list = (*entries)[e];
      const std::string where = fmt::format("{}.entries[{}]", what, e);
      if (!list.is_array()) return Fail(where + ": expected an array");
      dat::BuildingEntry entry;
      for (const json& v : list) {
        auto value = unsigned_of<std::uint16_t>(v, where);
        if (!value) return Fail(value.error());
        entry.values.push_back(*value);
      }
      out.entries.push_back(std::move(entry));
    }
    info.buildings.push_back(std::move(out));
  }
  const json* extra = member(j, "extra_map");
  if (extra && !extra->is_null()) {
    if (!extra->is_array()) return Fail("extra_map: expected an array of pairs or null");
    std::map<std::uint32_t, std::uint32_t> map;
    // Pairs go into a std::map, so a repeated key keeps its last value and the map ends up sorted
    // by key.
    for (const json& pair : *extra) {
      if (!pair.is_array() || pair.size() != 2) return Fail("extra_map: expected [key, value] pairs");
      auto k = unsigned_of<std::uint32_t>(pair[0], "extra_map key");
      if (!k) return Fail(k.error());
      auto v = unsigned_of<std::uint32_t>(pair[1], "extra_map value");
      if (!v) return Fail(v.error());
      map[*k] = *v;
    }
    info.extra_map = std::move(map);
  }
  return info;
}

// Matches only names of exactly eight uppercase hex digits ending in .json, the form
// write_landblock_file produces: A9B4FFFE.json gives 0xA9B4FFFE, while a9b4fffe.json is skipped.
std::optional<std::uint32_t> landblock_id_of(const fs::path& file) {
  const std::string stem = file.stem().string();
  if (file.extension() != ".json" || stem.size() != 8 ||
      stem.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoul(stem, nullptr, 16));
}

}  // namespace

const SampleWorld& sample_world() {
  // Built on the first call; C++ runs the initialisation of this static once even when first calls
  // race, and every later call shares the same object.
  static const SampleWorld world = build_world();
  return world;
}

std::expected<void, DatError> write_sample_world(const fs::path& dir) {
  const SampleWorld& w = sample_world();
  // Stops at the first record that cannot be read or written; records already written stay on
  // disk. The landblock file is written only after every record.
  for (const auto& [ns, id] : w.source.keys()) {
    auto bytes = w.source.get_file_by_key(dat::FileKey{ns, id});
    if (!bytes) return std::unexpected(bytes.error());
    auto written = write_record_file(dir, ns, id, *bytes);
    if (!written) return written;
  }
  return write_landblock_file(dir, w.landblock);
}

std::expected<void, DatError> write_landblock_file(const fs::path& dir,
                                                   const dat::LandblockInfo& info) {
  // Landblocks go to DIR/landblock/ID.json, and the folder is created along with any missing
  // parents.
  const fs::path folder = dir / "landblock";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(DatError::PathError{folder, ec});
  const fs::path file = folder / fmt::format("{:08X}.json", info.id);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // Written with two-space indentation. The stream is checked only after close, so an open or
  // write failure shows up as one io_error on the file path.
  out << to_json(info).dump(2) << '\n';
  out.close();
  if (!out) return std::unexpected(DatError::PathError{file, std::make_error_code(std::errc::io_error)});
  return {};
}

std::expected<dat::LandblockInfo, std::string> read_landblock_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(fmt::format("cannot open {}", file.string()));
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions gives a discarded value for malformed text, which becomes an error
  // naming the file.
  const json j = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(fmt::format("{}: not valid JSON", file.string()));
  auto info = from_json(j);
  if (!info) return Fail(fmt::format("{}: {}", file.string(), info.error()));
  return info;
}

std::vector<fs::path> list_landblock_files(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  // With the error-code overloads, a missing landblock folder or an iteration error ends the scan
  // quietly, returning what was found so far. Entries whose type cannot be read are skipped.
  for (fs::directory_iterator it(dir / "landblock", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto id = landblock_id_of(it->path())) found.emplace_back(*id, it->path());
  }
  // Sorting the (id, path) pairs orders the files by landblock id, not by their spelling on disk.
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [id, path] : found) out.push_back(std::move(path));
  return out;
}

}  // namespace vantrel::app
