// Animation on hostile bytes: the frame counts hold their invariants, the record rebuilt from its
// header, root frames and AnimationFrame writer is the consumed input (the flags word keeps only
// bit 0), and reading only the first frame succeeds and fails exactly as the full read does.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/file_type/animation.hpp"

using namespace vantrel::dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ByteCursor cur(bytes);
  auto a = Animation::read(cur);
  ByteCursor first_cur(bytes);
  const auto first = Animation::read_first_frame(first_cur);
  if (first.has_value() != a.has_value() || first_cur.position() != cur.position()) std::abort();
  if (!a) {
    if (first.error() != a.error()) std::abort();
    return 0;
  }
  // Frames may hold NaN: compare them written out, byte for byte.
  if (a->part_frames.empty() != !first->has_value()) std::abort();
  if (!a->part_frames.empty()) {
    ByteBuffer want, got;
    if (!a->part_frames.front().write(want) || !(*first)->write(got) || want.bytes().size() != got.bytes().size()) {
      std::abort();
    }
    for (std::size_t i = 0; i < want.bytes().size(); ++i) {
      if (want.bytes()[i] != got.bytes()[i]) std::abort();
    }
  }
  if (a->part_frames.size() != a->num_frames) std::abort();
  if (a->root_frames.size() != (a->has_root_frames ? a->num_frames : 0)) std::abort();
  for (const AnimationFrame& f : a->part_frames) {
    if (f.frames.size() != a->part_count) std::abort();
  }

  ByteBuffer out;
  out.write_u32(a->id);
  // A successful read had the whole 16-byte header: copy the stored flags word.
  out.write_u32(std::uint32_t{data[4]} | std::uint32_t{data[5]} << 8 | std::uint32_t{data[6]} << 16 |
                std::uint32_t{data[7]} << 24);
  out.write_u32(a->part_count);
  out.write_u32(a->num_frames);
  for (const Frame& f : a->root_frames) {
    if (!write_value(out, f)) std::abort();
  }
  for (const AnimationFrame& f : a->part_frames) {
    if (!f.write(out)) std::abort();
  }
  if (out.size() != cur.position()) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.bytes()[i] != bytes[i]) std::abort();
  }
  return 0;
}
