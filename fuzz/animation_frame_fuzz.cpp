// AnimationFrame on hostile bytes. The first byte is the part count; the rest is the frame. A
// frame that reads back writes out to exactly the bytes it consumed, hook padding included.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/file_type/animation_frame.hpp"

using namespace vantrel::dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t part_count = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  ByteCursor cur(bytes);
  auto frame = AnimationFrame::read(cur, part_count);
  if (!frame) {
    if (cur.position() > bytes.size()) std::abort();
    return 0;
  }
  if (frame->frames.size() != part_count) std::abort();
  for (const AnimationHook& h : frame->hooks) {
    if (h.hook_type > max_animation_hook_type || h.data.size() % 4 != 0) std::abort();
  }
  ByteBuffer out;
  if (!frame->write(out)) std::abort();
  if (out.size() != cur.position()) std::abort();
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.bytes()[i] != bytes[i]) std::abort();
  }
  return 0;
}
