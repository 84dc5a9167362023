#pragma once
// Pose resolution: the idle frame of a multi-part model and the frames of one motion cycle, from
// the model's motion table and default animation, fetched through the caller's source.
//
// The motion table is the override when it is present and not 0, else the model's
// default_motion_table; it is used only when its DID has top byte 0x09 and it fetches and
// decodes. Animations are used only when their DID has top byte 0x03. Every failure is absorbed:
// nothing is reported, the result is simply absent. Results are owned copies.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::web {

// Frame 0 of the model's idle animation: the first range of the cycle (default_stance << 16) |
// (stance default command & 0xFFFFFF) of the motion table, or, when there is no motion table or
// it names nothing (no stance default, no cycle, no range), the model's default_animation. A
// candidate from the table that is not an animation DID yields nullopt without falling back.
// nullopt also when the animation cannot be fetched or decoded, or has no frames.
[[nodiscard]] std::optional<dat::AnimationFrame> try_resolve_idle_anim_frame_with_override(
    const dat::ResourceSource& source, const dat::SetupModel& setup,
    std::optional<std::uint32_t> motion_table_override);

// The same with no override.
[[nodiscard]] std::optional<dat::AnimationFrame> try_resolve_idle_anim_frame(
    const dat::ResourceSource& source, const dat::SetupModel& setup);

struct CycleFrames {
  std::vector<dat::AnimationFrame> frames;  // the selected range, in animation order
  float framerate = 0.0f;                   // of the range, as stored
  std::uint32_t stance = 0;                 // the stance used
  friend bool operator==(const CycleFrames&, const CycleFrames&) = default;
};

// The frames of the cycle (stance, cmd), stance 0 meaning the table's default_stance, looked up
// with MotionTable::motion_data_for_cycle; only its first range is used. The frames run from
// max(start_frame, 0) to end_frame inclusive, or to the last frame when end_frame is negative,
// clamped to the animation. nullopt without a motion table (no fallback to default_animation),
// without the cycle or a first range, when that range names no animation DID or one that cannot
// be fetched or decoded, and when the range selects no frame.
[[nodiscard]] std::optional<CycleFrames> try_resolve_cycle_frames(
    const dat::ResourceSource& source, const dat::SetupModel& setup,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t stance, std::uint32_t cmd);

// The diagnosed form of try_resolve_cycle_frames: the same fetches and frames, or why there are
// none: "the model has no motion table", "0x... is not a motion table (0x09) DID", "motion table
// 0x...: " and the source's or reader's text, "motion table 0x0900A001 has no cycle for command
// 0x45000099 in stance 0x3D" (or "no animation" for a cycle without ranges), "animation 0x...: "
// and its text, or "animation 0x...: frames S to E of its N select none".
[[nodiscard]] std::expected<CycleFrames, std::string> resolve_cycle_frames_diagnosed(
    const dat::ResourceSource& source, const dat::SetupModel& setup,
    std::optional<std::uint32_t> motion_table_override, std::uint32_t stance, std::uint32_t cmd);

// The default command of a stance: stance_defaults[stance] of the motion table (the override
// when present and not 0, else the model's default_motion_table, used only when its DID has top
// byte 0x09 and it fetches and decodes), stance 0 meaning the table's default_stance. 0 when
// there is no such table or the stance has no default command. Asks the source for the table
// only.
[[nodiscard]] std::uint32_t default_command(const dat::ResourceSource& source,
                                            const dat::SetupModel& setup,
                                            std::optional<std::uint32_t> motion_table_override,
                                            std::uint32_t stance);

// The same for the model setup_did with its own table: the model is fetched, then its table.
// 0 without any request when setup_did is not a model DID (top byte 0x02), and 0 when the model
// cannot be fetched or decoded.
[[nodiscard]] std::uint32_t default_command(const dat::ResourceSource& source, std::uint32_t setup_did,
                                            std::uint32_t stance);

}  // namespace vantrel::web
