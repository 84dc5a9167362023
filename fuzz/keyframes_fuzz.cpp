// The setup walk and the keyframe builder over a fuzzed set of records.
//
// Input: u8 flags, u32 command, u32 stance (little-endian), then up to five records, each a u16
// little-endian length and that many bytes (cut short where the input ends), served under fixed
// DIDs: the setup, two meshes, a motion table and an animation. Flags: bit 0 substitutes part 0
// by the second mesh, bit 1 swaps a surface on part 1, bit 2 passes the motion table as an
// override, bit 3 poses the walk with the animation's first frame.
//
// No crash, no read past the end, and the results hold together (list lengths agree with the
// part and frame counts, hooks in time order, the batch equals the single builds in shape, a cycle
// built alone for the exporter keeps the same rules).
// Output size grows as parts x frames and parts x triangles of a reused mesh: inputs whose
// decoded records would make more than a few million floats or triangles are skipped, since that
// size is the legitimate result, not a fault.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/setup_walk.hpp"

using namespace vantrel;

namespace {

constexpr std::array<std::uint32_t, 5> record_dids{0x02000001, 0x01000001, 0x01000002, 0x09000001,
                                                   0x03000001};
constexpr std::uint64_t max_triangle_bound = std::uint64_t{1} << 20;
constexpr std::uint64_t max_frame_floats = std::uint64_t{1} << 22;
constexpr std::string_view error_prefix = "build_entity_animation_data_inner: ";

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t read_u32(std::span<const std::uint8_t> b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
         std::uint32_t{b[3]} << 24;
}

void check_result(const web::EntityAnimationResult& r, std::size_t want_parts) {
  if (!r) {
    check(r.error().starts_with(error_prefix));
    return;
  }
  const std::size_t parts = r->part_count;
  check(parts == want_parts);
  check(r->part_tris.size() == parts);
  check(r->rest_origins.size() == 3 * parts);
  check(r->rest_orientations.size() == 4 * parts);
  check(r->part_frames.size() == 7 * parts * r->num_frames);
  if (r->num_frames == 0) check(r->hooks.empty() && r->framerate == 0.0f);
  for (std::size_t i = 1; i < r->hooks.size(); ++i) check(r->hooks[i - 1].time <= r->hooks[i].time);
}

bool same_shape(const web::EntityAnimationResult& a, const web::EntityAnimationResult& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  if (a->part_count != b->part_count || a->num_frames != b->num_frames ||
      a->hooks.size() != b->hooks.size() || a->part_frames.size() != b->part_frames.size()) {
    return false;
  }
  for (std::size_t p = 0; p < a->part_tris.size(); ++p) {
    if (a->part_tris[p].size() != b->part_tris[p].size()) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.size() < 9) return 0;
  const std::uint8_t flags = in[0];
  const std::uint32_t command = read_u32(in.subspan(1));
  const std::uint32_t stance = read_u32(in.subspan(5));
  in = in.subspan(9);

  dat::InMemorySource source;
  std::array<dat::Bytes, record_dids.size()> records;
  for (std::size_t i = 0; i < records.size() && in.size() >= 2; ++i) {
    const std::size_t len = std::min<std::size_t>(in[0] | std::size_t{in[1]} << 8, in.size() - 2);
    records[i].assign(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(len));
    in = in.subspan(2 + len);
    source.insert(record_dids[i], records[i]);
  }

  // The size the results would have: skip inputs whose legitimate output is too large to hold.
  dat::ByteCursor setup_cur(records[0]);
  const auto setup = dat::SetupModel::unpack(setup_cur);
  const std::uint64_t parts = setup ? setup->parts.size() : 0;
  // A triangle takes at least one byte of its mesh; a frame at least its 4-byte hook count.
  const std::uint64_t mesh_bytes = records[1].size() + records[2].size();
  const std::uint64_t frames = records[4].size() / 4 + 1;
  if (parts * mesh_bytes > max_triangle_bound || 7 * parts * frames > max_frame_floats) return 0;

  const web::PartSubstitution subs[] = {{0, record_dids[2]}};
  const web::TextureSwap swaps[] = {{1, 0x08000001, 0x08000002}};
  const std::span<const web::PartSubstitution> use_subs =
      (flags & 1) != 0 ? std::span(subs) : std::span<const web::PartSubstitution>();
  const std::span<const web::TextureSwap> use_swaps =
      (flags & 2) != 0 ? std::span(swaps) : std::span<const web::TextureSwap>();
  const std::optional<std::uint32_t> table_override =
      (flags & 4) != 0 ? std::optional(record_dids[3]) : std::nullopt;

  std::optional<dat::AnimationFrame> frame_override;
  if ((flags & 8) != 0) {
    dat::ByteCursor anim_cur(records[4]);
    if (auto anim = dat::Animation::read(anim_cur); anim && !anim->part_frames.empty()) {
      frame_override = std::move(anim->part_frames.front());
    }
  }

  std::vector<web::Tri> tris;
  const bool walked = web::walk_setup_parts(source, record_dids[0], use_subs, use_swaps, table_override,
                                            frame_override ? &*frame_override : nullptr, tris);
  check(walked == setup.has_value());
  const auto per_part =
      web::triangulate_setup_model_per_part_with_rest_pose(source, record_dids[0], use_subs, use_swaps);
  check(per_part.has_value() == setup.has_value());
  if (per_part) check(per_part->buckets.size() == parts && per_part->rest_poses.size() == parts);

  const auto single = web::build_entity_animation_data_inner_v2(source, record_dids[0], use_subs, use_swaps,
                                                                table_override, command, stance);
  check_result(single, parts);
  check(single.has_value() == setup.has_value());

  // One cycle's track alone, as an exporter of every cycle builds it: the same shape rules.
  if (setup) {
    if (const auto cycle = web::build_cycle_keyframes(source, *setup, static_cast<std::uint32_t>(parts),
                                                      table_override, stance, command)) {
      check(cycle->part_count == parts);
      check(cycle->part_frames.size() == 7 * parts * cycle->num_frames);
      check(cycle->part_tris.empty());
      for (std::size_t i = 1; i < cycle->hooks.size(); ++i) check(cycle->hooks[i - 1].time <= cycle->hooks[i].time);
    }
  }

  const std::uint32_t batch_dids[] = {record_dids[0], record_dids[1], 0x05000001, record_dids[2]};
  const auto batch = web::build_entity_animation_data_batch(source, batch_dids);
  check(batch.size() == std::size(batch_dids));
  check(!batch[2].has_value());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto alone = web::build_entity_animation_data_inner_v2(source, batch_dids[i], {}, {},
                                                                 std::nullopt, 0, 0);
    check(same_shape(batch[i], alone));
    check_result(batch[i], i == 0 ? parts : 1);
  }
  return 0;
}
