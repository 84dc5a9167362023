#include "vantrel/dat/file_type/motion_table.hpp"

#include "../counted_list.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

namespace {

// animation_did, start_frame, end_frame, framerate.
constexpr std::size_t anim_range_bytes = 16;

ReadResult<AnimRange> read_anim_range(ByteCursor& cur) {
  AnimRange r;
  VANTREL_TRY(r.animation_did, cur.read_u32());
  VANTREL_TRY(r.start_frame, cur.read_i32());
  VANTREL_TRY(r.end_frame, cur.read_i32());
  VANTREL_TRY(r.framerate, cur.read_f32());
  return r;
}

ReadResult<MotionData> read_motion_data(ByteCursor& cur) {
  MotionData d;
  VANTREL_TRY(const std::uint8_t anim_count, cur.read_u8());
  VANTREL_TRY(d.header_byte, cur.read_u8());
  VANTREL_TRY(const std::uint8_t flags, cur.read_u8());
  if (auto r = cur.skip((4 - cur.position() % 4) % 4); !r) {
    return std::unexpected(std::move(r).error());
  }
  VANTREL_TRY(d.anims, detail::read_list<AnimRange>(cur, anim_count, anim_range_bytes, read_anim_range));
  if ((flags & MotionData::has_first_vector) != 0) {
    VANTREL_TRY(d.first_vector, read_value<Vector3>(cur));
  }
  if ((flags & MotionData::has_second_vector) != 0) {
    VANTREL_TRY(d.second_vector, read_value<Vector3>(cur));
  }
  d.flags = flags & (MotionData::has_first_vector | MotionData::has_second_vector);
  return d;
}

}  // namespace

ReadResult<MotionDataMap> parse_motion_data_map(ByteCursor& cur) {
  VANTREL_TRY(const std::uint32_t count, cur.read_u32());
  MotionDataMap out;
  for (std::uint32_t i = 0; i < count; ++i) {
    VANTREL_TRY(const std::uint32_t key, cur.read_u32());
    VANTREL_TRY(auto data, read_motion_data(cur));
    out.insert_or_assign(key, std::move(data));
  }
  return out;
}

ReadResult<MotionTable> MotionTable::read(ByteCursor& cur) {
  MotionTable t;
  VANTREL_TRY(t.id, cur.read_u32());
  VANTREL_TRY(t.default_stance, cur.read_u32());
  VANTREL_TRY(const std::uint32_t stance_count, cur.read_u32());
  for (std::uint32_t i = 0; i < stance_count; ++i) {
    VANTREL_TRY(const std::uint32_t stance, cur.read_u32());
    VANTREL_TRY(const std::uint32_t command, cur.read_u32());
    t.stance_defaults.insert_or_assign(stance, command);
  }
  VANTREL_TRY(t.cycles, parse_motion_data_map(cur));
  VANTREL_TRY(t.aux_map, parse_motion_data_map(cur));
  VANTREL_TRY(const std::uint32_t link_count, cur.read_u32());
  for (std::uint32_t i = 0; i < link_count; ++i) {
    VANTREL_TRY(const std::uint32_t key, cur.read_u32());
    VANTREL_TRY(auto inner, parse_motion_data_map(cur));
    t.nested_maps.insert_or_assign(key, std::move(inner));
  }
  return t;
}

const MotionData* MotionTable::motion_data_for_cycle(std::uint32_t stance,
                                                     std::uint32_t command) const {
  const auto it = cycles.find(stance << 16 | (command & cycle_command_mask));
  return it == cycles.end() ? nullptr : &it->second;
}

}  // namespace vantrel::dat
