// The compact glTF form decodes, with meshoptimizer's own decoders, back to the plain export's
// triangles (positions within half a quantization step, normals and tangents within the 8-bit
// octahedral error, uvs within their mantissa) and to its animation keys; the linked form names
// the server's texture answers instead of embedding images.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include <fmt/format.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel;
using nlohmann::json;

namespace {

struct Glb {
  json doc;
  std::vector<std::uint8_t> bin;
};

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
  return v;
}

Glb read_glb(const std::vector<std::uint8_t>& b) {
  Glb g;
  const std::size_t json_bytes = u32_at(b, 12);
  g.doc = json::parse(b.begin() + 20, b.begin() + 20 + static_cast<std::ptrdiff_t>(json_bytes));
  const std::size_t at = 20 + json_bytes;
  if (at < b.size()) g.bin.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.end());
  return g;
}

// The decoded bytes of a view: as they are, or through meshoptimizer's decoder and filter.
std::vector<std::uint8_t> view_bytes(const Glb& g, std::size_t view) {
  const json& v = g.doc["bufferViews"][view];
  if (!v.contains("extensions")) {
    const std::size_t off = v.value("byteOffset", std::size_t{0});
    return {g.bin.begin() + static_cast<std::ptrdiff_t>(off),
            g.bin.begin() + static_cast<std::ptrdiff_t>(off + v["byteLength"].get<std::size_t>())};
  }
  const json& e = v["extensions"]["EXT_meshopt_compression"];
  const std::size_t count = e["count"], stride = e["byteStride"];
  const std::uint8_t* src = g.bin.data() + e.value("byteOffset", std::size_t{0});
  const std::size_t size = e["byteLength"];
  std::vector<std::uint8_t> out(count * stride);
  const int rc = e["mode"] == "TRIANGLES" ? meshopt_decodeIndexBuffer(out.data(), count, stride, src, size)
                                          : meshopt_decodeVertexBuffer(out.data(), count, stride, src, size);
  EXPECT_EQ(rc, 0);
  const std::string filter = e.value("filter", "NONE");
  if (filter == "OCTAHEDRAL") meshopt_decodeFilterOct(out.data(), count, stride);
  if (filter == "QUATERNION") meshopt_decodeFilterQuat(out.data(), count, stride);
  if (filter == "EXPONENTIAL") meshopt_decodeFilterExp(out.data(), count, stride);
  return out;
}

// An accessor's values as floats (normalized integers scaled to [-1, 1] or [0, 1]).
std::vector<float> values(const Glb& g, std::size_t accessor) {
  const json& a = g.doc["accessors"][accessor];
  const std::map<std::string, int> widths{{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}};
  const int n = widths.at(a["type"]);
  const int type = a["componentType"];
  const bool normalized = a.value("normalized", false);
  const std::vector<std::uint8_t> bytes = view_bytes(g, a["bufferView"]);
  const std::size_t size = type == 5126 || type == 5125 ? 4 : type == 5122 || type == 5123 ? 2 : 1;
  const std::size_t stride = g.doc["bufferViews"][a["bufferView"].get<std::size_t>()].value("byteStride", size * n);
  const std::size_t offset = a.value("byteOffset", std::size_t{0});
  std::vector<float> out;
  for (std::size_t i = 0; i < a["count"].get<std::size_t>(); ++i) {
    for (int c = 0; c < n; ++c) {
      const std::uint8_t* p = bytes.data() + offset + i * stride + c * size;
      float f = 0;
      switch (type) {
        case 5126: std::memcpy(&f, p, 4); break;
        case 5125: f = static_cast<float>(u32_at({p, 4}, 0)); break;
        case 5123: f = static_cast<float>(p[0] | p[1] << 8); break;
        case 5122: {
          const auto s = static_cast<std::int16_t>(p[0] | p[1] << 8);
          f = normalized ? std::max(s / 32767.0f, -1.0f) : s;
          break;
        }
        case 5120: f = normalized ? std::max(static_cast<std::int8_t>(p[0]) / 127.0f, -1.0f) : static_cast<std::int8_t>(p[0]); break;
        default: f = p[0];
      }
      out.push_back(f);
    }
  }
  return out;
}

struct Corner {
  std::array<float, 3> pos{}, normal{};
  std::array<float, 2> uv{};
  std::array<float, 4> tangent{};
};
using Triangle = std::array<Corner, 3>;

// uv = offset + scale * q, as KHR_texture_transform on a material's textures says.
struct UvTransform {
  std::array<float, 2> offset{0, 0}, scale{1, 1};
};

UvTransform uv_transform(const Glb& g, const json& prim) {
  UvTransform t;
  if (!prim.contains("material")) return t;
  const json& info = g.doc["materials"][prim["material"].get<std::size_t>()]["pbrMetallicRoughness"];
  if (!info.contains("baseColorTexture") || !info["baseColorTexture"].contains("extensions")) return t;
  const json& x = info["baseColorTexture"]["extensions"]["KHR_texture_transform"];
  t.offset = {x["offset"][0], x["offset"][1]};
  t.scale = {x["scale"][0], x["scale"][1]};
  return t;
}

// The triangles of mesh m's primitive p, positions taken through scale and offset, uvs through
// the material's texture transform.
std::vector<Triangle> triangles(const Glb& g, std::size_t m, std::size_t p, std::array<float, 3> offset, float scale) {
  const json& prim = g.doc["meshes"][m]["primitives"][p];
  const UvTransform ut = uv_transform(g, prim);
  const json& at = prim["attributes"];
  const auto pos = values(g, at["POSITION"]);
  const auto nrm = values(g, at["NORMAL"]);
  const auto uv = values(g, at["TEXCOORD_0"]);
  const auto tan = at.contains("TANGENT") ? values(g, at["TANGENT"]) : std::vector<float>{};
  const auto idx = values(g, prim["indices"]);
  std::vector<Triangle> out(idx.size() / 3);
  for (std::size_t i = 0; i < idx.size(); ++i) {
    const auto v = static_cast<std::size_t>(idx[i]);
    Corner& c = out[i / 3][i % 3];
    for (int k = 0; k < 3; ++k) c.pos[k] = offset[k] + scale * pos[v * 3 + k];
    for (int k = 0; k < 3; ++k) c.normal[k] = nrm[v * 3 + k];
    for (int k = 0; k < 2; ++k) c.uv[k] = ut.offset[k] + ut.scale[k] * uv[v * 2 + k];
    if (!tan.empty()) for (int k = 0; k < 4; ++k) c.tangent[k] = tan[v * 4 + k];
  }
  return out;
}

// A node's translation, rotation and uniform scale as a 3x4 matrix (row-major), after `parent`.
using Placement = std::array<double, 12>;
constexpr Placement unplaced{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

Placement placed(const Placement& parent, const json& node) {
  const json t = node.value("translation", json{0, 0, 0});
  const json r = node.value("rotation", json{0, 0, 0, 1});
  const double s = node.value("scale", json{1, 1, 1})[0].get<double>();
  const double x = r[0], y = r[1], z = r[2], w = r[3];
  const std::array<double, 9> rot{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
                                  2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                                  2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)};
  Placement local{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) local[i * 4 + j] = rot[i * 3 + j] * s;
    local[i * 4 + 3] = t[i].get<double>();
  }
  Placement out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      out[i * 4 + j] = (j == 3 ? parent[i * 4 + 3] : 0.0);
      for (int k = 0; k < 3; ++k) out[i * 4 + j] += parent[i * 4 + k] * local[k * 4 + j];
    }
  }
  return out;
}

std::array<float, 3> apply(const Placement& m, const std::array<float, 3>& v, bool point) {
  std::array<float, 3> out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = static_cast<float>(m[i * 4] * v[0] + m[i * 4 + 1] * v[1] + m[i * 4 + 2] * v[2] + (point ? m[i * 4 + 3] : 0.0));
  }
  return out;
}

// The look a triangle is drawn with: its material without name and uv transforms.
std::string look_of(const Glb& g, const json& prim);

// Every triangle of a file in its root's space (the root's own turn left out), by look; with the
// uv step of each look's material and the position step of the file's meshes (1 for the plain file).
struct ModelTriangles {
  std::map<std::string, std::vector<Triangle>> by_look;
  std::map<std::string, std::array<float, 2>> uv_step;
  float step = 1.0f;
};

void gather(const Glb& g, std::size_t index, const Placement& parent, ModelTriangles& out) {
  const json& node = g.doc["nodes"][index];
  const Placement m = placed(parent, node);
  if (node.contains("mesh")) {
    const std::size_t mesh = node["mesh"];
    out.step = node.value("scale", json{1, 1, 1})[0].get<float>();
    const json& prims = g.doc["meshes"][mesh]["primitives"];
    for (std::size_t p = 0; p < prims.size(); ++p) {
      const std::string look = look_of(g, prims[p]);
      out.uv_step[look] = uv_transform(g, prims[p]).scale;
      for (Triangle t : triangles(g, mesh, p, {0, 0, 0}, 1.0f)) {
        for (Corner& c : t) {
          c.pos = apply(m, c.pos, true);
          const auto unit = [](std::array<float, 3> v) {
            const float l = std::hypot(v[0], v[1], v[2]);
            return l > 0 ? std::array<float, 3>{v[0] / l, v[1] / l, v[2] / l} : v;
          };
          c.normal = unit(apply(m, c.normal, false));
          const auto tangent = unit(apply(m, {c.tangent[0], c.tangent[1], c.tangent[2]}, false));
          std::copy(tangent.begin(), tangent.end(), c.tangent.begin());
        }
        out.by_look[look].push_back(t);
      }
    }
  }
  for (const json& child : node.value("children", json::array())) gather(g, child, m, out);
}

ModelTriangles model_triangles(const Glb& g) {
  ModelTriangles out;
  for (const json& child : g.doc["nodes"][0].value("children", json::array())) gather(g, child, unplaced, out);
  return out;
}

float unit_dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float la = std::hypot(a[0], a[1], a[2]), lb = std::hypot(b[0], b[1], b[2]);
  return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
}

// How far the compact corner is from the plain one, in units of each quantity's allowed error;
// at most 1 where it is within.
float corner_error(const Corner& plain, const Corner& compact, float step, bool tangents,
                   const std::array<float, 2>& uv_step) {
  float e = 0;
  // Half a step on each axis of the grid, turned with its part.
  const float d = std::hypot(plain.pos[0] - compact.pos[0], plain.pos[1] - compact.pos[1], plain.pos[2] - compact.pos[2]);
  e = std::max(e, d / (0.5f * std::sqrt(3.0f) * step + 1e-5f));
  // 8-bit octahedral: within about a degree.
  e = std::max(e, (1.0f - unit_dot(plain.normal, compact.normal)) / (1.0f - std::cos(0.025f)));
  if (tangents) {
    e = std::max(e, (1.0f - unit_dot({plain.tangent[0], plain.tangent[1], plain.tangent[2]},
                                     {compact.tangent[0], compact.tangent[1], compact.tangent[2]})) /
                        (1.0f - std::cos(0.025f)));
    if (plain.tangent[3] != compact.tangent[3]) e = 2;
  }
  const float uv_scale = std::max({std::abs(plain.uv[0]), std::abs(plain.uv[1]), 1.0f});
  for (int k = 0; k < 2; ++k) {
    e = std::max(e, std::abs(plain.uv[k] - compact.uv[k]) / (0.5f * uv_step[k] + uv_scale * 1e-6f));
  }
  return e;
}

// Materials with the texture transforms of the quantized uvs taken out.
json without_uv_transforms(json materials) {
  for (json& m : materials) {
    for (json* info : {&m["pbrMetallicRoughness"]["baseColorTexture"], &m["emissiveTexture"], &m["normalTexture"]}) {
      if (info->is_object()) info->erase("extensions");
    }
    if (m["emissiveTexture"].is_null()) m.erase("emissiveTexture");
    if (m["normalTexture"].is_null()) m.erase("normalTexture");
    if (m["pbrMetallicRoughness"]["baseColorTexture"].is_null()) m["pbrMetallicRoughness"].erase("baseColorTexture");
  }
  return materials;
}

// The width and height of an embedded PNG texture (its header's).
std::array<std::uint32_t, 2> texture_size(const Glb& g, std::size_t texture) {
  const json& image = g.doc["images"][g.doc["textures"][texture]["source"].get<std::size_t>()];
  const std::vector<std::uint8_t> png = view_bytes(g, image["bufferView"]);
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{png.at(at)} << 24 | std::uint32_t{png.at(at + 1)} << 16 | std::uint32_t{png.at(at + 2)} << 8 | png.at(at + 3);
  };
  return {be32(16), be32(20)};
}

std::string look_of(const Glb& g, const json& prim) {
  if (!prim.contains("material")) return "none";
  json m = without_uv_transforms(json::array({g.doc["materials"][prim["material"].get<std::size_t>()]}))[0];
  m.erase("name");
  return m.dump();
}

// The sample world and a still model of the building's meshes, each part turned and moved: a
// model whose parts the compact form places itself.
constexpr std::uint32_t turned_building = 0x0200A0F0;

const dat::InMemorySource& world() {
  static const dat::InMemorySource source = [] {
    dat::InMemorySource s;
    const dat::ResourceSource& sample = app::sample_world().source;
    for (const auto& [space, id] : app::sample_world().source.keys()) {
      s.insert(space, id, sample.get_file_by_key(dat::FileKey{space, id}).value());
    }
    const dat::Bytes record = sample.get_file_by_key(dat::FileKey{dat::portal_namespace, app::sample::building}).value();
    dat::ByteCursor cursor(record);
    const dat::SetupModel building = dat::SetupModel::unpack(cursor).value();
    dat::SetupModel turned = test::setup_model(turned_building, building.parts);
    dat::AnimationFrame rest;
    for (std::size_t p = 0; p < building.parts.size(); ++p) {
      // Half-angle sines and cosines of 40, 75 and 110 degrees about axes of every direction.
      const float half = 0.35f + 0.3f * static_cast<float>(p), c = std::cos(half), sn = std::sin(half);
      const common::Quaternion q{c, sn * 0.48f, sn * -0.6f, sn * 0.64f};
      rest.frames.push_back(dat::Frame{{1.5f * static_cast<float>(p), -2.0f, 0.25f * static_cast<float>(p)}, q});
    }
    turned.placement_frames[0].anim_frame = rest;
    test::serve(s, turned);
    return s;
  }();
  return source;
}

std::vector<std::uint8_t> exported(std::uint32_t did, std::uint32_t command, app::ExportForm form) {
  auto glb = app::export_glb(world(), did, 0, command, nullptr, nullptr, app::no_result_limit, form);
  EXPECT_TRUE(glb.has_value()) << (glb ? "" : glb.error().text);
  return glb ? *glb : std::vector<std::uint8_t>{};
}

}  // namespace

TEST(CompactExport, DecodesToThePlainTrianglesAndKeysWithinTheQuantization) {
  namespace s = app::sample;
  for (const auto& [did, command] : {std::pair{s::figure, s::walk_command}, std::pair{s::building, 0u},
                                     std::pair{turned_building, 0u}, std::pair{s::tree, 0u},
                                     std::pair{s::lamp, 0u}, std::pair{s::crate, 0u},
                                     std::pair{s::rock, 0u}, std::pair{s::pond, 0u}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", did));
    const Glb plain = read_glb(exported(did, command, {}));
    const std::vector<std::uint8_t> compact_bytes = exported(did, command, {.compact = true});
    const Glb compact = read_glb(compact_bytes);
    EXPECT_EQ(compact.doc["extensionsRequired"],
              (json{"EXT_meshopt_compression", "KHR_mesh_quantization", "KHR_texture_transform"}));
    EXPECT_LT(compact_bytes.size(), exported(did, command, {}).size());
    // The same materials, those alike but for their names once.
    const auto looks = [](const Glb& g) {
      std::set<std::string> out;
      for (std::size_t m = 0; m < g.doc["materials"].size(); ++m) out.insert(look_of(g, json{{"material", m}}));
      return out;
    };
    const std::set<std::string> compact_looks = looks(compact);
    EXPECT_EQ(compact_looks, looks(plain));
    EXPECT_EQ(compact_looks.size(), compact.doc["materials"].size());

    // A model with animations keeps its part nodes where they were, each handing its mesh to a
    // child carrying the grid; one without becomes one mesh, its root counting the parts.
    const json& root = compact.doc["nodes"][0];
    std::size_t parts = 0;
    for (const json& c : plain.doc["nodes"][0]["children"]) {
      parts += !plain.doc["nodes"][c.get<std::size_t>()].contains("extensions");
    }
    if (plain.doc.contains("animations")) {
      ASSERT_EQ(compact.doc["meshes"].size(), plain.doc["meshes"].size());
      EXPECT_FALSE(root.contains("extras"));
      for (std::size_t n = 1; n < plain.doc["nodes"].size(); ++n) {
        if (!plain.doc["nodes"][n].contains("mesh")) continue;
        EXPECT_FALSE(compact.doc["nodes"][n].contains("mesh"));
        for (int k = 0; k < 3; ++k) {
          EXPECT_FLOAT_EQ(compact.doc["nodes"][n].value("translation", json{0, 0, 0})[k].get<float>(),
                          plain.doc["nodes"][n].value("translation", json{0, 0, 0})[k].get<float>());
        }
      }
    } else {
      EXPECT_EQ(compact.doc["meshes"].size(), 1u);
      EXPECT_EQ(root["extras"]["parts"], parts);
      EXPECT_EQ(compact.doc["meshes"][0]["primitives"].size(), compact_looks.size());
    }

    // Every triangle, in the model's space, has its counterpart of the same look.
    const ModelTriangles want_all = model_triangles(plain), have_all = model_triangles(compact);
    std::size_t checked = 0;
    ASSERT_EQ(have_all.by_look.size(), want_all.by_look.size());
    for (const auto& [look, want_list] : want_all.by_look) {
      SCOPED_TRACE(look);
      ASSERT_TRUE(have_all.by_look.contains(look));
      const std::vector<Triangle>& have = have_all.by_look.at(look);
      const bool tangents = look.find("normalTexture") != std::string::npos;
      const std::array<float, 2> uv_step = have_all.uv_step.at(look);
      const float step = have_all.step;
      // A uv step is at most half a texel of the material's texture.
      const json material = json::parse(look);
      if (material["pbrMetallicRoughness"].contains("baseColorTexture")) {
        const std::array<std::uint32_t, 2> size = texture_size(plain, material["pbrMetallicRoughness"]["baseColorTexture"]["index"]);
        EXPECT_LE(uv_step[0] * static_cast<float>(size[0]), 0.5f);
        EXPECT_LE(uv_step[1] * static_cast<float>(size[1]), 0.5f);
      }
      ASSERT_EQ(have.size(), want_list.size());
      // The triangles may come in another order, each with its corners in the same cyclic order.
      std::vector<bool> used(have.size(), false);
      for (const Triangle& w : want_list) {
        std::size_t best = have.size();
        float best_error = 1e30f;
        for (std::size_t h = 0; h < have.size(); ++h) {
          if (used[h]) continue;
          // The index codec may start a triangle at another corner; its winding stays.
          float e = 1e30f;
          for (int r = 0; r < 3; ++r) {
            float er = 0;
            for (int c = 0; c < 3; ++c) er = std::max(er, corner_error(w[c], have[h][(c + r) % 3], step, tangents, uv_step));
            e = std::min(e, er);
          }
          if (e < best_error) best_error = e, best = h;
          if (e <= 1.0f) break;
        }
        ASSERT_LE(best_error, 1.0f) << "a triangle has no counterpart";
        used[best] = true;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0u);

    // Animation: the same keys, rotations within the 12-bit quaternion error.
    ASSERT_EQ(compact.doc.contains("animations"), plain.doc.contains("animations"));
    if (!plain.doc.contains("animations")) continue;
    const json& pa = plain.doc["animations"][0];
    const json& ca = compact.doc["animations"][0];
    EXPECT_EQ(ca["channels"], pa["channels"]);
    for (std::size_t i = 0; i < pa["samplers"].size(); ++i) {
      EXPECT_EQ(values(compact, ca["samplers"][i]["input"]), values(plain, pa["samplers"][i]["input"]));
      const auto want = values(plain, pa["samplers"][i]["output"]);
      const auto have = values(compact, ca["samplers"][i]["output"]);
      ASSERT_EQ(have.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_NEAR(have[k], want[k], 2e-3f + std::abs(want[k]) * 0x1p-15f) << "sampler " << i << " value " << k;
      }
    }
  }
}

TEST(CompactExport, LinkedTexturesNameTheServersSurfaceAnswers) {
  namespace s = app::sample;
  const Glb linked = read_glb(exported(s::building, 0, {.compact = true, .linked_textures = true}));
  const Glb plain = read_glb(exported(s::building, 0, {}));
  EXPECT_EQ(without_uv_transforms(linked.doc["materials"]), plain.doc["materials"]);
  ASSERT_EQ(linked.doc["textures"].size(), plain.doc["textures"].size());
  for (const json& image : linked.doc["images"]) {
    EXPECT_FALSE(image.contains("bufferView"));
    EXPECT_TRUE(image["uri"].get<std::string>().starts_with("../surface/0x0800A0")) << image;
  }
  // Each texture: PNG source, WebP always, KTX 2.0 exactly for a surface stored as DXT1 or DXT5
  // blocks (the stone walls), never for DXT3 (the roof) or a normal map.
  const json& images = linked.doc["images"];
  const auto uri = [&](const json& image_index) { return images[image_index.get<std::size_t>()]["uri"].get<std::string>(); };
  std::map<std::string, bool> ktx2_of;
  for (const json& t : linked.doc["textures"]) {
    const std::string png = uri(t["source"]);
    ASSERT_TRUE(png.ends_with(".png")) << png;
    const std::string base = png.substr(0, png.size() - 4);  // ../surface/0x.../pixels or normal
    // A normal map's WebP is the small lossy one.
    EXPECT_EQ(uri(t["extensions"]["EXT_texture_webp"]["source"]), base + (base.ends_with("normal") ? "_lossy.webp" : ".webp"));
    const bool ktx2 = t["extensions"].contains("KHR_texture_basisu");
    if (ktx2) {
      EXPECT_EQ(uri(t["extensions"]["KHR_texture_basisu"]["source"]), base.substr(0, base.rfind('/') + 1) + "texture.ktx2");
    }
    ktx2_of[png] = ktx2;
  }
  EXPECT_TRUE(ktx2_of.at(app::surface_texture_url(s::surface_stone, "pixels.png")));
  EXPECT_FALSE(ktx2_of.at(app::surface_texture_url(s::surface_stone, "normal.png")));
  EXPECT_FALSE(ktx2_of.at(app::surface_texture_url(s::surface_roof, "pixels.png")));
  EXPECT_EQ(linked.doc["extensionsUsed"], (json{"EXT_texture_webp", "KHR_texture_basisu", "EXT_meshopt_compression",
                                                "KHR_mesh_quantization", "KHR_texture_transform"}));
  EXPECT_FALSE(linked.doc["extensionsRequired"].contains("EXT_texture_webp"));
}
