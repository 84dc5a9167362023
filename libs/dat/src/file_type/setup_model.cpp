/*
 * Reads and writes a setup model. The layout is id, flags, a u32 part count and part ids, per-part
 * parent indices and default scales under their flag bits, and two i32-keyed location maps. Next
 * come a signed count of placements (one animation frame per part each), cylinder spheres,
 * spheres, a fixed run of u32 values, two spheres, an i32-keyed light map and five optional ids.
 * Since unpack sizes every per-part list by the part count, pack first runs check_packable and
 * refuses a model whose lists disagree with its parts and flags. A stored id of 0 means absent.
 */
#include "vantrel/dat/file_type/setup_model.hpp"

#include <fmt/format.h>

#include <limits>

#include "../counted_list.hpp"
#include "animation_hooks.hpp"

namespace vantrel::dat {

namespace {

// A map of (i32 key, field-by-field value) entries after a u32 count.
template <class T>
ReadResult<std::map<std::int32_t, T>> read_keyed(ByteCursor& cur) {
  // Reads a u32 count, then (i32 key, value read field by field) pairs; a repeated key keeps the
  // later value.
  VANTREL_TRY(const std::uint32_t count, cur.read_u32());
  std::map<std::int32_t, T> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    VANTREL_TRY(const std::int32_t key, cur.read_i32());
    VANTREL_TRY(auto value, read_value<T>(cur));
    out.insert_or_assign(key, std::move(value));
  }
  return out;
}

// std::map keeps its keys in ascending signed order: the canonical write order.
template <class T, class WriteValue>
WriteResult write_keyed(ByteBuffer& buf, const std::map<std::int32_t, T>& map, WriteValue&& write) {
  buf.write_u32(static_cast<std::uint32_t>(map.size()));
  for (const auto& [key, value] : map) {
    buf.write_i32(key);
    if (auto r = write(value); !r) return r;
  }
  return {};
}

// 0 stands for no id, so an id held as 0 is written as 0 and reads back as absent.
std::optional<std::uint32_t> optional_did(std::uint32_t stored) {
  if (stored == 0) return std::nullopt;
  return stored;
}

// Rejects a model whose lists disagree with its part count or flags: packed, it would read back
// as a different model (or not at all).
WriteResult check_packable(const SetupModel& m, const ByteBuffer& buf) {
  // Every refusal carries the model id and the buffer offset where packing stopped, which is
  // before any byte of this model.
  const auto fail = [&](std::string text) {
    return std::unexpected(ReadError::message(
        buf.position(), fmt::format("SetupModel 0x{:08X} {}", m.id, std::move(text))));
  };
  const std::size_t n = m.parts.size();
  // The part count is written as a u32.
  if (n > std::numeric_limits<std::uint32_t>::max()) return fail("has too many parts");
  // A list gated by a flag bit must hold one entry per part when the bit is set and none when it
  // is clear. For example, with 3 parts and has_parent_indices set, exactly 3 parent indices are
  // required.
  const auto want = [&](std::uint32_t bit) { return (m.flags & bit) != 0 ? n : 0; };
  if (m.parent_indices.size() != want(SetupModel::has_parent_indices)) {
    return fail(fmt::format("has {} parent indices for {} parts and flags 0x{:08X}",
                            m.parent_indices.size(), n, m.flags));
  }
  if (m.default_scales.size() != want(SetupModel::has_default_scales)) {
    return fail(fmt::format("has {} default scales for {} parts and flags 0x{:08X}",
                            m.default_scales.size(), n, m.flags));
  }
  // The placement count is written as a u32 but read back as an i32 and refused when negative, so
  // it must not exceed the i32 maximum.
  if (m.placement_frames.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail("has too many placement frames");
  }
  for (const auto& [key, placement] : m.placement_frames) {
    // AnimationFrame::read is given the part count, so each placement frame needs exactly one
    // entry per part.
    if (placement.anim_frame.frames.size() != n) {
      return fail(fmt::format("placement {} has {} frames for {} parts", key,
                              placement.anim_frame.frames.size(), n));
    }
    // check_hooks may refuse the frame, and its error is returned unchanged.
    if (auto r = detail::check_hooks(placement.anim_frame, buf); !r) return r;
  }
  return {};
}

}  // namespace

ReadResult<SetupModel> SetupModel::unpack(ByteCursor& cur) {
  SetupModel m;
  VANTREL_TRY(m.id, cur.read_u32());
  VANTREL_TRY(m.flags, cur.read_u32());
  VANTREL_TRY(const std::uint32_t part_count, cur.read_u32());
  VANTREL_TRY(m.parts, detail::read_list<std::uint32_t>(cur, part_count));
  if ((m.flags & has_parent_indices) != 0) {
    VANTREL_TRY(m.parent_indices, detail::read_list<std::uint32_t>(cur, part_count));
  }
  if ((m.flags & has_default_scales) != 0) {
    VANTREL_TRY(m.default_scales, detail::read_list<Vector3>(cur, part_count));
  }
  VANTREL_TRY(m.first_locations, read_keyed<LocationType>(cur));
  VANTREL_TRY(m.second_locations, read_keyed<LocationType>(cur));

  // Unlike the other counts, this one is signed; a negative value is an error reported at the
  // cursor's position.
  VANTREL_TRY(const std::int32_t placement_count, cur.read_i32());
  if (placement_count < 0) {
    return std::unexpected(ReadError::message(
        cur.position(), fmt::format("SetupModel 0x{:08X} declared negative placement count {}",
                                    m.id, placement_count)));
  }
  for (std::int32_t i = 0; i < placement_count; ++i) {
    VANTREL_TRY(const std::int32_t key, cur.read_i32());
    // Each frame is read with part_count entries, which ties every placement to the parts list.
    VANTREL_TRY(auto frame, AnimationFrame::read(cur, part_count));
    m.placement_frames.insert_or_assign(key, PlacementType{std::move(frame)});
  }

  VANTREL_TRY(m.cyl_spheres, detail::read_counted_list<CylSphere>(cur));
  VANTREL_TRY(m.spheres, detail::read_counted_list<Sphere>(cur));
  // extra_values has a fixed size and no count is stored: one u32 is read per element, in order.
  for (std::uint32_t& v : m.extra_values) {
    VANTREL_TRY(v, cur.read_u32());
  }
  VANTREL_TRY(m.extra_sphere_1, read_value<Sphere>(cur));
  VANTREL_TRY(m.extra_sphere_2, read_value<Sphere>(cur));
  VANTREL_TRY(m.lights, read_keyed<LightInfo>(cur));

  // The five optional ids are read in this fixed order, the same order pack writes them.
  for (std::optional<std::uint32_t>* did : {&m.default_animation, &m.default_extra_1,
                                            &m.default_motion_table, &m.default_extra_2,
                                            &m.default_extra_3}) {
    VANTREL_TRY(const std::uint32_t stored, cur.read_u32());
    *did = optional_did(stored);
  }
  return m;
}

WriteResult SetupModel::pack(ByteBuffer& buf) const {
  // All consistency checks run before the first byte, so a refused model leaves buf unchanged.
  if (auto r = check_packable(*this, buf); !r) return r;
  buf.write_u32(id);
  buf.write_u32(flags);
  buf.write_u32(static_cast<std::uint32_t>(parts.size()));
  if (auto r = detail::write_list(buf, parts); !r) return r;
  if ((flags & has_parent_indices) != 0) {
    if (auto r = detail::write_list(buf, parent_indices); !r) return r;
  }
  if ((flags & has_default_scales) != 0) {
    if (auto r = detail::write_list(buf, default_scales); !r) return r;
  }
  // Location and light values are written field by field, mirroring read_value in unpack.
  const auto write_field_record = [&](const auto& v) { return write_value(buf, v); };
  if (auto r = write_keyed(buf, first_locations, write_field_record); !r) return r;
  if (auto r = write_keyed(buf, second_locations, write_field_record); !r) return r;
  const auto write_placement = [&](const PlacementType& p) { return p.anim_frame.write(buf); };
  if (auto r = write_keyed(buf, placement_frames, write_placement); !r) return r;
  if (auto r = detail::write_counted_list(buf, cyl_spheres); !r) return r;
  if (auto r = detail::write_counted_list(buf, spheres); !r) return r;
  for (const std::uint32_t v : extra_values) buf.write_u32(v);
  if (auto r = write_value(buf, extra_sphere_1); !r) return r;
  if (auto r = write_value(buf, extra_sphere_2); !r) return r;
  if (auto r = write_keyed(buf, lights, write_field_record); !r) return r;
  for (const std::optional<std::uint32_t>* did : {&default_animation, &default_extra_1,
                                                  &default_motion_table, &default_extra_2,
                                                  &default_extra_3}) {
    // An absent id is written as 0, the value unpack reads back as absent.
    buf.write_u32(did->value_or(0));
  }
  return {};
}

}  // namespace vantrel::dat
