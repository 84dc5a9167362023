#pragma once
// Models, animations and motion tables built in code, encoded to their record bytes with the
// library's writers and served from an InMemorySource.
//
//   InMemorySource source;
//   auto table = motion_table(0x09000001, /*default_stance=*/0x3D, {{0x3D, 0x03}},
//                             {{cycle_key(0x3D, 0x03), motion_data({anim_range(0x03000001)})}});
//   serve(source, table);
//   serve(source, animation(0x03000001, /*part_count=*/2, /*num_frames=*/10));

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/motion_table.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/test_support/bytes.hpp"

namespace vantrel::test {

using dat::Bytes;

// A Frame at (x, y, z) with the identity orientation.
[[nodiscard]] dat::Frame frame_at(float x, float y, float z);

// One Frame per part, part p at (tag, p, 0): tag tells frames apart in assertions.
[[nodiscard]] dat::AnimationFrame tagged_pose(std::uint32_t part_count, float tag,
                                              std::vector<dat::AnimationHook> hooks = {});

// Hooks with valid payloads: a fixed-size type filled with `fill`, and both forms of type 5.
[[nodiscard]] dat::AnimationHook fixed_hook(std::uint32_t type, std::int32_t direction,
                                            std::uint8_t fill = 0xAB);
[[nodiscard]] dat::AnimationHook short_variable_hook();  // type 5, 3 bytes + 1 pad
[[nodiscard]] dat::AnimationHook long_variable_hook();   // type 5, 5 bytes + 3 pad

// A model with these parts and nothing else (flags 0, empty maps, no default DIDs).
[[nodiscard]] dat::SetupModel setup_model(std::uint32_t id, std::vector<std::uint32_t> parts);

// A model with every optional section filled: parent indices and scales (flags 0x103), both
// location maps, placements 0 and 1 whose hooks include both type 5 forms, cylinder spheres,
// spheres, extra values, three lights (one with a negative key) and all five default DIDs.
[[nodiscard]] dat::SetupModel rich_setup_model(std::uint32_t id, std::uint32_t part_count);

[[nodiscard]] Bytes pack(const dat::SetupModel& model);

// An animation whose frame i is tagged_pose(part_count, i); root frames at (i, 0, 0) when asked.
[[nodiscard]] dat::Animation animation(std::uint32_t id, std::uint32_t part_count,
                                       std::uint32_t num_frames, bool root_frames = false);

// The library's writers; a record they refuse is a fault of the test (std::invalid_argument).
[[nodiscard]] Bytes encode(const dat::Animation& animation);

[[nodiscard]] constexpr std::uint32_t cycle_key(std::uint32_t stance, std::uint32_t command) {
  return stance << 16 | (command & dat::cycle_command_mask);
}
[[nodiscard]] dat::AnimRange anim_range(std::uint32_t did, std::int32_t start = -1,
                                        std::int32_t end = -1, float framerate = 30.0f);
[[nodiscard]] dat::MotionData motion_data(std::vector<dat::AnimRange> anims);
[[nodiscard]] dat::MotionTable motion_table(std::uint32_t id, std::uint32_t default_stance,
                                            std::map<std::uint32_t, std::uint32_t> stance_defaults,
                                            dat::MotionDataMap cycles);

// A table using every section: two stance defaults, two cycles (one with two ranges, a header
// byte and both vectors), an aux entry and two link blocks.
[[nodiscard]] dat::MotionTable sample_motion_table();

[[nodiscard]] Bytes encode(const dat::MotionTable& table);

// Stores the record's bytes under its own id.
void serve(dat::InMemorySource& source, const dat::SetupModel& model);
void serve(dat::InMemorySource& source, const dat::Animation& animation);
void serve(dat::InMemorySource& source, const dat::MotionTable& table);

// Passes requests on to another source and remembers the ids asked for.
class CountingSource final : public dat::ResourceSource {
 public:
  explicit CountingSource(const dat::ResourceSource& inner) : inner_(inner) {}
  [[nodiscard]] std::expected<Bytes, dat::DatError> get_file_by_key(
      const dat::FileKey& key) const override;
  [[nodiscard]] const std::vector<std::uint32_t>& requested() const { return requested_; }

 private:
  const dat::ResourceSource& inner_;
  mutable std::vector<std::uint32_t> requested_;  // single-threaded tests only
};

}  // namespace vantrel::test
