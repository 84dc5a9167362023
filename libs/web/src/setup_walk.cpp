#include "vantrel/web/setup_walk.hpp"

#include <initializer_list>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/web/pose.hpp"

namespace vantrel::web {

namespace {

constexpr common::Vector3 zero_origin{0.0f, 0.0f, 0.0f};
constexpr common::Quaternion identity_orientation{1.0f, 0.0f, 0.0f, 0.0f};

std::expected<dat::SetupModel, dat::DatError> load_model(const dat::ResourceSource& source,
                                                         std::uint32_t did) {
  return dat::fetch_record<dat::SetupModel>(source, did);
}

// Placement 0, else placement 1, else the first placement the map holds; nullptr when none.
const dat::AnimationFrame* placement_frame(const dat::SetupModel& model) {
  if (model.placement_frames.empty()) return nullptr;
  auto it = model.placement_frames.find(0);
  if (it == model.placement_frames.end()) it = model.placement_frames.find(1);
  if (it == model.placement_frames.end()) it = model.placement_frames.begin();
  return &it->second.anim_frame;
}

// Part indices of substitutions and swaps are 8 bits wide: compared with the part index widened,
// so they never name a part at 256 or above.
bool names_part(std::uint8_t part_index, std::size_t i) {
  return static_cast<std::size_t>(part_index) == i;
}

// The substitution that gives part i its mesh, or nullptr when the part draws its own.
const PartSubstitution* substitution_of(std::size_t i, std::span<const PartSubstitution> substitutions) {
  for (const PartSubstitution& s : substitutions) {
    if (names_part(s.part_index, i)) return &s;
  }
  return nullptr;
}

std::string substitution_text(const PartSubstitution& s) {
  return fmt::format("substitution {}:0x{:08X}", s.part_index, s.mesh_did);
}

// One warning per substitution or swap that names a part the model does not have.
void warn_of_unknown_parts(const dat::SetupModel& model, std::uint32_t did,
                           std::span<const PartSubstitution> substitutions,
                           std::span<const TextureSwap> texture_swaps, Warnings* warnings) {
  if (warnings == nullptr) return;
  const std::size_t n = model.parts.size();
  const std::string parts = n == 0 ? "it has none" : fmt::format("it has {}: 0-{}", n, n - 1);
  for (const PartSubstitution& s : substitutions) {
    if (s.part_index >= n) {
      warnings->push_back(fmt::format("{}: model 0x{:08X} has no part {} ({})", substitution_text(s), did,
                                      s.part_index, parts));
    }
  }
  for (const TextureSwap& s : texture_swaps) {
    if (s.part_index >= n) {
      warnings->push_back(fmt::format("swap {}:0x{:08X}:0x{:08X}: model 0x{:08X} has no part {} ({})", s.part_index,
                                      s.old_did, s.new_did, did, s.part_index, parts));
    }
  }
}

Diagnosis too_many_triangles(std::uint32_t did) {
  return Diagnosis{Diagnosis::Kind::Unusable,
                   fmt::format("model 0x{:08X}: more than {} triangles", did, max_walk_triangles)};
}

// The mesh DID part i draws: its substitution's, else its own.
std::uint32_t mesh_of(const dat::SetupModel& model, std::size_t i, std::span<const PartSubstitution> substitutions) {
  const PartSubstitution* sub = substitution_of(i, substitutions);
  return sub != nullptr ? sub->mesh_did : model.parts[i];
}

// The meshes of one walk, each fetched and decoded once: a part naming a mesh that an earlier part
// drew reuses it (or its failure) rather than fetching it again, so a model that names one mesh
// for thousands of parts costs one fetch. A mesh is kept only until the last part that draws it.
class WalkMeshes {
 public:
  WalkMeshes(const dat::SetupModel& model, std::span<const PartSubstitution> substitutions) {
    for (std::size_t i = 0; i < model.parts.size(); ++i) last_use_[mesh_of(model, i, substitutions)] = i;
  }

  // Mesh did as part i draws it; fetched now unless an earlier part fetched it.
  const std::expected<dat::GfxObj, dat::DatError>& get(const dat::ResourceSource& source, std::uint32_t did) {
    auto it = held_.find(did);
    if (it == held_.end()) it = held_.emplace(did, dat::fetch_record<dat::GfxObj>(source, did)).first;
    return it->second;
  }

  // Part i is done with mesh did: dropped when no later part draws it.
  void done(std::uint32_t did, std::size_t i) {
    if (last_use_[did] == i) held_.erase(did);
  }

 private:
  std::unordered_map<std::uint32_t, std::size_t> last_use_;
  std::unordered_map<std::uint32_t, std::expected<dat::GfxObj, dat::DatError>> held_;
};

// Visits every part whose mesh loads, in part order, as visit(i, mesh, pose, swap pairs), until
// a visit returns false. The pose is entry i of the first pose source that has one, else
// identity. Meshes are fetched in part order, each the first time a part draws it (WalkMeshes).
// A substituted mesh that cannot be used is a warning, when warnings are collected. Returns false
// when a visit stopped the walk.
template <class Visit>
bool for_each_mesh_part(const dat::ResourceSource& source, const dat::SetupModel& model,
                        std::span<const PartSubstitution> substitutions,
                        std::span<const TextureSwap> texture_swaps,
                        std::initializer_list<const dat::AnimationFrame*> pose_sources,
                        Warnings* warnings, Visit&& visit) {
  std::vector<SwapPair> pairs;
  WalkMeshes meshes(model, substitutions);
  for (std::size_t i = 0; i < model.parts.size(); ++i) {
    const PartSubstitution* sub = substitution_of(i, substitutions);
    const std::uint32_t did = sub != nullptr ? sub->mesh_did : model.parts[i];
    const auto left_out = [&](const std::string& why) {
      if (sub != nullptr && warnings != nullptr) {
        warnings->push_back(fmt::format("{}: {}; part {} is left out", substitution_text(*sub), why, i));
      }
    };
    if (!dat::is_did_type(did, dat::DidType::GfxObj)) {
      left_out(fmt::format("0x{:08X} is not a mesh (0x01) DID", did));
      continue;
    }
    const auto& mesh = meshes.get(source, did);
    if (!mesh) {
      left_out(record_diagnosis("mesh", did, mesh.error()).text);
      meshes.done(did, i);
      continue;
    }

    dat::Frame pose{zero_origin, identity_orientation};
    for (const dat::AnimationFrame* from : pose_sources) {
      if (from != nullptr && from->frames.size() > i) {
        pose = from->frames[i];
        break;
      }
    }
    pairs.clear();
    for (const TextureSwap& s : texture_swaps) {
      if (names_part(s.part_index, i)) pairs.push_back(SwapPair{s.old_did, s.new_did});
    }
    const bool go_on = visit(i, *mesh, pose, std::span<const SwapPair>(pairs));
    meshes.done(did, i);
    if (!go_on) return false;
  }
  return true;
}

}  // namespace

std::expected<void, Diagnosis> walk_setup_parts_diagnosed(const dat::ResourceSource& source, std::uint32_t setup_did,
                                                          std::span<const PartSubstitution> substitutions,
                                                          std::span<const TextureSwap> texture_swaps,
                                                          std::optional<std::uint32_t> motion_table_override,
                                                          const dat::AnimationFrame* frame_override,
                                                          std::vector<Tri>& out, Warnings* warnings) {
  const auto model = load_model(source, setup_did);
  if (!model) return std::unexpected(record_diagnosis("model", setup_did, model.error()));
  warn_of_unknown_parts(*model, setup_did, substitutions, texture_swaps, warnings);
  // With a frame override the idle frame is not resolved at all (no motion table request).
  std::optional<dat::AnimationFrame> idle;
  if (frame_override == nullptr) {
    idle = try_resolve_idle_anim_frame_with_override(source, *model, motion_table_override);
  }
  const dat::AnimationFrame* first = frame_override != nullptr ? frame_override
                                     : idle                    ? &*idle
                                                               : nullptr;
  const std::size_t before = out.size();
  const bool whole = for_each_mesh_part(
      source, *model, substitutions, texture_swaps, {first, placement_frame(*model)}, warnings,
      [&](std::size_t, const dat::GfxObj& mesh, const dat::Frame& pose, std::span<const SwapPair> pairs) {
        append_gfx_tris_with_tex_swaps(out, mesh, pose.origin, pose.orientation, pairs);
        return out.size() - before <= max_walk_triangles;
      });
  if (!whole) {  // too large: leave out as it was
    out.resize(before);
    out.shrink_to_fit();
    return std::unexpected(too_many_triangles(setup_did));
  }
  return {};
}

bool walk_setup_parts(const dat::ResourceSource& source, std::uint32_t setup_did,
                      std::span<const PartSubstitution> substitutions,
                      std::span<const TextureSwap> texture_swaps,
                      std::optional<std::uint32_t> motion_table_override,
                      const dat::AnimationFrame* frame_override, std::vector<Tri>& out) {
  return walk_setup_parts_diagnosed(source, setup_did, substitutions, texture_swaps, motion_table_override,
                                    frame_override, out)
      .has_value();
}

std::optional<std::vector<Tri>> triangulate_setup_model_with_substitutions(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps) {
  std::vector<Tri> out;
  if (!walk_setup_parts(source, setup_did, substitutions, texture_swaps, std::nullopt, nullptr, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<Tri>> triangulate_setup_model_at_frame(const dat::ResourceSource& source,
                                                                 std::uint32_t setup_did,
                                                                 const dat::AnimationFrame* frame) {
  std::vector<Tri> out;
  if (!walk_setup_parts(source, setup_did, {}, {}, std::nullopt, frame, out)) return std::nullopt;
  return out;
}

std::expected<PerPartTris, Diagnosis> triangulate_setup_model_per_part_diagnosed(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    Warnings* warnings) {
  // One fetch serves both the part count and the walk.
  const auto model = load_model(source, setup_did);
  if (!model) return std::unexpected(record_diagnosis("model", setup_did, model.error()));
  warn_of_unknown_parts(*model, setup_did, substitutions, texture_swaps, warnings);
  PerPartTris out;
  out.buckets.resize(model->parts.size());
  out.rest_poses.resize(model->parts.size());
  const auto idle = try_resolve_idle_anim_frame(source, *model);
  std::size_t total = 0;
  const bool whole = for_each_mesh_part(
      source, *model, substitutions, texture_swaps, {idle ? &*idle : nullptr, placement_frame(*model)}, warnings,
      [&](std::size_t i, const dat::GfxObj& mesh, const dat::Frame& pose, std::span<const SwapPair> pairs) {
        out.rest_poses[i] = RestPose{pose.origin, pose.orientation};
        append_gfx_tris_with_tex_swaps(out.buckets[i], mesh, zero_origin, identity_orientation, pairs);
        total += out.buckets[i].size();
        return total <= max_walk_triangles;
      });
  if (!whole) return std::unexpected(too_many_triangles(setup_did));
  return out;
}

std::optional<PerPartTris> triangulate_setup_model_per_part_with_rest_pose(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps) {
  auto parts = triangulate_setup_model_per_part_diagnosed(source, setup_did, substitutions, texture_swaps);
  if (!parts) return std::nullopt;
  return *std::move(parts);
}

}  // namespace vantrel::web
