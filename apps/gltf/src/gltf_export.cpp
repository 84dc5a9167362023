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
#include "meshopt_compress.hpp"
#include "tangents.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/texture_ktx2.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/motion_cycles.hpp"
#include "vantrel/web/pose.hpp"
#include "vantrel/web/render_rules.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

namespace {

using namespace gltf;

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

// A float of the render rules as glTF's double, by its shortest text: 0.85f becomes 0.85, not
// 0.8500000238418579.
double as_double(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }

// What a surface looks like, fetched once per export: its textures and the material decided by
// the render rules.
struct SurfaceLook {
  int base_texture = -1;
  int normal_texture = -1;
  double normal_scale = 1.0;
  web::MaterialLook material;
  std::string category;  // the surface's category label; empty when it could not be resolved
  std::string error;     // why it could not be resolved
};

// The textures of a surface: in the file, or linked to the server's answers for it.
SurfaceLook fetch_look(GlbBuilder& b, const dat::ResourceSource& source, std::uint32_t did,
                       const web::OverrideTable* overrides, bool linked) {
  SurfaceLook look;
  const web::SurfacePixels s = overrides != nullptr ? web::fetch_entity_surface_pixels_impl(source, did, 0, {}, *overrides)
                                                    : web::fetch_entity_surface_pixels_impl(source, did, 0, {});
  look.material = web::material_look(s);
  if (s.width == 0 || s.height == 0) {
    // Drawn plain grey; the file says why, for a viewer to show.
    const auto why = web::fetch_entity_surface_pixels_diagnosed(source, did, 0, {}, overrides);
    look.error = why ? fmt::format("surface 0x{:08X} has no pixels", did) : why.error().text;
    return look;
  }
  look.category = std::string(dat::category_label(s.category));
  const std::uint64_t count = std::uint64_t{s.width} * s.height;
  const bool has_normals = s.normal_pixels.size() == count * 3;
  if (linked) {
    // The server serves a surface's blocks as KTX 2.0 exactly when it is stored as DXT1 or DXT5.
    const auto texture = fetch_surface_texture(source, did);
    const bool blocks = texture && block_texture_of(*texture).has_value();
    look.base_texture = b.add_linked_texture(
        {surface_texture_url(did, "pixels.png"), surface_texture_url(did, "pixels.webp"),
         blocks ? surface_texture_url(did, "texture.ktx2") : std::string()},
        s.width, s.height, fmt::format("surface 0x{:08X}", did));
    if (has_normals) {
      look.normal_texture = b.add_linked_texture(
          {surface_texture_url(did, "normal.png"), surface_texture_url(did, "normal_lossy.webp"), std::string()},
          s.width, s.height, fmt::format("surface 0x{:08X} normals", did));
    }
  } else {
    look.base_texture = b.add_texture(s.pixels, s.width, s.height, 4, fmt::format("surface 0x{:08X}", did));
    if (has_normals) {
      look.normal_texture =
          b.add_texture(s.normal_pixels, s.width, s.height, 3, fmt::format("surface 0x{:08X} normals", did));
    }
  }
  if (has_normals && std::isfinite(s.normal_scale)) look.normal_scale = s.normal_scale;
  return look;
}

int add_material(GlbBuilder& b, const SurfaceLook& look, std::uint32_t did, bool double_sided) {
  const web::MaterialLook& rules = look.material;
  tinygltf::Material m;
  m.name = fmt::format("surface 0x{:08X}{}", did, double_sided ? " double-sided" : "");
  auto& pbr = m.pbrMetallicRoughness;
  if (look.base_texture >= 0) {
    pbr.baseColorTexture.index = look.base_texture;
    if (rules.opacity < 1.0f) pbr.baseColorFactor = {1.0, 1.0, 1.0, as_double(rules.opacity)};
    if (rules.emissive > 0.0f) {
      // The colour map glows: the emissive texture is the base texture at the rule's strength.
      m.emissiveTexture.index = look.base_texture;
      const double e = as_double(rules.emissive);
      m.emissiveFactor = {e, e, e};
    }
  } else {
    pbr.baseColorFactor = {0.6, 0.6, 0.6, 1.0};  // a surface that could not be resolved
  }
  pbr.metallicFactor = as_double(rules.metalness);
  pbr.roughnessFactor = as_double(rules.roughness);
  if (look.normal_texture >= 0) {
    m.normalTexture.index = look.normal_texture;
    m.normalTexture.scale = look.normal_scale;
  }
  m.alphaMode = std::string(web::alpha_mode_label(rules.alpha_mode));
  if (rules.alpha_mode == web::AlphaMode::Mask) m.alphaCutoff = as_double(rules.alpha_cutoff);
  m.doubleSided = double_sided || rules.double_sided;
  if (!look.category.empty()) {
    m.extras = tinygltf::Value(tinygltf::Value::Object{{"category", tinygltf::Value(look.category)}});
  } else if (!look.error.empty()) {
    m.extras = tinygltf::Value(tinygltf::Value::Object{{"error", tinygltf::Value(look.error)}});
  }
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
                  std::map<std::pair<std::uint32_t, bool>, int>& materials, const web::OverrideTable* overrides,
                  bool linked) {
  const std::vector<std::uint8_t> one_sided = web::one_sided_triangles(tris);
  std::vector<Bucket> buckets;
  for (std::size_t i = 0; i < tris.size(); ++i) {
    const web::Tri& t = tris[i];
    const bool ok = finite_all(std::span<const float>(&t.pos[0][0], 9)) &&
                    finite_all(std::span<const float>(&t.uv[0][0], 6)) && finite_all(t.normal);
    if (!ok) continue;
    const bool two = one_sided[i] == 0;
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
    if (look == looks.end()) look = looks.emplace(k.surface_did, fetch_look(b, source, k.surface_did, overrides, linked)).first;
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

// A cycle of the model's motion table: what it is called in the file and what its animation's
// extras carry.
struct CycleName {
  std::uint32_t stance = 0;
  std::uint32_t command = 0;
  bool is_default = false;
  std::uint32_t frames = 0;  // as listed: the frames its track is built with
};

std::string animation_name(const CycleName& c) {
  return fmt::format("stance 0x{:08X} command 0x{:08X}", c.stance, c.command);
}

// The animation's extras: which cycle it is and the hooks that fire along it, each with its time
// in seconds, type, direction and payload (base64), as the keyframes document lists them (left
// out when there are none).
tinygltf::Value cycle_extras(const CycleName& c, const web::EntityAnimationKeyframesInner& k) {
  tinygltf::Value::Array hooks;
  for (const web::HookDataPlain& h : k.hooks) {
    hooks.emplace_back(tinygltf::Value::Object{{"time", tinygltf::Value(std::isfinite(h.time) ? h.time : 0.0)},
                                               {"type", tinygltf::Value(static_cast<double>(h.type))},
                                               {"direction", tinygltf::Value(static_cast<int>(h.direction))},
                                               {"data", tinygltf::Value(base64_encode(h.data))}});
  }
  tinygltf::Value::Object extras{{"stance", tinygltf::Value(static_cast<double>(c.stance))},
                                 {"command", tinygltf::Value(static_cast<double>(c.command))},
                                 {"default", tinygltf::Value(c.is_default)}};
  // The writer turns an empty list into null: a cycle without hooks has none listed.
  if (!hooks.empty()) extras.emplace("hooks", tinygltf::Value(std::move(hooks)));
  return tinygltf::Value(std::move(extras));
}

// Whether the listed cycle is the one keyframe building played for (stance, command): the list
// names a stance's default command in full and any other by the low 16 bits its cycle key keeps.
bool same_cycle(const CycleName& listed, std::uint32_t stance, std::uint32_t command) {
  return listed.stance == stance && (listed.command & 0xFFFFu) == (command & 0xFFFFu);
}

// A model light as a KHR_lights_punctual point light: colour and intensity as stored (values that
// are not finite or out of range made valid), its falloff as the range where it is positive.
tinygltf::Light point_light(const web::LightPlain& l) {
  const auto unit = [](float v) { return std::isfinite(v) ? std::clamp(as_double(v), 0.0, 1.0) : 1.0; };
  tinygltf::Light out;
  out.name = fmt::format("light {}", l.index);
  out.type = "point";
  out.color = {unit(l.r), unit(l.g), unit(l.b)};
  out.intensity = std::isfinite(l.intensity) && l.intensity > 0.0f ? as_double(l.intensity) : 0.0;
  if (std::isfinite(l.falloff) && l.falloff > 0.0f) out.range = as_double(l.falloff);
  return out;
}

// Every cycle of the model's motion table as a named animation: first the one keyframe building
// played for the export's command (k), then the others in the table's order (stances ascending,
// then commands). A cycle that does not resolve is left out. The bytes of each are checked against
// max_bytes before its track is built.
std::optional<web::Diagnosis> add_cycles(GlbBuilder& b, const dat::ResourceSource& source, std::uint32_t did,
                                         const web::EntityAnimationKeyframesInner& k, int first_part,
                                         std::uint32_t command, std::optional<std::uint32_t> motion_table,
                                         std::uint64_t max_bytes) {
  std::vector<CycleName> listed;
  std::optional<dat::SetupModel> setup;
  if ((did >> 24) == 0x02) {
    if (auto s = dat::fetch_record<dat::SetupModel>(source, did)) {
      setup = *std::move(s);
      for (const web::StanceCycles& st : web::list_motion_cycles(source, *setup, motion_table).stances) {
        for (const web::CommandCycle& c : st.commands) {
          if (c.frames > 0) listed.push_back({st.stance, c.command, c.is_default, c.frames});
        }
      }
    }
  }
  const auto size = [&b] { return std::uint64_t{b.model().buffers[0].data.size()}; };
  const bool played = k.num_frames > 0;
  if (played) {
    if (auto e = result_too_large(did, size() + animation_bytes(k), max_bytes)) return e;
    const auto it = std::find_if(listed.begin(), listed.end(),
                                 [&](const CycleName& c) { return same_cycle(c, k.resolved_stance, command); });
    const CycleName name = it != listed.end() ? *it : CycleName{k.resolved_stance, command, false, k.num_frames};
    add_animation(b, k, first_part, animation_name(name), cycle_extras(name, k));
  }
  if (!setup) return std::nullopt;
  for (const CycleName& c : listed) {
    if (played && same_cycle(c, k.resolved_stance, command)) continue;
    if (auto e = result_too_large(did, size() + animation_bytes(k.part_count, c.frames), max_bytes)) return e;
    const auto track = web::build_cycle_keyframes(source, *setup, k.part_count, motion_table, c.stance, c.command);
    if (track) add_animation(b, *track, first_part, animation_name(c), cycle_extras(c, *track));
  }
  return std::nullopt;
}

}  // namespace

std::string surface_texture_url(std::uint32_t did, std::string_view output) {
  return fmt::format("../surface/0x{:08X}/{}", did, output);
}

std::expected<std::vector<std::uint8_t>, web::Diagnosis> export_glb(const dat::ResourceSource& source,
                                                                    std::uint32_t did, std::uint32_t stance,
                                                                    std::uint32_t command,
                                                                    const web::OverrideTable* overrides,
                                                                    web::Warnings* warnings, std::uint64_t max_bytes,
                                                                    ExportForm form,
                                                                    std::optional<std::uint32_t> motion_table) {
  // The animation stores every float of the track in 4 bytes: refused before the track is built
  // when that alone passes the limit.
  const web::TrackCheck track_check = [&](std::uint64_t floats) { return result_too_large(did, 4 * floats, max_bytes); };
  auto built = web::build_entity_animation_data_diagnosed(source, did, {}, {}, motion_table, command, stance, warnings,
                                                          track_check);
  if (!built) return std::unexpected(built.error());
  const web::EntityAnimationKeyframesInner& k = *built;
  // Every triangle holds three indices of at least 2 bytes each.
  std::uint64_t tris = 0;
  for (const auto& bucket : k.part_tris) tris += bucket.size();
  if (auto e = result_too_large(did, tris * 6, max_bytes)) return std::unexpected(*e);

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
    node.mesh = add_part_mesh(b, source, k.part_tris[p], p, looks, materials, overrides, form.linked_textures);
    if (auto e = result_too_large(did, m.buffers[0].data.size(), max_bytes)) return std::unexpected(*e);
    m.nodes.push_back(std::move(node));
    m.nodes[0].children.push_back(first_part + static_cast<int>(p));
  }
  // A model's lights hang under the root, placed in the model's space like its parts.
  if ((did >> 24) == 0x02) {
    for (const web::LightPlain& l : web::collect_setup_model_lights(source, did)) {
      m.lights.push_back(point_light(l));
      tinygltf::Node node;
      node.name = m.lights.back().name;
      const auto t = finite_or_zero(l.x, l.y, l.z);
      node.translation = {t[0], t[1], t[2]};
      node.extensions["KHR_lights_punctual"] = tinygltf::Value(
          tinygltf::Value::Object{{"light", tinygltf::Value(static_cast<int>(m.lights.size() - 1))}});
      m.nodes[0].children.push_back(static_cast<int>(m.nodes.size()));
      m.nodes.push_back(std::move(node));
    }
  }
  if (k.part_tris.size() == k.part_count) {
    if (auto e = add_cycles(b, source, did, k, first_part, command, motion_table, max_bytes)) return std::unexpected(*e);
  }

  tinygltf::Scene scene;
  scene.nodes = {0};
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  if (m.buffers[0].data.empty()) m.buffers.clear();
  auto glb = b.write();
  if (!glb) return std::unexpected(web::Diagnosis{web::Diagnosis::Kind::Unusable, std::move(glb).error()});
  if (auto e = result_too_large(did, glb->size(), max_bytes)) return std::unexpected(*e);
  if (form.compact) {
    auto compact = compact_glb(*glb, b.texture_sizes());
    if (!compact) return std::unexpected(web::Diagnosis{web::Diagnosis::Kind::Unusable, std::move(compact).error()});
    if (auto e = result_too_large(did, compact->size(), max_bytes)) return std::unexpected(*e);
    return *std::move(compact);
  }
  return *std::move(glb);
}

}  // namespace vantrel::app
