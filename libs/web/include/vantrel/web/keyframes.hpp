#pragma once
// Everything the viewer needs to animate one model itself: each part's triangles in the part's
// own space, each part's rest pose, a keyframe track of one motion cycle and the animation hooks
// that fire along it.

#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/setup_walk.hpp"

namespace vantrel::web {

// One animation hook, flattened.
struct HookDataPlain {
  std::vector<std::uint8_t> data;  // the hook's payload as stored, padding included
  double time = 0.0;               // seconds from the start of the track
  std::uint32_t type = 0;          // hook_type
  std::int32_t direction = 0;
  friend bool operator==(const HookDataPlain&, const HookDataPlain&) = default;
};

// The animation data of one model with P parts and F keyframes. Poses are flat float lists.
struct EntityAnimationKeyframesInner {
  std::uint32_t part_count = 0;             // P (1 for a mesh DID)
  std::vector<std::vector<Tri>> part_tris;  // P lists, each in its part's own space
  std::vector<float> rest_origins;          // 3 x P: x, y, z per part
  std::vector<float> rest_orientations;     // 4 x P: w, x, y, z per part
  // 7 x P x F, frame-major: frame f, part p at ((f * P) + p) * 7 holds origin x, y, z and
  // orientation w, x, y, z; a part the frame does not place is 0, 0, 0, 1, 0, 0, 0.
  std::vector<float> part_frames;
  std::uint32_t num_frames = 0;   // F; 0 when no cycle was resolved
  float framerate = 0.0f;         // of the cycle's range as stored; 0 without a cycle
  std::uint32_t resolved_stance = 0;
  std::vector<HookDataPlain> hooks;  // every keyframe's hooks, by ascending time (stable)
  friend bool operator==(const EntityAnimationKeyframesInner&,
                         const EntityAnimationKeyframesInner&) = default;
};

using EntityAnimationResult = std::expected<EntityAnimationKeyframesInner, std::string>;

// Builds the animation data of model_did.
//
// A setup DID (top byte 0x02): its parts are triangulated with the substitutions and swaps and
// posed at rest as triangulate_setup_model_per_part_with_rest_pose does (the motion table
// override does not change the rest poses); then the setup is fetched again and the keyframes
// are the frames of the cycle (stance, command) of its motion table (or the override), stance 0
// meaning the table's default stance. Without such a cycle the result has no frames, no hooks,
// framerate 0 and resolved_stance = stance as given. Hook times are f * (1.0 / framerate) in
// double precision, 0 for every hook when framerate is not above 0.
//
// A mesh DID (top byte 0x01): one part at identity with the mesh's own triangles (substitutions
// and swaps do not apply), no frames, resolved_stance 0.
//
// Errors, the only failures:
//   "build_entity_animation_data_inner: triangulate setup 0x{:08X}"   model absent or undecodable
//   "build_entity_animation_data_inner: setup load: {}"               second fetch: source error
//   "build_entity_animation_data_inner: setup parse: {}"              second fetch: decode error
//   "build_entity_animation_data_inner: triangulate raw GfxObj 0x{:08X}"  mesh absent or
//       undecodable, or a DID of any other class (then nothing is fetched)
//   "build_entity_animation_data_inner: keyframe track of {} parts x {} frames is too large"
//       the track would hold more than max_keyframe_floats floats (a model too large to
//       triangulate, past max_walk_triangles, fails as "triangulate setup")
// Everything else (a bad part, motion table or animation) degrades to less data, not an error.
// The largest keyframe track built: 7 floats per part per frame, 256 MiB in all, far above any
// real model (tens of parts, tens of frames).
inline constexpr std::uint64_t max_keyframe_floats = std::uint64_t{1} << 26;

[[nodiscard]] EntityAnimationResult build_entity_animation_data_inner_v2(
    const dat::ResourceSource& source, std::uint32_t model_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t command, std::uint32_t stance);

// The diagnosed form of build_entity_animation_data_inner_v2: the same fetches and result, and in
// place of each error text above its cause: "model 0x...: " or "mesh 0x...: " and the source's or
// the reader's text, "model 0x...: more than 1048576 triangles", "model 0x...: a keyframe track of
// P parts x F frames is too large", or "0x... is not a model (0x02) or mesh (0x01) DID" (Missing,
// as is a model or mesh the source does not hold). warnings, when given, collects the setup walk's
// warnings (walk_setup_parts_diagnosed), "command 0x...: <why no cycle plays>; model 0x... stays
// at rest" for a command other than 0 without a playable cycle, and a line for substitutions or
// swaps given with a mesh DID (they do not apply).
//
// track_check, when given, is asked about the track's size (parts x frames x 7 floats) once both
// are known and before the track is built; a diagnosis it returns is the build's failure (a caller
// refuses an answer sure to be too large before it is made).
using TrackCheck = std::function<std::optional<Diagnosis>(std::uint64_t track_floats)>;
[[nodiscard]] std::expected<EntityAnimationKeyframesInner, Diagnosis> build_entity_animation_data_diagnosed(
    const dat::ResourceSource& source, std::uint32_t model_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t command, std::uint32_t stance,
    Warnings* warnings = nullptr, const TrackCheck& track_check = {});

// The keyframe track of the cycle (stance, command) of setup's motion table (the override when
// present and not 0, else its own), for a model of
// part_count parts: part_count, part_frames, num_frames, framerate, resolved_stance and hooks as
// build_entity_animation_data_diagnosed fills them for that cycle, no triangles or rest poses.
// What an exporter of every cycle builds once the parts are known. nullopt when the cycle does not
// resolve (try_resolve_cycle_frames) or its track would hold more than max_keyframe_floats floats.
[[nodiscard]] std::optional<EntityAnimationKeyframesInner> build_cycle_keyframes(
    const dat::ResourceSource& source, const dat::SetupModel& setup, std::uint32_t part_count,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t stance, std::uint32_t command);

// One result per DID, in input order, each exactly what the single build returns for it with no
// substitutions, swaps or override, command 0 and stance 0. A failing DID affects only its own
// entry; the source is asked for no more records than the single builds would ask for.
[[nodiscard]] std::vector<EntityAnimationResult> build_entity_animation_data_batch(
    const dat::ResourceSource& source, std::span<const std::uint32_t> model_dids);

}  // namespace vantrel::web
