#pragma once
// The animation record (DIDs with top byte 0x03): keyframes of a multi-part model.
//
//   0   u32 id
//   4   u32 flags            bit 0: root frames present; other bits ignored
//   8   u32 part_count
//   12  u32 num_frames
//   16  [num_frames x Frame]                 only when flags bit 0 is set
//       num_frames x AnimationFrame(part_count)
// Bytes after the last frame are ignored.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/file_type/animation_frame.hpp"
#include "vantrel/dat/graphics.hpp"

namespace vantrel::dat {

struct Animation {
  std::vector<Frame> root_frames;            // num_frames entries when has_root_frames, else none
  std::vector<AnimationFrame> part_frames;   // num_frames entries, each with part_count Frames
  std::uint32_t id = 0;
  bool has_root_frames = false;
  std::uint32_t part_count = 0;
  std::uint32_t num_frames = 0;
  friend bool operator==(const Animation&, const Animation&) = default;

  // Reads one record from the cursor, which ends just after the last frame. A header cut short
  // is a bare short read; a Frame or AnimationFrame failure (short read with its context frames,
  // or the unsupported-hook message) is returned unchanged. num_frames never reserves more than
  // the remaining bytes can hold (28 bytes per root frame, 28 x part_count + 4 per frame).
  [[nodiscard]] static ReadResult<Animation> read(ByteCursor& cur);

  // Appends the record: flags 1 when has_root_frames, else 0. Refuses (a message, nothing
  // written) a record that would not read back the same: num_frames other than the number of
  // part frames (or of root frames, when present), root frames without has_root_frames, or a
  // frame whose Frame count is not part_count.
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;

  // The first entry of read's part_frames (nullopt when the record has no frames), without
  // keeping the others: succeeds and fails exactly where read does, with the same error, and
  // leaves the cursor where read leaves it. Root frames and the Frames of later part frames are
  // skipped unread; the hooks of later frames are read, so every check read makes is made.
  [[nodiscard]] static ReadResult<std::optional<AnimationFrame>> read_first_frame(ByteCursor& cur);
};

}  // namespace vantrel::dat
