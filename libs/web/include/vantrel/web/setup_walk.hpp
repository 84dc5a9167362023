#pragma once
// Walking a multi-part model part by part into render triangles: with part substitutions
// (another mesh in a part's place), texture swaps (another surface on a part) and a pose (an
// explicit frame, the model's idle animation frame, its placement frame, or identity); or one
// triangle list per part in the part's own space, with each part's rest pose beside it.
//
// Records are fetched under "eor/portal" one at a time, in this order: the model, the motion
// table and animation of the idle frame (when the pose needs them), then the meshes in part
// order. Each distinct mesh is fetched and decoded once per walk: a part that names a mesh an
// earlier part drew reuses it (or its failure), and a mesh is dropped after the last part that
// draws it. A source error and a decode error are alike: the record is absent. Only the model
// record can make an operation fail; a part whose DID is not a mesh DID (top byte 0x01, never
// fetched), or whose mesh is absent, contributes nothing. Results are owned by the caller; the
// inputs are only read.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/common/math.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/gfx_tris.hpp"

namespace vantrel::web {

// Draws mesh_did in place of part part_index. The index is 8 bits wide, so parts at index 256
// and above are never substituted; the first substitution naming a part wins.
struct PartSubstitution {
  std::uint8_t part_index = 0;
  std::uint32_t mesh_did = 0;
  friend bool operator==(const PartSubstitution&, const PartSubstitution&) = default;
};

// Replaces surface old_did by new_did on part part_index (8 bits, as above), whichever mesh the
// part draws after substitution. The swaps of one part apply in list order.
struct TextureSwap {
  std::uint8_t part_index = 0;
  std::uint32_t old_did = 0;
  std::uint32_t new_did = 0;
  friend bool operator==(const TextureSwap&, const TextureSwap&) = default;
};

// A part's pose at rest; identity by default.
struct RestPose {
  common::Vector3 origin{};
  common::Quaternion orientation{};  // w, x, y, z; (1, 0, 0, 0) by default
  friend bool operator==(const RestPose&, const RestPose&) = default;
};

// One triangle list ("bucket") and one rest pose per part of the model, in part order.
struct PerPartTris {
  std::vector<std::vector<Tri>> buckets;
  std::vector<RestPose> rest_poses;
  friend bool operator==(const PerPartTris&, const PerPartTris&) = default;
};

// The most triangles one walk produces. A model record of a few kilobytes can name the same large
// mesh for thousands of parts; a walk whose output would pass this bound (about 80 MB of
// triangles, far above any real model) fails like an undecodable model instead of exhausting
// memory.
inline constexpr std::size_t max_walk_triangles = std::size_t{1} << 20;

// Appends to out the triangles of every part of model setup_did, each part posed by the first
// of: entry i of frame_override (when given and long enough), entry i of the idle frame (resolved
// once through the motion table override, only when no frame override is given), entry i of the
// placement frame (id 0, else id 1, else the first entry), identity. Returns true when the model
// record was loaded, whether or not any triangle came out; false when it is absent or does not
// decode, or when the model would produce more than max_walk_triangles, and then out is left as
// it was.
[[nodiscard]] bool walk_setup_parts(const dat::ResourceSource& source, std::uint32_t setup_did,
                                    std::span<const PartSubstitution> substitutions,
                                    std::span<const TextureSwap> texture_swaps,
                                    std::optional<std::uint32_t> motion_table_override,
                                    const dat::AnimationFrame* frame_override,
                                    std::vector<Tri>& out);

// The diagnosed form of walk_setup_parts: the same walk, fetches and output; where that returns
// false, the cause: "model 0x...: " and the source's or the reader's text, or "model 0x...: more
// than 1048576 triangles" (Missing only when the model record is not in the source). warnings,
// when given, collects one line per substitution or swap naming a part the model does not have
// ("substitution 99:0x0100A020: model 0x0200A001 has no part 99 (it has 11: 0-10)") and per
// substituted mesh that cannot be used ("...; part 1 is left out").
[[nodiscard]] std::expected<void, Diagnosis> walk_setup_parts_diagnosed(
    const dat::ResourceSource& source, std::uint32_t setup_did, std::span<const PartSubstitution> substitutions,
    std::span<const TextureSwap> texture_swaps, std::optional<std::uint32_t> motion_table_override,
    const dat::AnimationFrame* frame_override, std::vector<Tri>& out, Warnings* warnings = nullptr);

// The whole model with these substitutions and swaps, in its idle (or placement) pose; nullopt
// when the model record is absent or does not decode.
[[nodiscard]] std::optional<std::vector<Tri>> triangulate_setup_model_with_substitutions(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps);

// The whole model in its default parts, posed by frame (nullptr: as without an override);
// nullopt when the model record is absent or does not decode.
[[nodiscard]] std::optional<std::vector<Tri>> triangulate_setup_model_at_frame(
    const dat::ResourceSource& source, std::uint32_t setup_did, const dat::AnimationFrame* frame);

// Every part's triangles in the part's own space (not moved by any pose), and beside them the
// pose the part has at rest: entry i of the idle frame (no motion table override), else of the
// placement frame, else identity. Both lists have one entry per part of the model; a part that
// contributes nothing has an empty bucket and the identity pose. nullopt when the model record
// is absent or does not decode, or when its parts hold more than max_walk_triangles in all. The model record is fetched once.
[[nodiscard]] std::optional<PerPartTris> triangulate_setup_model_per_part_with_rest_pose(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps);

// The diagnosed form of triangulate_setup_model_per_part_with_rest_pose: its result where that
// has one, else the cause as walk_setup_parts_diagnosed gives it, with the same warnings.
[[nodiscard]] std::expected<PerPartTris, Diagnosis> triangulate_setup_model_per_part_diagnosed(
    const dat::ResourceSource& source, std::uint32_t setup_did,
    std::span<const PartSubstitution> substitutions, std::span<const TextureSwap> texture_swaps,
    Warnings* warnings = nullptr);

}  // namespace vantrel::web
