#include "vantrel/dat/file_type/animation.hpp"

#include <fmt/format.h>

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
