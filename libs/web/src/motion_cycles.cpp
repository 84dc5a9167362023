#include "vantrel/web/motion_cycles.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"

namespace vantrel::web {

namespace {

// The number of frames of the range played from an animation of n frames, as cycle resolution
// selects them: from max(start, 0) to end inclusive (the last frame when end is negative),
// clamped to the animation.
std::uint32_t range_frames(const dat::AnimRange& range, std::int64_t n) {
  const std::int64_t start = std::max<std::int64_t>(range.start_frame, 0);
  const std::int64_t end = range.end_frame < 0 ? n : std::min<std::int64_t>(range.end_frame + std::int64_t{1}, n);
  return end > start ? static_cast<std::uint32_t>(end - start) : 0;
}

}  // namespace

MotionCycles list_motion_cycles(const dat::ResourceSource& source, const dat::SetupModel& setup,
                                std::optional<std::uint32_t> motion_table_override) {
  MotionCycles out;
  const std::uint32_t did = motion_table_override.value_or(0) != 0 ? *motion_table_override
                                                                   : setup.default_motion_table.value_or(0);
  if (!dat::is_did_type(did, dat::DidType::MotionTable)) return out;
  const auto table = dat::fetch_record<dat::MotionTable>(source, did);
  if (!table) return out;
  out.motion_table = did;
  out.default_stance = table->default_stance;

  // Frame counts by animation DID; nullopt for one that cannot be used.
  std::map<std::uint32_t, std::optional<std::int64_t>> frame_counts;
  const auto frames_of = [&](const dat::AnimRange& range) -> std::uint32_t {
    auto [it, fresh] = frame_counts.try_emplace(range.animation_did);
    if (fresh && dat::is_did_type(range.animation_did, dat::DidType::Animation)) {
      if (auto a = dat::fetch_record<dat::Animation>(source, range.animation_did)) {
        it->second = static_cast<std::int64_t>(a->part_frames.size());
      }
    }
    return it->second ? range_frames(range, *it->second) : 0;
  };

  std::set<std::uint32_t> stances;
  for (const auto& [stance, command] : table->stance_defaults) stances.insert(stance);
  for (const auto& [key, data] : table->cycles) stances.insert(key >> 16);
  for (const std::uint32_t stance : stances) {
    StanceCycles s;
    s.stance = stance;
    if (const auto it = table->stance_defaults.find(stance); it != table->stance_defaults.end()) {
      s.default_command = it->second;
    }
    // The keys of this stance's cycles: its upper half is the stance (the stance's low 16 bits).
    const auto first = table->cycles.lower_bound(stance << 16);
    for (auto it = first; it != table->cycles.end() && (it->first >> 16) == (stance & 0xFFFF); ++it) {
      const auto& [key, data] = *it;
      CommandCycle c;
      const bool is_default =
          s.default_command && (stance << 16 | (*s.default_command & dat::cycle_command_mask)) == key;
      c.command = is_default ? *s.default_command : (key & 0xFFFF);
      c.is_default = is_default;
      if (!data.anims.empty()) {
        c.frames = frames_of(data.anims.front());
        c.framerate = data.anims.front().framerate;
      }
      s.commands.push_back(c);
    }
    out.stances.push_back(std::move(s));
  }
  return out;
}

}  // namespace vantrel::web
