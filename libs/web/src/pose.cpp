#include "vantrel/web/pose.hpp"

#include <algorithm>

#include "record_fetch.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"

namespace vantrel::web {

namespace {

using dat::DidType;

// The idle cycle key keeps 24 command bits, where motion_data_for_cycle keeps 20.
constexpr std::uint32_t idle_command_mask = 0xFFFFFF;

std::optional<dat::MotionTable> resolve_motion_table(const dat::ResourceSource& source,
                                                     const dat::SetupModel& setup,
                                                     std::optional<std::uint32_t> override_did) {
  const std::uint32_t did = override_did.value_or(0) != 0 ? *override_did
                                                          : setup.default_motion_table.value_or(0);
  if (!dat::is_did_type(did, DidType::MotionTable)) return std::nullopt;
  return detail::fetch_decoded(source, did, dat::MotionTable::read);
}

std::optional<dat::Animation> fetch_animation(const dat::ResourceSource& source, std::uint32_t did) {
  if (!dat::is_did_type(did, DidType::Animation)) return std::nullopt;
  return detail::fetch_decoded(source, did, dat::Animation::read);
}

// The first animation of the table's idle cycle, or 0 when the table names none.
std::uint32_t idle_animation_from_table(const dat::MotionTable& table) {
  const auto command = table.stance_defaults.find(table.default_stance);
  if (command == table.stance_defaults.end()) return 0;
  const auto cycle = table.cycles.find(table.default_stance << 16 | (command->second & idle_command_mask));
  if (cycle == table.cycles.end() || cycle->second.anims.empty()) return 0;
  return cycle->second.anims.front().animation_did;
}

}  // namespace

std::optional<dat::AnimationFrame> try_resolve_idle_anim_frame_with_override(
    const dat::ResourceSource& source, const dat::SetupModel& setup,
    std::optional<std::uint32_t> motion_table_override) {
  std::uint32_t candidate = 0;
  if (const auto table = resolve_motion_table(source, setup, motion_table_override)) {
    candidate = idle_animation_from_table(*table);
  }
  if (candidate == 0) candidate = setup.default_animation.value_or(0);
  // Only frame 0 is kept; the rest of the record is checked, not stored.
  if (!dat::is_did_type(candidate, DidType::Animation)) return std::nullopt;
  auto first = detail::fetch_decoded(source, candidate, dat::Animation::read_first_frame);
  if (!first) return std::nullopt;
  return std::move(*first);
}

std::optional<dat::AnimationFrame> try_resolve_idle_anim_frame(const dat::ResourceSource& source,
                                                               const dat::SetupModel& setup) {
  return try_resolve_idle_anim_frame_with_override(source, setup, std::nullopt);
}

std::optional<CycleFrames> try_resolve_cycle_frames(const dat::ResourceSource& source,
                                                    const dat::SetupModel& setup,
                                                    std::optional<std::uint32_t> motion_table_override,
                                                    std::uint32_t stance, std::uint32_t cmd) {
  const auto table = resolve_motion_table(source, setup, motion_table_override);
  if (!table) return std::nullopt;
  const std::uint32_t stance_used = stance != 0 ? stance : table->default_stance;
  const dat::MotionData* cycle = table->motion_data_for_cycle(stance_used, cmd);
  if (cycle == nullptr || cycle->anims.empty()) return std::nullopt;
  const dat::AnimRange& range = cycle->anims.front();
  auto animation = fetch_animation(source, range.animation_did);
  if (!animation) return std::nullopt;

  // 64-bit arithmetic: end_frame + 1 must not overflow for end_frame = INT32_MAX.
  const auto n = static_cast<std::int64_t>(animation->part_frames.size());
  const std::int64_t start = std::max<std::int64_t>(range.start_frame, 0);
  const std::int64_t end = range.end_frame < 0 ? n : std::min<std::int64_t>(range.end_frame + std::int64_t{1}, n);
  if (n == 0 || end <= start) return std::nullopt;

  auto& frames = animation->part_frames;
  CycleFrames out;
  out.frames.assign(std::make_move_iterator(frames.begin() + start),
                    std::make_move_iterator(frames.begin() + end));
  out.framerate = range.framerate;
  out.stance = stance_used;
  return out;
}

}  // namespace vantrel::web
