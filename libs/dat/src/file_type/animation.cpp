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

ReadResult<std::optional<AnimationFrame>> Animation::read_first_frame(ByteCursor& cur) {
  const std::size_t start = cur.position();
  // Where a skip would run out of bytes, read the record the full way from its start: it fails
  // at the same place, and its error is the one to return.
  const auto as_read = [&]() -> ReadResult<std::optional<AnimationFrame>> {
    cur.seek(start);
    auto a = read(cur);
    if (!a) return std::unexpected(std::move(a).error());
    if (a->part_frames.empty()) return std::nullopt;
    return std::move(a->part_frames.front());
  };
  VANTREL_TRY(const std::uint32_t id, cur.read_u32());
  (void)id;
  VANTREL_TRY(const std::uint32_t flags, cur.read_u32());
  VANTREL_TRY(const std::uint32_t part_count, cur.read_u32());
  VANTREL_TRY(const std::uint32_t num_frames, cur.read_u32());
  constexpr std::uint64_t frame_bytes = 28;
  if ((flags & 0x01u) != 0) {
    if (cur.remaining() / frame_bytes < num_frames) return as_read();
    (void)cur.skip(static_cast<std::size_t>(frame_bytes * num_frames));
  }
  std::optional<AnimationFrame> first;
  const std::uint64_t parts_bytes = frame_bytes * part_count;
  for (std::uint32_t i = 0; i < num_frames; ++i) {
    if (i == 0) {
      VANTREL_TRY(first, AnimationFrame::read(cur, part_count));
      continue;
    }
    // The part Frames unread, then the hooks as read takes them (a frame of no parts).
    if (cur.remaining() < parts_bytes) return as_read();
    (void)cur.skip(static_cast<std::size_t>(parts_bytes));
    VANTREL_TRY(const auto hooks, AnimationFrame::read(cur, 0));
    (void)hooks;
  }
  return first;
}

}  // namespace vantrel::dat
