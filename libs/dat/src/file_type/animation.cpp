#include "vantrel/dat/file_type/animation.hpp"

#include "../counted_list.hpp"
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
    VANTREL_TRY(a.root_frames, detail::read_list<Frame>(cur, a.num_frames));
  }
  // At least part_count Frames and a hook count per frame; 64-bit: 28 x 0xFFFFFFFF + 4 does not
  // fit in 32 bits.
  const std::uint64_t min_frame_bytes = detail::fixed_size<Frame>() * std::uint64_t{a.part_count} + 4;
  VANTREL_TRY(a.part_frames,
              detail::read_list<AnimationFrame>(cur, a.num_frames, min_frame_bytes, [&](ByteCursor& c) {
                return AnimationFrame::read(c, a.part_count);
              }));
  return a;
}

}  // namespace vantrel::dat
