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
#include <span>

#include <fmt/format.h>
#include <meshoptimizer.h>
#include <nlohmann/json.hpp>

#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/sample_world.hpp"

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

float unit_dot(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float la = std::hypot(a[0], a[1], a[2]), lb = std::hypot(b[0], b[1], b[2]);
  return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
}

// How far the compact corner is from the plain one, in units of each quantity's allowed error;
// at most 1 where it is within.
float corner_error(const Corner& plain, const Corner& compact, float step, bool tangents,
                   const std::array<float, 2>& uv_step) {
  float e = 0;
  for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(plain.pos[k] - compact.pos[k]) / (0.5f * step + 1e-6f));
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

std::vector<std::uint8_t> exported(std::uint32_t did, std::uint32_t command, app::ExportForm form) {
  auto glb = app::export_glb(app::sample_world().source, did, 0, command, nullptr, nullptr, app::no_result_limit, form);
  EXPECT_TRUE(glb.has_value()) << (glb ? "" : glb.error().text);
  return glb ? *glb : std::vector<std::uint8_t>{};
}

}  // namespace

TEST(CompactExport, DecodesToThePlainTrianglesAndKeysWithinTheQuantization) {
  namespace s = app::sample;
  for (const auto& [did, command] : {std::pair{s::figure, s::walk_command}, std::pair{s::building, 0u},
                                     std::pair{s::tree, 0u}, std::pair{s::lamp, 0u}, std::pair{s::crate, 0u},
                                     std::pair{s::rock, 0u}, std::pair{s::pond, 0u}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", did));
    const Glb plain = read_glb(exported(did, command, {}));
    const std::vector<std::uint8_t> compact_bytes = exported(did, command, {.compact = true});
    const Glb compact = read_glb(compact_bytes);
    EXPECT_EQ(compact.doc["extensionsRequired"],
              (json{"EXT_meshopt_compression", "KHR_mesh_quantization", "KHR_texture_transform"}));
    EXPECT_LT(compact_bytes.size(), exported(did, command, {}).size());
    EXPECT_EQ(without_uv_transforms(compact.doc["materials"]), plain.doc["materials"]);
    ASSERT_EQ(compact.doc["meshes"].size(), plain.doc["meshes"].size());

    // The mesh of each part node hangs under a child carrying its grid.
    std::size_t checked = 0;
    for (std::size_t n = 0; n < plain.doc["nodes"].size(); ++n) {
      const json& node = plain.doc["nodes"][n];
      if (!node.contains("mesh")) continue;
      const std::size_t m = node["mesh"];
      const json& part = compact.doc["nodes"][n];
      ASSERT_FALSE(part.contains("mesh"));
      for (int k = 0; k < 3; ++k) {
        ASSERT_FLOAT_EQ(part.value("translation", json{0, 0, 0})[k].get<float>(),
                        node.value("translation", json{0, 0, 0})[k].get<float>());
      }
      const json& child = compact.doc["nodes"][part["children"].back().get<std::size_t>()];
      ASSERT_EQ(child["mesh"], m);
      const json origin = child.value("translation", json{0, 0, 0});  // left out when zero
      const std::array<float, 3> offset{origin[0], origin[1], origin[2]};
      const float step = child["scale"][0];
      const json& prims = plain.doc["meshes"][m]["primitives"];
      for (std::size_t p = 0; p < prims.size(); ++p) {
        const bool tangents = prims[p]["attributes"].contains("TANGENT");
        const std::array<float, 2> uv_step = uv_transform(compact, compact.doc["meshes"][m]["primitives"][p]).scale;
        std::vector<Triangle> want = triangles(plain, m, p, {0, 0, 0}, 1.0f);
        std::vector<Triangle> have = triangles(compact, m, p, offset, step);
        ASSERT_EQ(have.size(), want.size());
        // The triangles may come in another order, each with its corners in the same cyclic order.
        std::vector<bool> used(have.size(), false);
        for (const Triangle& w : want) {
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
          ASSERT_LE(best_error, 1.0f) << "a triangle of mesh " << m << " primitive " << p << " has no counterpart";
          used[best] = true;
          ++checked;
        }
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
