#pragma once
// The pose of every part of a multi-part model at one instant, with the hooks that fire then:
// the frame of animations and of a model's placements.
//
// Layout (the part count is not stored; the caller supplies it):
//   part count x Frame (28 bytes each), u32 hook count, then per hook:
//   u32 hook_type, i32 direction, payload, padding to a multiple of 4 from the hook's first byte.

#include <cstdint>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/graphics.hpp"

namespace vantrel::dat {

// Hook types above this one are refused by the reader.
inline constexpr std::uint32_t max_animation_hook_type = 26;

// An event that fires on one animation frame. Its payload is carried as stored, padding included,
// and never interpreted.
struct AnimationHook {
  std::uint32_t hook_type = 0;
  std::int32_t direction = 0;
  std::vector<std::uint8_t> data;
  friend bool operator==(const AnimationHook&, const AnimationHook&) = default;
};

// The pose of every part of a model at one instant, plus the hooks that fire then.
struct AnimationFrame {
  std::vector<Frame> frames;  // entry i places part i
  std::vector<AnimationHook> hooks;
  friend bool operator==(const AnimationFrame&, const AnimationFrame&) = default;

  // Reads part_count Frames and the hooks. A stream that ends inside a Frame is a short read with
  // the Frame's context frames; one that ends in the hook count, a hook header, payload or
  // padding is a bare short read. A hook type above 26 fails with "Unsupported AnimationHook
  // type: 0x{:08X}" at the position just after the hook's type and direction. Reservations never
  // exceed what the remaining bytes can hold (28 bytes per part, 8 per hook).
  [[nodiscard]] static ReadResult<AnimationFrame> read(ByteCursor& cur, std::uint32_t part_count);

  // Writes every Frame (no count), the hook count, then each hook's type, direction and data as
  // stored (a frame that was read writes back byte for byte). Refuses, writing nothing, a hook
  // that would not read back as written: a type above 26, or data whose length is not the
  // type's payload plus padding.
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;
};

}  // namespace vantrel::dat
