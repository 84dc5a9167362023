/*
 * Reads and writes a motion table: an id, a default stance, u32 stance-to-command pairs, two maps
 * of motion data keyed by u32, then a counted map of further such maps. Each motion-data entry
 * holds a u8 animation count, a header byte, a flag byte, zero padding to a 4-byte boundary,
 * 16-byte animation ranges, and up to two vectors chosen by the flag bits. write checks every
 * entry with unwritable and builds the record in its own buffer, so a refused table leaves buf
 * untouched. A key read twice keeps its later value.
 */
#include "vantrel/dat/file_type/motion_table.hpp"

#include <fmt/format.h>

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
  // Padding is measured from the cursor position: (4 - pos % 4) % 4 bytes, so position 11 skips 1
  // byte and position 12 skips none. A failed skip is passed on as the read error.
  if (auto r = cur.skip((4 - cur.position() % 4) % 4); !r) {
    return std::unexpected(std::move(r).error());
  }
  // Passes the count, the 16-byte size of one range, and the per-range reader.
  VANTREL_TRY(d.anims, detail::read_list<AnimRange>(cur, anim_count, anim_range_bytes, read_anim_range));
  if ((flags & MotionData::has_first_vector) != 0) {
    VANTREL_TRY(d.first_vector, read_value<Vector3>(cur));
  }
  if ((flags & MotionData::has_second_vector) != 0) {
    VANTREL_TRY(d.second_vector, read_value<Vector3>(cur));
  }
  // Only the two vector bits are kept, and any other bit of the stored flag byte is dropped. This
  // is why unwritable refuses a held flag outside them.
  d.flags = flags & (MotionData::has_first_vector | MotionData::has_second_vector);
  return d;
}

// Why an entry would not read back as it is, or nothing.
std::optional<std::string> unwritable(const MotionData& d) {
  constexpr std::uint8_t vectors = MotionData::has_first_vector | MotionData::has_second_vector;
  // The count is written as one byte, so 256 or more ranges cannot be stored.
  if (d.anims.size() > 255) return fmt::format("{} animation ranges, at most 255", d.anims.size());
  if ((d.flags & ~vectors) != 0) return fmt::format("flags 0x{:02X} beyond the vector bits", d.flags);
  // A vector must be present exactly when its bit is set, since reading decides by the bit alone.
  if (d.first_vector.has_value() != ((d.flags & MotionData::has_first_vector) != 0) ||
      d.second_vector.has_value() != ((d.flags & MotionData::has_second_vector) != 0)) {
    return fmt::format("flags 0x{:02X} disagree with the vectors present", d.flags);
  }
  return std::nullopt;
}

// out holds the record from its first byte, so its position counts the entry padding.
void write_motion_data_map(ByteBuffer& out, const MotionDataMap& map) {
  out.write_u32(static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, d] : map) {
    out.write_u32(key);
    // The u8 cast cannot lose bits, because write runs unwritable on every entry first.
    out.write_u8(static_cast<std::uint8_t>(d.anims.size()));
    out.write_u8(d.header_byte);
    out.write_u8(d.flags);
    while (out.position() % 4 != 0) out.write_u8(0);
    for (const AnimRange& r : d.anims) {
      out.write_u32(r.animation_did);
      out.write_i32(r.start_frame);
      out.write_i32(r.end_frame);
      out.write_f32(r.framerate);
    }
    // The vectors follow the ranges in the order read_motion_data reads them.
    if (d.first_vector) (void)write_value(out, *d.first_vector);
    if (d.second_vector) (void)write_value(out, *d.second_vector);
  }
}

}  // namespace

// Reads a u32 count, then (u32 key, entry) pairs; a repeated key keeps the later entry.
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

// Cycle keys hold the stance in the high 16 bits and the masked command in the low bits, so stance
// 0x3D with masked command 0x0005 looks up 0x003D0005. Returns nullptr when there is no entry;
// otherwise the pointer points into cycles.
const MotionData* MotionTable::motion_data_for_cycle(std::uint32_t stance,
                                                     std::uint32_t command) const {
  const auto it = cycles.find(stance << 16 | (command & cycle_command_mask));
  return it == cycles.end() ? nullptr : &it->second;
}

// Every map is checked before anything is built, so an error leaves buf exactly as it was. The
// error offset is buf.position(), where the record would have begun.
WriteResult MotionTable::write(ByteBuffer& buf) const {
  const auto check = [&](const MotionDataMap& map, std::string_view name) -> WriteResult {
    for (const auto& [key, d] : map) {
      if (auto why = unwritable(d)) {
        return std::unexpected(ReadError::message(buf.position(), fmt::format("MotionTable {} entry 0x{:08X}: {}", name, key, *why)));
      }
    }
    return {};
  };
  if (auto r = check(cycles, "cycles"); !r) return r;
  if (auto r = check(aux_map, "aux_map"); !r) return r;
  for (const auto& [key, inner] : nested_maps) {
    if (auto r = check(inner, "nested_maps"); !r) return r;
  }
  // A fresh buffer starts at offset 0, so the padding that write_motion_data_map derives from
  // out.position() counts from the record's first byte, whatever buf already holds. This matches a
  // reader whose position starts at the record.
  ByteBuffer out;
  out.write_u32(id);
  out.write_u32(default_stance);
  out.write_u32(static_cast<std::uint32_t>(stance_defaults.size()));
  for (const auto& [stance, command] : stance_defaults) {
    out.write_u32(stance);
    out.write_u32(command);
  }
  write_motion_data_map(out, cycles);
  write_motion_data_map(out, aux_map);
  out.write_u32(static_cast<std::uint32_t>(nested_maps.size()));
  for (const auto& [key, inner] : nested_maps) {
    out.write_u32(key);
    write_motion_data_map(out, inner);
  }
  buf.write_bytes(out.bytes());
  return {};
}

}  // namespace vantrel::dat
