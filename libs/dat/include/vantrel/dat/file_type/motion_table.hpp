#pragma once
// The motion table record (DIDs with top byte 0x09): which animations play in each motion state
// (a stance and a command) of a model.
//
//   0   u32 id
//   4   u32 default_stance
//   8   u32 N, then N x (u32 stance, u32 default command)     stance_defaults
//       motion data map                                      cycles
//       motion data map                                      aux_map
//       u32 L, then L x (u32 key, motion data map)           nested_maps
//
// Motion data map: u32 M, then M entries of
//   u32 key, u8 A, u8 header_byte, u8 flags, pad to a multiple of 4 from the record start,
//   A x AnimRange (u32 animation_did, i32 start_frame, i32 end_frame, f32 framerate),
//   [Vector3 first_vector when flags bit 0], [Vector3 second_vector when flags bit 1].
// Bytes after the last link block are ignored.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/primitives.hpp"

namespace vantrel::dat {

// A run of frames of one animation.
struct AnimRange {
  std::uint32_t animation_did = 0;
  std::int32_t start_frame = 0;  // negative: frame 0
  std::int32_t end_frame = 0;    // inclusive; negative: the animation's last frame
  float framerate = 0.0f;
  friend bool operator==(const AnimRange&, const AnimRange&) = default;
};

struct MotionData {
  static constexpr std::uint8_t has_first_vector = 0x01;
  static constexpr std::uint8_t has_second_vector = 0x02;

  std::vector<AnimRange> anims;  // at most 255, played in order
  std::uint8_t header_byte = 0;  // stored as read, not interpreted
  std::uint8_t flags = 0;        // only bits 0 and 1 are kept
  std::optional<Vector3> first_vector;
  std::optional<Vector3> second_vector;
  friend bool operator==(const MotionData&, const MotionData&) = default;
};

using MotionDataMap = std::map<std::uint32_t, MotionData>;

// Cycle key of a (stance, command) state as the table looks cycles up: the command keeps its
// low 20 bits and is ORed, not added, under the stance shifted left by 16.
inline constexpr std::uint32_t cycle_command_mask = 0xFFFFF;

struct MotionTable {
  std::uint32_t id = 0;
  std::uint32_t default_stance = 0;
  std::map<std::uint32_t, std::uint32_t> stance_defaults;  // stance -> default command
  MotionDataMap cycles;
  MotionDataMap aux_map;
  std::map<std::uint32_t, MotionDataMap> nested_maps;
  friend bool operator==(const MotionTable&, const MotionTable&) = default;

  // Reads one record from the cursor; a repeated key replaces the earlier entry. Any failure
  // (a short read, bare or with a Vector3's context frames) discards the whole table. Counts
  // never reserve more than the remaining bytes can hold.
  [[nodiscard]] static ReadResult<MotionTable> read(ByteCursor& cur);

  // The cycles entry under (stance << 16) | (command & 0xFFFFF), or nullptr when there is none.
  // No other stance or command is tried. The pointer lives as long as the table.
  [[nodiscard]] const MotionData* motion_data_for_cycle(std::uint32_t stance,
                                                        std::uint32_t command) const;

  // Appends the record, maps in ascending key order, each entry padded to a multiple of 4 from
  // the record's own first byte (wherever the buffer stands). Refuses (a message, nothing
  // written) a table that would not read back the same: an entry with more than 255 ranges, flag
  // bits other than 0 and 1, or a vector present without its flag bit (or missing with it).
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;
};

// Reads one motion data map at the cursor. Entry padding is counted from position 0 of the
// cursor, which is the record's first byte. A repeated key replaces the earlier entry.
[[nodiscard]] ReadResult<MotionDataMap> parse_motion_data_map(ByteCursor& cur);

}  // namespace vantrel::dat
