#include "vantrel/app/gltf_export.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>
#include <tiny_gltf.h>

#include "animation.hpp"
#include "glb_builder.hpp"
#include "tangents.hpp"
#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

namespace {

using namespace gltf;

constexpr std::uint32_t translucent_flag = 0x10;

// Starting points per material category (the viewer's own table); a surface's roughness wins.
struct CategoryLook {
  double roughness;
  double metalness;
  bool blend;         // drawn see-through whatever its alpha
  bool alpha_test;    // cut-out alpha whatever its alpha
  bool double_sided;  // drawn from both sides whatever its geometry
};

CategoryLook category_look(dat::SurfaceCategory c) {
  using C = dat::SurfaceCategory;
  switch (c) {
    case C::Stone: return {0.85, 0.0, false, false, false};
    case C::Wood: return {0.75, 0.0, false, false, false};
    case C::Metal: return {0.35, 0.9, false, false, false};
    case C::Sand: return {0.95, 0.0, false, false, false};
    case C::Lava: return {0.6, 0.0, false, false, false};
    case C::Water: return {0.05, 0.1, true, false, false};
    case C::Foliage: return {0.8, 0.0, false, true, true};
    case C::Cloth: return {0.9, 0.0, false, false, true};
    case C::Dirt: return {0.95, 0.0, false, false, false};
    case C::Snow: return {0.6, 0.0, false, false, false};
    case C::Brick: return {0.85, 0.0, false, false, false};
    case C::Tile: return {0.5, 0.0, false, false, false};
    default: return {0.7, 0.0, false, false, false};
  }
}

enum class AlphaUse { Opaque, Cutout, Blend };

// Cut-out when only a few pixels are partly clear (at most 5 %), blend when more are.
AlphaUse alpha_use(std::span<const std::uint8_t> rgba) {
  std::size_t clear = 0;
  std::size_t partial = 0;
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t a = rgba[i * 4 + 3];
    if (a == 255) continue;
    (a <= 8 ? clear : partial) += 1;
  }
  if (clear == 0 && partial == 0) return AlphaUse::Opaque;
  return static_cast<double>(partial) > static_cast<double>(n) * 0.05 ? AlphaUse::Blend : AlphaUse::Cutout;
}

bool finite_all(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}

// One vertex of the output: position, normal, uv, tangent handedness (1 without tangents).
using Vertex = std::array<float, 9>;

struct VertexHash {
  std::size_t operator()(const Vertex& v) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (float f : v) h = (h ^ std::bit_cast<std::uint32_t>(f)) * 1099511628211ull;
    return h;
  }
};

struct VertexEq {
  bool operator()(const Vertex& a, const Vertex& b) const noexcept {
    return std::memcmp(a.data(), b.data(), sizeof(Vertex)) == 0;  // bitwise: -0 and 0 stay apart
  }
};

// Triangles that come with an explicit back face (the same corners, a normal pointing the other
// way) are one-sided; every other triangle is drawn from both sides, as the viewer draws it.
std::vector<bool> one_sided(std::span<const web::Tri> tris) {
  const auto corner = [](const std::array<float, 3>& p) {
    std::array<long long, 3> k{};
    for (int i = 0; i < 3; ++i) k[i] = std::llround(static_cast<double>(p[i]) * 1e4);
    return k;
  };
  std::map<std::array<std::array<long long, 3>, 3>, std::vector<std::size_t>> by_corners;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    std::array<std::array<long long, 3>, 3> key{corner(tris[i].pos[0]), corner(tris[i].pos[1]),
                                                corner(tris[i].pos[2])};
    std::sort(key.begin(), key.end());
    by_corners[key].push_back(i);
  }
  std::vector<bool> out(tris.size(), false);
  for (const auto& [key, list] : by_corners) {
    for (std::size_t i : list) {
      for (std::size_t j : list) {
        const auto& a = tris[i].normal;
        const auto& b = tris[j].normal;
        if (i != j && a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < -0.5f) out[i] = true;
      }
    }
  }
  return out;
}

// What a surface looks like, fetched once per export.
struct SurfaceLook {
  int base_texture = -1;
  int normal_texture = -1;
  double normal_scale = 1.0;
  double roughness = 0.7;
  double metalness = 0.0;
  AlphaUse alpha = AlphaUse::Opaque;
  bool double_sided = false;
};

SurfaceLook fetch_look(GlbBuilder& b, const dat::ResourceSource& source, std::uint32_t did) {
  SurfaceLook look;
  const web::SurfacePixels s = web::fetch_entity_surface_pixels_impl(source, did, 0, {});
  const CategoryLook c = category_look(s.category);
  look.roughness = c.roughness;
  look.metalness = c.metalness;
  look.double_sided = c.double_sided;
  if (std::isfinite(s.roughness)) look.roughness = std::clamp(double{s.roughness}, 0.0, 1.0);
  if (s.width == 0 || s.height == 0) return look;
  look.base_texture = b.add_texture(s.pixels, s.width, s.height, 4, fmt::format("surface 0x{:08X}", did));
  const std::uint64_t count = std::uint64_t{s.width} * s.height;
  if (s.normal_pixels.size() == count * 3) {
    look.normal_texture =
        b.add_texture(s.normal_pixels, s.width, s.height, 3, fmt::format("surface 0x{:08X} normals", did));
    if (std::isfinite(s.normal_scale)) look.normal_scale = s.normal_scale;
  }
  const AlphaUse a = alpha_use(s.pixels);
  if ((s.surface_type & translucent_flag) != 0 || c.blend || a == AlphaUse::Blend) {
    look.alpha = AlphaUse::Blend;
  } else if (a == AlphaUse::Cutout || c.alpha_test) {
    look.alpha = AlphaUse::Cutout;
  }
  return look;
}

int add_material(GlbBuilder& b, const SurfaceLook& look, std::uint32_t did, bool double_sided) {
  tinygltf::Material m;
  m.name = fmt::format("surface 0x{:08X}{}", did, double_sided ? " double-sided" : "");
  auto& pbr = m.pbrMetallicRoughness;
  if (look.base_texture >= 0) {
    pbr.baseColorTexture.index = look.base_texture;
  } else {
    pbr.baseColorFactor = {0.6, 0.6, 0.6, 1.0};  // a surface that could not be resolved
  }
  pbr.metallicFactor = look.metalness;
  pbr.roughnessFactor = look.roughness;
  if (look.normal_texture >= 0) {
    m.normalTexture.index = look.normal_texture;
    m.normalTexture.scale = look.normal_scale;
  }
  m.alphaMode = look.alpha == AlphaUse::Blend ? "BLEND" : look.alpha == AlphaUse::Cutout ? "MASK" : "OPAQUE";
  m.doubleSided = double_sided || look.double_sided;
  b.model().materials.push_back(std::move(m));
  return static_cast<int>(b.model().materials.size() - 1);
}

// Triangles of one primitive, gathered per (surface, sidedness).
struct Bucket {
  std::uint32_t surface_did = 0;
  bool double_sided = false;
  std::vector<const web::Tri*> tris;
};

// Adds the mesh of one part; -1 when it has no drawable triangle.
int add_part_mesh(GlbBuilder& b, const dat::ResourceSource& source, std::span<const web::Tri> tris,
                  std::size_t part, std::map<std::uint32_t, SurfaceLook>& looks,
                  std::map<std::pair<std::uint32_t, bool>, int>& materials) {
  const std::vector<bool> single = one_sided(tris);
  std::vector<Bucket> buckets;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const web::Tri& t = tris[i];
    const bool ok = finite_all(std::span<const float>(&t.pos[0][0], 9)) &&
                    finite_all(std::span<const float>(&t.uv[0][0], 6)) && finite_all(t.normal);
    if (!ok) continue;
    const bool two = !single[i];
    auto it = std::find_if(buckets.begin(), buckets.end(), [&](const Bucket& k) {
      return k.surface_did == t.surface_did && k.double_sided == two;
    });
    if (it == buckets.end()) it = buckets.insert(buckets.end(), Bucket{t.surface_did, two, {}});
    it->tris.push_back(&t);
  }
  if (buckets.empty()) return -1;

  tinygltf::Mesh mesh;
  mesh.name = fmt::format("part {}", part);
  for (const Bucket& k : buckets) {
    auto look = looks.find(k.surface_did);
    if (look == looks.end()) look = looks.emplace(k.surface_did, fetch_look(b, source, k.surface_did)).first;
    auto material = materials.find({k.surface_did, k.double_sided});
    if (material == materials.end()) {
      material = materials
                     .emplace(std::pair{k.surface_did, k.double_sided},
                              add_material(b, look->second, k.surface_did, k.double_sided))
                     .first;
    }
    // A normal map needs a tangent space; the file carries it rather than leave it to viewers.
    const bool tangents = look->second.normal_texture >= 0;

    std::vector<float> positions, normals, uvs, tangent_sums;
    std::vector<std::uint32_t> indices;
    std::unordered_map<Vertex, std::uint32_t, VertexHash, VertexEq> seen;
    for (const web::Tri* t : k.tris) {
      const std::array<float, 3> n = unit_normal(*t);
      const TriTangent tt = tangents ? tri_tangent(*t, n) : TriTangent{};
      for (int c = 0; c < 3; ++c) {
        // Vertices of opposite handedness stay apart: the sign is part of the key.
        const Vertex v{t->pos[c][0], t->pos[c][1], t->pos[c][2], n[0], n[1], n[2],
                       t->uv[c][0],  t->uv[c][1],  tt.sign};
        auto [it, fresh] = seen.try_emplace(v, static_cast<std::uint32_t>(seen.size()));
        if (fresh) {
          positions.insert(positions.end(), v.begin(), v.begin() + 3);
          normals.insert(normals.end(), v.begin() + 3, v.begin() + 6);
          uvs.insert(uvs.end(), v.begin() + 6, v.begin() + 8);
          if (tangents) tangent_sums.insert(tangent_sums.end(), {0.0f, 0.0f, 0.0f});
        }
        if (tangents) {
          for (int d = 0; d < 3; ++d) tangent_sums[it->second * 3 + d] += tt.t[d];
        }
        indices.push_back(it->second);
      }
    }
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.attributes["POSITION"] =
        b.add_floats(positions, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    p.attributes["NORMAL"] = b.add_floats(normals, 3, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["TEXCOORD_0"] = b.add_floats(uvs, 2, TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    if (tangents) {
      std::vector<float> out;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto t = orthonormal_tangent({tangent_sums[i * 3], tangent_sums[i * 3 + 1], tangent_sums[i * 3 + 2]},
                                           {normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]});
        out.insert(out.end(), t.begin(), t.end());
      }
      // The handedness is the same for every triangle of a vertex (it is part of the key).
      for (const auto& [v, i] : seen) out[i * 4 + 3] = v[8] < 0.0f ? -1.0f : 1.0f;
      p.attributes["TANGENT"] = b.add_floats(out, 4, TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    }
    p.indices = b.add_indices(indices, seen.size());
    p.material = material->second;
    mesh.primitives.push_back(std::move(p));
  }
  b.model().meshes.push_back(std::move(mesh));
  return static_cast<int>(b.model().meshes.size() - 1);
}

}  // namespace

std::uint32_t default_command(const dat::ResourceSource& source, std::uint32_t did, std::uint32_t stance) {
  if (!dat::is_did_type(did, dat::DidType::SetupModel)) return 0;
  auto setup_bytes = dat::fetch_portal(source, did);
  if (!setup_bytes) return 0;
  dat::ByteCursor setup_cur(*setup_bytes);
  const auto setup = dat::SetupModel::unpack(setup_cur);
  if (!setup || !setup->default_motion_table ||
      !dat::is_did_type(*setup->default_motion_table, dat::DidType::MotionTable)) {
    return 0;
  }
  auto table_bytes = dat::fetch_portal(source, *setup->default_motion_table);
  if (!table_bytes) return 0;
  dat::ByteCursor table_cur(*table_bytes);
  const auto table = dat::MotionTable::read(table_cur);
  if (!table) return 0;
  const auto it = table->stance_defaults.find(stance != 0 ? stance : table->default_stance);
  return it == table->stance_defaults.end() ? 0 : it->second;
}

std::expected<std::vector<std::uint8_t>, std::string> export_glb(const dat::ResourceSource& source,
                                                                 std::uint32_t did, std::uint32_t stance,
                                                                 std::uint32_t command) {
  if (command == 0) command = default_command(source, did, stance);
  auto built = web::build_entity_animation_data_inner_v2(source, did, {}, {}, std::nullopt, command, stance);
  if (!built) return std::unexpected(built.error());
  const web::EntityAnimationKeyframesInner& k = *built;

  GlbBuilder b;
  tinygltf::Model& m = b.model();
  // The root turns the game's z-up space into glTF's y-up: -90 degrees about x.
  tinygltf::Node root;
  root.name = fmt::format("0x{:08X}", did);
  root.rotation = {-std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5)};
  m.nodes.push_back(root);

  std::map<std::uint32_t, SurfaceLook> looks;
  std::map<std::pair<std::uint32_t, bool>, int> materials;
  const int first_part = 1;
  for (std::size_t p = 0; p < k.part_tris.size(); ++p) {
    tinygltf::Node node;
    node.name = fmt::format("part {}", p);
    if (k.rest_origins.size() >= (p + 1) * 3) {
      const float* o = &k.rest_origins[p * 3];
      const auto t = finite_or_zero(o[0], o[1], o[2]);
      node.translation = {t[0], t[1], t[2]};
    }
    if (k.rest_orientations.size() >= (p + 1) * 4) {
      const float* q = &k.rest_orientations[p * 4];
      const auto r = gltf_rotation(q[0], q[1], q[2], q[3]);
      node.rotation = {r[0], r[1], r[2], r[3]};
    }
    node.mesh = add_part_mesh(b, source, k.part_tris[p], p, looks, materials);
    m.nodes.push_back(std::move(node));
    m.nodes[0].children.push_back(first_part + static_cast<int>(p));
  }
  if (k.part_tris.size() == k.part_count) add_animation(b, k, first_part);

  tinygltf::Scene scene;
  scene.nodes = {0};
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  if (m.buffers[0].data.empty()) m.buffers.clear();
  return b.write();
}

}  // namespace vantrel::app
