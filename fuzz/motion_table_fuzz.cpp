// MotionTable on hostile bytes: no read past the end, no allocation beyond the input, and every
// decoded entry keeps the shape the layout allows.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/file_type/motion_table.hpp"

using namespace vantrel::dat;

namespace {

void check(const MotionDataMap& map) {
  for (const auto& [key, d] : map) {
    if (d.anims.size() > 255 || d.flags > 0x03) std::abort();
    if (d.first_vector.has_value() != ((d.flags & MotionData::has_first_vector) != 0)) std::abort();
    if (d.second_vector.has_value() != ((d.flags & MotionData::has_second_vector) != 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ByteCursor cur(bytes);
  auto t = MotionTable::read(cur);
  if (!t) return 0;
  if (cur.position() > size) std::abort();
  check(t->cycles);
  check(t->aux_map);
  for (const auto& [key, inner] : t->nested_maps) check(inner);
  // Every cycle is found under its own stance and the command bits of its key.
  for (const auto& [key, d] : t->cycles) {
    if (t->motion_data_for_cycle(key >> 16, key & 0xFFFF) != &d) std::abort();
  }
  return 0;
}
