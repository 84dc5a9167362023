/*
 * Reads and writes an Animation record. The record is an id, a flags word, a part count and a
 * frame count, then num_frames root Frames when flag bit 0 is set, then num_frames AnimationFrames
 * of part_count Frames each. write checks every count before writing and builds the record in a
 * local buffer, so a refusal or a failed frame write adds nothing to buf. read_first_frame walks
 * the same layout but keeps only frame 0, skipping the rest where it can.
 */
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
  // Only bit 0 of flags is examined; the other bits are not kept.
  a.has_root_frames = (flags & 0x01u) != 0;

  if (a.has_root_frames) {
    VANTREL_TRY(a.root_frames, detail::read_list<Frame>(cur, a.num_frames));
  }
  // At least part_count Frames and a hook count per frame; 64-bit: 28 x 0xFFFFFFFF + 4 does not
  // fit in 32 bits.
  const std::uint64_t min_frame_bytes = detail::fixed_size<Frame>() * std::uint64_t{a.part_count} + 4;
  // The lambda captures a so that every frame is read with this record's part_count.
  VANTREL_TRY(a.part_frames,
              detail::read_list<AnimationFrame>(cur, a.num_frames, min_frame_bytes, [&](ByteCursor& c) {
                return AnimationFrame::read(c, a.part_count);
              }));
  return a;
}

WriteResult Animation::write(ByteBuffer& buf) const {
  // Refusals are positioned at buf's position, where the record would have started.
  const auto refuse = [&](std::string text) { return std::unexpected(ReadError::message(buf.position(), std::move(text))); };
  if (part_frames.size() != num_frames) {
    return refuse(fmt::format("Animation: num_frames {} but {} part frames", num_frames, part_frames.size()));
  }
  // Without the flag there must be no root frames; with it there must be exactly num_frames.
  if (root_frames.size() != (has_root_frames ? num_frames : 0)) {
    return refuse(fmt::format("Animation: {} root frames for num_frames {} (has_root_frames {})",
                              root_frames.size(), num_frames, has_root_frames));
  }
  for (const AnimationFrame& f : part_frames) {
    if (f.frames.size() != part_count) {
      return refuse(fmt::format("Animation: a frame holds {} part frames, part_count is {}", f.frames.size(), part_count));
    }
  }
  // A local buffer, so a frame write that fails partway leaves buf unchanged.
  ByteBuffer out;
  out.write_u32(id);
  // Only bit 0 is written back, so any other flag bits that were read are cleared on a round trip.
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

// Gives nullopt when num_frames is 0.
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
  // The stored size of one Frame, used both to skip root frames and to skip the part Frames of
  // later frames.
  constexpr std::uint64_t frame_bytes = 28;
  if ((flags & 0x01u) != 0) {
    // Dividing avoids a product. With 100 bytes left, 3 frames of 28 fit, so a count of 4 falls
    // back to the full read.
    if (cur.remaining() / frame_bytes < num_frames) return as_read();
    (void)cur.skip(static_cast<std::size_t>(frame_bytes * num_frames));
  }
  std::optional<AnimationFrame> first;
  const std::uint64_t parts_bytes = frame_bytes * part_count;
  for (std::uint32_t i = 0; i < num_frames; ++i) {
    if (i == 0) {
      // Only frame 0 is parsed in full.
      VANTREL_TRY(first, AnimationFrame::read(cur, part_count));
      continue;
    }
    // The part Frames unread, then the hooks as read takes them (a frame of no parts).
    if (cur.remaining() < parts_bytes) return as_read();
    (void)cur.skip(static_cast<std::size_t>(parts_bytes));
    // Hook sizes depend on their types, so the hooks must be parsed to find where the next frame
    // starts.
    VANTREL_TRY(const auto hooks, AnimationFrame::read(cur, 0));
    (void)hooks;
  }
  // On success the cursor has passed over the same bytes a full read would consume.
  return first;
}

}  // namespace vantrel::dat
