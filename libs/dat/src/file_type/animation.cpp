#include "vantrel/dat/file_type/animation.hpp"

#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

ReadResult<Animation> Animation::read(ByteCursor& cur) {
  Animation a;
  VANTREL_TRY(a.id, cur.read_u32());
  VANTREL_TRY(const std::uint32_t flags, cur.read_u32());
  VANTREL_TRY(a.part_count, cur.read_u32());
  VANTREL_TRY(a.num_frames, cur.read_u32());
  a.has_root_frames = (flags & 0x01u) != 0;

  if (a.has_root_frames) {
    reserve_bounded(a.root_frames, a.num_frames, cur, 28);
    for (std::uint32_t i = 0; i < a.num_frames; ++i) {
      VANTREL_TRY(auto frame, read_value<Frame>(cur));
      a.root_frames.push_back(frame);
    }
  }
  // 64-bit: 28 x 0xFFFFFFFF + 4 does not fit in 32 bits.
  const std::uint64_t min_frame_size = 28 * std::uint64_t{a.part_count} + 4;
  reserve_bounded(a.part_frames, a.num_frames, cur, static_cast<std::size_t>(min_frame_size));
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    VANTREL_TRY(auto frame, AnimationFrame::read(cur, a.part_count));
    a.part_frames.push_back(std::move(frame));
  }
  return a;
}

}  // namespace vantrel::dat
