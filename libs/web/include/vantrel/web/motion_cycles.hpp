#pragma once
// Which motion cycles a model can play: the stances of its motion table and, per stance, the
// commands that have a cycle, with the frame count and rate that keyframe building plays them at.
// What a viewer lists so that users can pick a motion instead of typing its code.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::web {

struct CommandCycle {
  // The command as keyframe building takes it: the stance's default command in full, else the
  // command bits that the cycle key keeps (its low 16).
  std::uint32_t command = 0;
  std::uint32_t frames = 0;  // frames of the cycle's first range; 0 when its animation is unusable
  float framerate = 0.0f;    // of that range, as stored
  bool is_default = false;   // the stance's default command
  friend bool operator==(const CommandCycle&, const CommandCycle&) = default;
};

struct StanceCycles {
  std::uint32_t stance = 0;
  std::optional<std::uint32_t> default_command;  // from the table's stance defaults
  std::vector<CommandCycle> commands;            // ascending by cycle key
  friend bool operator==(const StanceCycles&, const StanceCycles&) = default;
};

struct MotionCycles {
  std::optional<std::uint32_t> motion_table;  // the table used; absent when there is none
  std::uint32_t default_stance = 0;
  std::vector<StanceCycles> stances;  // ascending; every stance with a default or a cycle
  friend bool operator==(const MotionCycles&, const MotionCycles&) = default;
};

// The cycles of the model's motion table (the override when present and not 0, else the model's
// default_motion_table; used only when its DID has top byte 0x09 and it loads). A stance's cycles
// are the table entries whose key's upper half is the stance; frames and framerate are those that
// try_resolve_cycle_frames gives for the command. No table: motion_table absent, no stances. Each
// animation is fetched once, however many cycles name it.
[[nodiscard]] MotionCycles list_motion_cycles(const dat::ResourceSource& source, const dat::SetupModel& setup,
                                              std::optional<std::uint32_t> motion_table_override = std::nullopt);

}  // namespace vantrel::web
