#include "vantrel/dat/file_type/animation.hpp"

#include <fmt/format.h>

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

WriteResult Animation::write(ByteBuffer& buf) const {
  const auto refuse = [&](std::string text) { return std::unexpected(ReadError::message(buf.position(), std::move(text))); };
  if (part_frames.size() != num_frames) {
    return refuse(fmt::format("Animation: num_frames {} but {} part frames", num_frames, part_frames.size()));
  }
  if (root_frames.size() != (has_root_frames ? num_frames : 0)) {
    return refuse(fmt::format("Animation: {} root frames for num_frames {} (has_root_frames {})",
                              root_frames.size(), num_frames, has_root_frames));
  }
  for (const AnimationFrame& f : part_frames) {
    if (f.frames.size() != part_count) {
      return refuse(fmt::format("Animation: a frame holds {} part frames, part_count is {}", f.frames.size(), part_count));
    }
  }
  ByteBuffer out;
  out.write_u32(id);
  out.write_u32(has_root_frames ? 1u : 0u);
  out.write_u32(part_count);
  out.write_u32(num_frames);
  for (const Frame& f : root_frames) {
    if (auto r = write_value(out, f); !r) return r;
  }
  for (const AnimationFrame& f : part_frames) {
    if (auto r = f.write(out); !r) return r;
  }
  buf.write_bytes(out.bytes());
  return {};
}

}  // namespace vantrel::dat
