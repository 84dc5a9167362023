/*
 * Finds what a setup model plays: its motion table, its idle pose, a stance's default command and
 * the frames of a stance and command cycle. The load_ helpers return a reason string, and the
 * resolve_, fetch_ and try_ wrappers drop it to an optional. The motion table is the override when
 * it is present and non-zero, else the model's own. A cycle goes from stance and command through
 * the table's motion data to the first animation range, whose frames are moved out of a fetched
 * copy of the animation.
 */
#include "vantrel/web/pose.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/web/diagnosis.hpp"

namespace vantrel::web {

namespace {

using dat::DidType;

// The idle cycle key keeps 24 command bits, where motion_data_for_cycle keeps 20.
constexpr std::uint32_t idle_command_mask = 0xFFFFFF;

// The motion table used (the override when present and not 0, else the model's own), or why
// there is none.
std::expected<dat::MotionTable, std::string> load_motion_table(const dat::ResourceSource& source,
                                                               const dat::SetupModel& setup,
                                                               std::optional<std::uint32_t> override_did) {
  // An override of 0 counts as no override, the same as nullopt.
  const bool overridden = override_did.value_or(0) != 0;
  const std::uint32_t did = overridden ? *override_did : setup.default_motion_table.value_or(0);
  if (!dat::is_did_type(did, DidType::MotionTable)) {
    // Only the model's own DID of 0 gets the "no motion table" text; a wrong-typed override or
    // model DID gets the type message.
    if (!overridden && did == 0) return std::unexpected(std::string("the model has no motion table"));
    return std::unexpected(fmt::format("0x{:08X} is not a motion table (0x09) DID", did));
  }
  auto table = dat::fetch_record<dat::MotionTable>(source, did);
  // Only the diagnosis text is kept; its Missing or Unusable kind is dropped here.
  if (!table) return std::unexpected(record_diagnosis("motion table", did, table.error()).text);
  return *std::move(table);
}

std::optional<dat::MotionTable> resolve_motion_table(const dat::ResourceSource& source,
                                                     const dat::SetupModel& setup,
                                                     std::optional<std::uint32_t> override_did) {
  auto table = load_motion_table(source, setup, override_did);
  if (!table) return std::nullopt;
  return *std::move(table);
}

// The type check comes first, so a DID of another class never reaches the source.
std::expected<dat::Animation, std::string> load_animation(const dat::ResourceSource& source, std::uint32_t did) {
  if (!dat::is_did_type(did, DidType::Animation)) {
    return std::unexpected(fmt::format("0x{:08X} is not an animation (0x03) DID", did));
  }
  auto animation = dat::fetch_record<dat::Animation>(source, did);
  if (!animation) return std::unexpected(record_diagnosis("animation", did, animation.error()).text);
  return *std::move(animation);
}

std::optional<dat::Animation> fetch_animation(const dat::ResourceSource& source, std::uint32_t did) {
  auto animation = load_animation(source, did);
  if (!animation) return std::nullopt;
  return *std::move(animation);
}

// The first animation of the table's idle cycle, or 0 when the table names none.
std::uint32_t idle_animation_from_table(const dat::MotionTable& table) {
  // The idle cycle is the default stance's default command. Its key puts the stance in the upper
  // 16 bits and ORs in the command's low 24 bits: stance 0x3D with command 0x41000003 gives
  // 0x3D0000 | 0x000003 = 0x3D0003.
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
  // When the table is unusable or names no idle animation, the model's own default animation is
  // tried.
  if (candidate == 0) candidate = setup.default_animation.value_or(0);
  auto animation = fetch_animation(source, candidate);
  // The idle pose is only the animation's first frame; an animation without frames gives nothing.
  if (!animation || animation->part_frames.empty()) return std::nullopt;
  return std::move(animation->part_frames.front());
}

std::optional<dat::AnimationFrame> try_resolve_idle_anim_frame(const dat::ResourceSource& source,
                                                               const dat::SetupModel& setup) {
  return try_resolve_idle_anim_frame_with_override(source, setup, std::nullopt);
}

std::uint32_t default_command(const dat::ResourceSource& source, const dat::SetupModel& setup,
                              std::optional<std::uint32_t> motion_table_override, std::uint32_t stance) {
  const auto table = resolve_motion_table(source, setup, motion_table_override);
  if (!table) return 0;
  // Stance 0 asks for the table's default stance; a missing table or a stance without a default
  // gives 0.
  const auto it = table->stance_defaults.find(stance != 0 ? stance : table->default_stance);
  return it == table->stance_defaults.end() ? 0 : it->second;
}

std::uint32_t default_command(const dat::ResourceSource& source, std::uint32_t setup_did,
                              std::uint32_t stance) {
  // A wrong DID type or a failed fetch also gives 0, the same as a stance without a default.
  if (!dat::is_did_type(setup_did, DidType::SetupModel)) return 0;
  const auto setup = dat::fetch_record<dat::SetupModel>(source, setup_did);
  if (!setup) return 0;
  return default_command(source, *setup, std::nullopt, stance);
}

std::expected<CycleFrames, std::string> resolve_cycle_frames_diagnosed(
    const dat::ResourceSource& source, const dat::SetupModel& setup,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t stance, std::uint32_t cmd) {
  auto table = load_motion_table(source, setup, motion_table_override);
  if (!table) return std::unexpected(std::move(table).error());
  // Chosen the same way as in load_motion_table; used only to name the table in the error text.
  const std::uint32_t table_did = motion_table_override.value_or(0) != 0 ? *motion_table_override
                                                                         : setup.default_motion_table.value_or(0);
  const std::uint32_t stance_used = stance != 0 ? stance : table->default_stance;
  const dat::MotionData* cycle = table->motion_data_for_cycle(stance_used, cmd);
  if (cycle == nullptr || cycle->anims.empty()) {
    return std::unexpected(fmt::format("motion table 0x{:08X} has no {} for command 0x{:08X} in stance 0x{:X}",
                                       table_did, cycle == nullptr ? "cycle" : "animation", cmd, stance_used));
  }
  // Only the cycle's first animation range is played; any later ranges are ignored.
  const dat::AnimRange& range = cycle->anims.front();
  auto animation = load_animation(source, range.animation_did);
  if (!animation) return std::unexpected(std::move(animation).error());

  // 64-bit arithmetic: end_frame + 1 must not overflow for end_frame = INT32_MAX.
  const auto n = static_cast<std::int64_t>(animation->part_frames.size());
  // Example with n = 10: start 2 and end_frame 4 give end 5, so frames 2, 3 and 4; end_frame -1
  // gives end 10; start -5 is raised to 0; end_frame 20 is clamped to 10.
  const std::int64_t start = std::max<std::int64_t>(range.start_frame, 0);
  const std::int64_t end = range.end_frame < 0 ? n : std::min<std::int64_t>(range.end_frame + std::int64_t{1}, n);
  // Start 12 in a 10-frame animation, or end_frame below start_frame, selects nothing and is an
  // error instead of an empty cycle.
  if (n == 0 || end <= start) {
    return std::unexpected(fmt::format("animation 0x{:08X}: frames {} to {} of its {} select none",
                                       range.animation_did, range.start_frame, range.end_frame, n));
  }

  auto& frames = animation->part_frames;
  CycleFrames out;
  // The frames are moved out of this call's own copy of the animation, which is discarded on
  // return.
  out.frames.assign(std::make_move_iterator(frames.begin() + start),
                    std::make_move_iterator(frames.begin() + end));
  out.framerate = range.framerate;
  // The stance actually used is reported, so a caller that passed 0 learns the table's default.
  out.stance = stance_used;
  return out;
}

std::optional<CycleFrames> try_resolve_cycle_frames(const dat::ResourceSource& source,
                                                    const dat::SetupModel& setup,
                                                    std::optional<std::uint32_t> motion_table_override,
                                                    std::uint32_t stance, std::uint32_t cmd) {
  // Drops the reason text; callers that need it use the diagnosed form.
  auto cycle = resolve_cycle_frames_diagnosed(source, setup, motion_table_override, stance, cmd);
  if (!cycle) return std::nullopt;
  return *std::move(cycle);
}

}  // namespace vantrel::web
