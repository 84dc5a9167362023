// The operations on models and meshes: their triangles, parts, keyframes, cycles, lights and glTF
// files, and the world's model list and landblocks. Each record is fetched once for the answer;
// nothing is fetched again to explain a failure.
#include <utility>

#include <fmt/format.h>

#include "computations.hpp"
#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/motion_cycles.hpp"
#include "vantrel/web/pose.hpp"

namespace vantrel::app::ops {

namespace {

using Kind = OperationError::Kind;

bool is_mesh(std::uint32_t did) { return dat::is_did_type(did, dat::DidType::GfxObj); }
bool is_setup(std::uint32_t did) { return dat::is_did_type(did, dat::DidType::SetupModel); }

Answer json(std::string document) { return Answer{std::move(document), OutputKind::Json, std::nullopt}; }

// The mesh record, for the documents that hold nothing of it but must not answer for a mesh that
// is not there.
std::expected<void, web::Diagnosis> check_mesh(const dat::ResourceSource& source, std::uint32_t did) {
  const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
  if (!mesh) return std::unexpected(web::record_diagnosis("mesh", did, mesh.error()));
  return {};
}

// The triangles of a mesh at identity with the swaps of part 0, or why the mesh cannot be used
// ("mesh 0x...: ..."). Substitutions, and swaps of other parts, do not apply to a mesh: each is a
// warning.
std::expected<std::vector<web::Tri>, web::Diagnosis> mesh_tris(const OperationContext& ctx, const OperationArgs& a) {
  const auto mesh = dat::fetch_record<dat::GfxObj>(ctx.source, a.did);
  if (!mesh) return std::unexpected(web::record_diagnosis("mesh", a.did, mesh.error()));
  std::vector<web::SwapPair> pairs;
  for (const web::TextureSwap& s : a.swaps) {
    if (s.part_index == 0) {
      pairs.push_back(web::SwapPair{s.old_did, s.new_did});
    } else if (ctx.warnings != nullptr) {
      ctx.warnings->push_back(fmt::format("swap {}:0x{:08X}:0x{:08X}: mesh 0x{:08X} is a single part (0)",
                                          s.part_index, s.old_did, s.new_did, a.did));
    }
  }
  if (ctx.warnings != nullptr) {
    for (const web::PartSubstitution& s : a.subs) {
      ctx.warnings->push_back(fmt::format("substitution {}:0x{:08X}: mesh 0x{:08X} is drawn as it is "
                                          "(substitutions apply to models)", s.part_index, s.mesh_did, a.did));
    }
  }
  std::vector<web::Tri> tris;
  web::append_gfx_tris_with_tex_swaps(tris, *mesh, common::Vector3{}, common::Quaternion{}, pairs);
  return tris;
}

// The command a model answer plays: the one asked for, else the stance's default command in the
// model's motion table (the override's, when given), 0 when there is none. A stance asked for
// that names no default command is a warning (stance 0 is the table's default stance: a model
// without motion rests there unremarked). Fails when the model the default is looked up in
// cannot be had: that is the answer's failure already.
std::expected<std::uint32_t, web::Diagnosis> played_command(const OperationContext& ctx, std::uint32_t did,
                                                            std::optional<std::uint32_t> motion_table,
                                                            std::optional<std::uint32_t> command,
                                                            std::uint32_t stance) {
  if (command || !is_setup(did)) return command.value_or(0);
  const auto setup = dat::fetch_record<dat::SetupModel>(ctx.source, did);
  if (!setup) return std::unexpected(web::record_diagnosis("model", did, setup.error()));
  const std::uint32_t played = web::default_command(ctx.source, *setup, motion_table, stance);
  if (played == 0 && stance != 0 && ctx.warnings != nullptr) {
    const std::uint32_t table = motion_table.value_or(0) != 0 ? *motion_table : setup->default_motion_table.value_or(0);
    ctx.warnings->push_back(
        table == 0 ? fmt::format("stance 0x{:X}: model 0x{:08X} has no motion table; it stays at rest", stance, did)
                   : fmt::format("stance 0x{:X}: motion table 0x{:08X} names no default command for it; model "
                                 "0x{:08X} stays at rest", stance, table, did));
  }
  return played;
}

}  // namespace

std::optional<OperationError> model_check(const OperationArgs& args) {
  if (is_setup(args.did) || is_mesh(args.did)) return std::nullopt;
  return OperationError{Kind::Missing, fmt::format("0x{:08X} is not a model (0x02) or mesh (0x01) DID", args.did)};
}

std::optional<OperationError> tris_check(const OperationArgs& args) {
  if (args.at && !is_setup(args.did)) return OperationError{Kind::BadArgument, "--at poses a model (a DID with top byte 0x02)"};
  return model_check(args);
}

Computed tris(const OperationContext& ctx, const OperationArgs& a) {
  if (is_mesh(a.did)) {
    auto tris = mesh_tris(ctx, a);
    if (!tris) return std::unexpected(tris.error());
    if (auto e = ctx.too_large(tri_list_json_bytes_at_least(tris->size()))) return std::unexpected(*e);
    return json(tris_json(*tris));
  }
  std::optional<dat::AnimationFrame> frame;  // the pose asked for by --at
  if (a.at) {
    auto anim = dat::fetch_record<dat::Animation>(ctx.source, a.at->animation);
    if (!anim) return std::unexpected(web::record_diagnosis("animation", a.at->animation, anim.error()));
    if (a.at->frame >= anim->part_frames.size()) {
      return std::unexpected(OperationError{Kind::Unusable, fmt::format("animation 0x{:08X} has {} frames; there is no frame {}",
                                                                        a.at->animation, anim->part_frames.size(), a.at->frame)});
    }
    frame = std::move(anim->part_frames[a.at->frame]);
  }
  std::vector<web::Tri> out;
  auto walked = web::walk_setup_parts_diagnosed(ctx.source, a.did, a.subs, a.swaps, std::nullopt, frame ? &*frame : nullptr,
                                                out, ctx.warnings);
  if (!walked) return std::unexpected(walked.error());
  if (auto e = ctx.too_large(tri_list_json_bytes_at_least(out.size()))) return std::unexpected(*e);
  return json(tris_json(out));
}

Computed parts(const OperationContext& ctx, const OperationArgs& a) {
  if (is_mesh(a.did)) {
    auto tris = mesh_tris(ctx, a);
    if (!tris) return std::unexpected(tris.error());
    if (auto e = ctx.too_large(tri_list_json_bytes_at_least(tris->size()))) return std::unexpected(*e);
    const PartJson part{common::Vector3{}, common::Quaternion{}, *tris};
    return json(parts_json(std::span(&part, 1)));
  }
  auto result = web::triangulate_setup_model_per_part_diagnosed(ctx.source, a.did, a.subs, a.swaps, ctx.warnings);
  if (!result) return std::unexpected(result.error());
  std::vector<PartJson> parts;
  std::uint64_t tris = 0;
  for (std::size_t i = 0; i < result->buckets.size() && i < result->rest_poses.size(); ++i) {
    parts.push_back(PartJson{result->rest_poses[i].origin, result->rest_poses[i].orientation, result->buckets[i]});
    tris += result->buckets[i].size();
  }
  if (auto e = ctx.too_large(tri_list_json_bytes_at_least(tris))) return std::unexpected(*e);
  return json(parts_json(parts));
}

Computed keyframes(const OperationContext& ctx, const OperationArgs& a) {
  const std::uint32_t stance = a.stance.value_or(0);
  const auto played = played_command(ctx, a.did, a.motion_table, a.command, stance);
  if (!played) return std::unexpected(played.error());
  // Every float of the track is at least "0," in the document: refused before the track is built
  // when that alone passes the limit.
  const web::TrackCheck track_check = [&ctx](std::uint64_t floats) -> std::optional<web::Diagnosis> {
    if (auto refused = ctx.too_large(2 * floats)) return web::Diagnosis{web::Diagnosis::Kind::Unusable, refused->text};
    return std::nullopt;
  };
  auto k = web::build_entity_animation_data_diagnosed(ctx.source, a.did, a.subs, a.swaps, a.motion_table, *played,
                                                      stance, ctx.warnings, track_check);
  if (!k) return std::unexpected(k.error());
  if (auto e = ctx.too_large(keyframes_json_bytes_at_least(*k))) return std::unexpected(*e);
  return json(keyframes_json(*k, *played));
}

Computed keyframes_batch(const OperationContext& ctx, const OperationArgs& a) {
  const auto results = web::build_entity_animation_data_batch(ctx.source, a.dids);
  std::uint64_t at_least = 0;
  for (const auto& r : results) at_least += r ? keyframes_json_bytes_at_least(*r) : 0;
  if (auto e = ctx.too_large(at_least)) return std::unexpected(*e);
  return json(keyframes_batch_json(results));
}

Computed cycles(const OperationContext& ctx, const OperationArgs& a) {
  if (is_mesh(a.did)) {
    if (auto mesh = check_mesh(ctx.source, a.did); !mesh) return std::unexpected(mesh.error());
    return json(cycles_json(a.did, {}));
  }
  const auto setup = dat::fetch_record<dat::SetupModel>(ctx.source, a.did);
  if (!setup) return std::unexpected(web::record_diagnosis("model", a.did, setup.error()));
  return json(cycles_json(a.did, web::list_motion_cycles(ctx.source, *setup)));
}

Computed lights(const OperationContext& ctx, const OperationArgs& a) {
  if (is_mesh(a.did)) {
    if (auto mesh = check_mesh(ctx.source, a.did); !mesh) return std::unexpected(mesh.error());
    return json(lights_json({}));
  }
  auto lights = web::collect_setup_model_lights_diagnosed(ctx.source, a.did);
  if (!lights) return std::unexpected(lights.error());
  return json(lights_json(*lights));
}

Computed export_model(const OperationContext& ctx, const OperationArgs& a) {
  // Command 0 asks for the stance's default, as no command does.
  std::optional<std::uint32_t> asked;
  if (a.command && *a.command != 0) asked.emplace(*a.command);
  const std::uint32_t stance = a.stance.value_or(0);
  const auto played = played_command(ctx, a.did, a.motion_table, asked, stance);
  if (!played) return std::unexpected(played.error());
  auto glb = export_glb(ctx.source, a.did, stance, *played, ctx.world.overrides.get(), ctx.warnings,
                        ctx.limits.max_result_bytes, ExportForm{a.compact, a.linked_textures}, a.motion_table);
  if (!glb) return std::unexpected(glb.error());
  return Answer{std::string(glb->begin(), glb->end()), OutputKind::Glb, *played};
}

Computed models(const OperationContext& ctx, const OperationArgs&) {
  return json(models_json(ctx.world.models, ctx.world.surfaces));
}

Computed landblock(const OperationContext& ctx, const OperationArgs&) {
  LandblockColumns columns;
  for (const dat::LandblockInfo& info : ctx.world.landblocks) columns.append(info);
  return json(landblock_json(columns));
}

}  // namespace vantrel::app::ops
