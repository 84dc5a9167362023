#include "vantrel/web/keyframes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/pose.hpp"

namespace vantrel::web {

namespace {

constexpr std::size_t floats_per_pose = 7;  // origin x, y, z; orientation w, x, y, z

// A mesh DID that cannot be loaded, or a DID of another class.
std::string raw_mesh_error(std::uint32_t did) {
  return fmt::format("build_entity_animation_data_inner: triangulate raw GfxObj 0x{:08X}", did);
}

void append_pose(std::vector<float>& out, const dat::Frame& f) {
  out.insert(out.end(), {f.origin.x, f.origin.y, f.origin.z, f.orientation.w, f.orientation.x,
                         f.orientation.y, f.orientation.z});
}

// The keyframe track and its hooks: every frame places parts 0 .. part_count-1 (identity where
// the frame has no entry, entries past part_count ignored), then contributes its hooks at
// f * period.
void fill_keyframes(EntityAnimationKeyframesInner& out, CycleFrames&& cycle) {
  const std::size_t part_count = out.part_count;
  out.num_frames = static_cast<std::uint32_t>(cycle.frames.size());
  out.framerate = cycle.framerate;
  out.resolved_stance = cycle.stance;

  const double period = cycle.framerate > 0.0f ? 1.0 / static_cast<double>(cycle.framerate) : 0.0;
  // Part and frame counts come from decoded lists, so the product fits in 64 bits; it is the
  // track's final size, reserved once.
  out.part_frames.reserve(floats_per_pose * part_count * cycle.frames.size());
  const dat::Frame identity{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  for (std::size_t f = 0; f < cycle.frames.size(); ++f) {
    dat::AnimationFrame& frame = cycle.frames[f];
    for (std::size_t p = 0; p < part_count; ++p) {
      append_pose(out.part_frames, p < frame.frames.size() ? frame.frames[p] : identity);
    }
    const double time = static_cast<double>(f) * period;
    for (dat::AnimationHook& hook : frame.hooks) {
      out.hooks.push_back(HookDataPlain{std::move(hook.data), time, hook.hook_type, hook.direction});
    }
  }
  // Times never decrease in building order; the stable sort keeps frame, then hook order.
  std::stable_sort(out.hooks.begin(), out.hooks.end(),
                   [](const HookDataPlain& a, const HookDataPlain& b) { return a.time < b.time; });
}

// Where a build reports the cause of its failure and what it passed over; both may be null.
struct Report {
  Diagnosis* why = nullptr;
  Warnings* warnings = nullptr;
  const TrackCheck* track_check = nullptr;

  // The build's own error text, with the cause beside it.
  std::unexpected<std::string> fail(std::string text, Diagnosis cause) const {
    if (why != nullptr) *why = std::move(cause);
    return std::unexpected(std::move(text));
  }
};

Diagnosis unusable(std::uint32_t did, std::string what) {
  return Diagnosis{Diagnosis::Kind::Unusable, fmt::format("model 0x{:08X}: {}", did, what)};
}

EntityAnimationResult build_setup(const dat::ResourceSource& source, std::uint32_t did,
                                  std::span<const PartSubstitution> substitutions,
                                  std::span<const TextureSwap> texture_swaps,
                                  std::optional<std::uint32_t> motion_table_override,
                                  std::uint32_t command, std::uint32_t stance, const Report& report) {
  auto parts = triangulate_setup_model_per_part_diagnosed(source, did, substitutions, texture_swaps, report.warnings);
  if (!parts) {
    return report.fail(fmt::format("build_entity_animation_data_inner: triangulate setup 0x{:08X}", did),
                       std::move(parts).error());
  }

  EntityAnimationKeyframesInner out;
  // The part list's length was read as a 32-bit count.
  out.part_count = static_cast<std::uint32_t>(parts->buckets.size());
  out.part_tris = std::move(parts->buckets);
  out.rest_origins.reserve(3 * parts->rest_poses.size());
  out.rest_orientations.reserve(4 * parts->rest_poses.size());
  for (const RestPose& r : parts->rest_poses) {
    out.rest_origins.insert(out.rest_origins.end(), {r.origin.x, r.origin.y, r.origin.z});
    out.rest_orientations.insert(out.rest_orientations.end(),
                                 {r.orientation.w, r.orientation.x, r.orientation.y, r.orientation.z});
  }

  // The setup is fetched again for the cycle; a failure now is reported with its cause, the
  // source's error apart from the reader's (the two steps of fetch_record, taken one by one).
  const auto bytes = dat::fetch_portal(source, did);
  if (!bytes) {
    return report.fail(fmt::format("build_entity_animation_data_inner: setup load: {}", bytes.error()),
                       record_diagnosis("model", did, bytes.error()));
  }
  const auto setup = dat::decode_record<dat::SetupModel>(*bytes);
  if (!setup) {
    // The model's reader reports a ReadError, which decoding carries as BinRead.
    return report.fail(fmt::format("build_entity_animation_data_inner: setup parse: {}",
                                   setup.error().get_if<dat::DatError::BinRead>()->error),
                       record_diagnosis("model", did, setup.error()));
  }

  auto cycle = resolve_cycle_frames_diagnosed(source, *setup, motion_table_override, stance, command);
  if (!cycle) {
    // Command 0 asks for no cycle; any other command that plays nothing is worth a word.
    if (command != 0 && report.warnings != nullptr) {
      report.warnings->push_back(fmt::format("command 0x{:08X}: {}; model 0x{:08X} stays at rest", command,
                                             cycle.error(), did));
    }
    out.resolved_stance = stance;
    return out;
  }
  // Parts and frames each come from a decoded list, but their product does not: a small model
  // with thousands of parts and an animation of thousands of empty frames would ask for gigabytes
  // of identity poses.
  if (const std::uint64_t floats = std::uint64_t{floats_per_pose} * out.part_count * cycle->frames.size();
      floats > max_keyframe_floats) {
    return report.fail(
        fmt::format("build_entity_animation_data_inner: keyframe track of {} parts x {} frames is too large",
                    out.part_count, cycle->frames.size()),
        unusable(did, fmt::format("a keyframe track of {} parts x {} frames is too large", out.part_count,
                                  cycle->frames.size())));
  }
  if (report.track_check != nullptr && *report.track_check) {
    const std::uint64_t floats = std::uint64_t{floats_per_pose} * out.part_count * cycle->frames.size();
    if (auto refused = (*report.track_check)(floats)) {
      return report.fail(fmt::format("build_entity_animation_data_inner: keyframe track of {} parts x {} frames is "
                                     "refused: {}", out.part_count, cycle->frames.size(), refused->text),
                         std::move(*refused));
    }
  }
  fill_keyframes(out, std::move(*cycle));
  return out;
}

EntityAnimationResult build_mesh(const dat::ResourceSource& source, std::uint32_t did,
                                 std::span<const PartSubstitution> substitutions,
                                 std::span<const TextureSwap> texture_swaps, const Report& report) {
  const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
  if (!mesh) return report.fail(raw_mesh_error(did), record_diagnosis("mesh", did, mesh.error()));
  if (report.warnings != nullptr && (!substitutions.empty() || !texture_swaps.empty())) {
    report.warnings->push_back(
        fmt::format("mesh 0x{:08X} is drawn as it is: substitutions and swaps apply to models", did));
  }
  EntityAnimationKeyframesInner out;
  out.part_count = 1;
  out.part_tris.resize(1);
  append_gfx_tris_with_tex_swaps(out.part_tris[0], *mesh, {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {});
  out.rest_origins = {0.0f, 0.0f, 0.0f};
  out.rest_orientations = {1.0f, 0.0f, 0.0f, 0.0f};
  return out;
}

EntityAnimationResult build(const dat::ResourceSource& source, std::uint32_t model_did,
                            std::span<const PartSubstitution> substitutions,
                            std::span<const TextureSwap> texture_swaps,
                            std::optional<std::uint32_t> motion_table_override, std::uint32_t command,
                            std::uint32_t stance, const Report& report) {
  if (dat::is_did_type(model_did, dat::DidType::SetupModel)) {
    return build_setup(source, model_did, substitutions, texture_swaps, motion_table_override, command,
                       stance, report);
  }
  if (dat::is_did_type(model_did, dat::DidType::GfxObj)) {
    return build_mesh(source, model_did, substitutions, texture_swaps, report);
  }
  return report.fail(raw_mesh_error(model_did),
                     Diagnosis{Diagnosis::Kind::Missing,
                               fmt::format("0x{:08X} is not a model (0x02) or mesh (0x01) DID", model_did)});
}

}  // namespace

EntityAnimationResult build_entity_animation_data_inner_v2(
    const dat::ResourceSource& source, std::uint32_t model_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t command, std::uint32_t stance) {
  return build(source, model_did, substitutions, texture_swaps, motion_table_override, command, stance, Report{});
}

std::expected<EntityAnimationKeyframesInner, Diagnosis> build_entity_animation_data_diagnosed(
    const dat::ResourceSource& source, std::uint32_t model_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t command, std::uint32_t stance,
    Warnings* warnings, const TrackCheck& track_check) {
  Diagnosis why;
  auto built = build(source, model_did, substitutions, texture_swaps, motion_table_override, command, stance,
                     Report{&why, warnings, &track_check});
  if (!built) return std::unexpected(std::move(why));
  return *std::move(built);
}

std::optional<EntityAnimationKeyframesInner> build_cycle_keyframes(const dat::ResourceSource& source,
                                                                  const dat::SetupModel& setup,
                                                                  std::uint32_t part_count,
                                                                  std::optional<std::uint32_t> motion_table_override,
                                                                  std::uint32_t stance, std::uint32_t command) {
  auto cycle = try_resolve_cycle_frames(source, setup, motion_table_override, stance, command);
  if (!cycle) return std::nullopt;
  if (std::uint64_t{floats_per_pose} * part_count * cycle->frames.size() > max_keyframe_floats) return std::nullopt;
  EntityAnimationKeyframesInner out;
  out.part_count = part_count;
  fill_keyframes(out, std::move(*cycle));
  return out;
}

std::vector<EntityAnimationResult> build_entity_animation_data_batch(
    const dat::ResourceSource& source, std::span<const std::uint32_t> model_dids) {
  // Each DID is built on its own: no decoded record outlives its build, so the batch holds no
  // more than one build does and asks the source for exactly what the single builds ask for.
  std::vector<EntityAnimationResult> out;
  out.reserve(model_dids.size());
  for (const std::uint32_t did : model_dids) {
    out.push_back(build_entity_animation_data_inner_v2(source, did, {}, {}, std::nullopt, 0, 0));
  }
  return out;
}

}  // namespace vantrel::web
