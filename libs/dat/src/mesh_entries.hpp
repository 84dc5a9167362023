#pragma once
// The vertex and polygon lists of a mesh: count (key u16, value) entries in record order. Each
// value is read in place into its slot of the list, and the list becomes a sorted map at the end.
//
// The decoders here take the fast path of SWVertex::read_into and Polygon::read_into: a value
// whose bytes are all there is decoded without per-field checks. Inline, so the list loops run
// without a call per entry; a value cut short goes to read_into, which names the failing field.

#include <cstddef>
#include <cstdint>

#include "counted_list.hpp"
#include "vantrel/dat/graphics.hpp"

namespace vantrel::dat::detail {

// num_uvs, origin and normal: the part of a vertex before its uv pairs.
inline constexpr std::size_t vertex_fixed_bytes = 2 + 2 * fixed_size<Vector3>();
inline constexpr std::size_t uv_bytes = fixed_size<Vec2Duv>();
// vertex_count, draw_flags, sides_type, pos_surface, neg_surface.
inline constexpr std::size_t polygon_fixed_bytes = 10;

// Decodes a vertex into v and returns true when all its bytes remain; else returns false and
// touches neither the cursor nor v.
inline bool try_decode_vertex(ByteCursor& cur, SWVertex& v) {
  const std::size_t left = cur.remaining();
  if (left < vertex_fixed_bytes) return false;
  const std::uint8_t* b = cur.bytes().data() + cur.position();
  const std::uint16_t n = decode_fixed<std::uint16_t>(b);
  const std::size_t size = vertex_fixed_bytes + uv_bytes * n;
  if (left < size) return false;
  v.num_uvs = n;
  v.origin = decode_fixed<Vector3>(b + 2);
  v.normal = decode_fixed<Vector3>(b + 14);
  v.uvs.resize(n, boost::container::default_init);
  for (std::size_t i = 0; i < n; ++i) {
    v.uvs[i] = decode_fixed<Vec2Duv>(b + vertex_fixed_bytes + uv_bytes * i);
  }
  cur.seek(cur.position() + size);
  return true;
}

// Decodes a polygon into p and returns true when all its bytes remain (the header tells the
// whole length); else returns false and touches neither the cursor nor p.
inline bool try_decode_polygon(ByteCursor& cur, Polygon& p) {
  const std::size_t left = cur.remaining();
  if (left < polygon_fixed_bytes) return false;
  const std::uint8_t* b = cur.bytes().data() + cur.position();
  const std::size_t n = b[0];
  const std::uint8_t flags = b[1];
  const auto sides = decode_fixed<std::int32_t>(b + 2);
  const bool has_pos = (flags & Polygon::no_pos_uvs) == 0;
  const bool has_neg = n != 0 && (flags & Polygon::no_neg_uvs) == 0 && sides == Polygon::two_sided;
  const std::size_t size = polygon_fixed_bytes + n * (2 + std::size_t{has_pos} + has_neg);
  if (left < size) return false;
  p.vertex_count = b[0];
  p.draw_flags = flags;
  p.sides_type = sides;
  p.pos_surface = decode_fixed<std::int16_t>(b + 6);
  p.neg_surface = decode_fixed<std::int16_t>(b + 8);
  const std::uint8_t* list = b + polygon_fixed_bytes;
  decode_int_list(list, n, p.vertex_ids);
  list += 2 * n;
  if (has_pos) {
    decode_int_list(list, n, p.pos_uv_indices);
    list += n;
  } else {
    p.pos_uv_indices.clear();
  }
  if (has_neg) {
    decode_int_list(list, n, p.neg_uv_indices);
  } else {
    p.neg_uv_indices.clear();
  }
  cur.seek(cur.position() + size);
  return true;
}

// Reads count entries (key u16, then a value read by read_value(cur, value&)) into a sorted map
// in which a repeated key keeps its last entry. Each entry takes at least min_entry_bytes.
template <class Map, class ReadValue>
[[nodiscard]] ReadResult<Map> read_entries(ByteCursor& cur, std::uint32_t count,
                                           std::size_t min_entry_bytes, ReadValue read_value) {
  typename Map::sequence_type entries;
  bool ascending = true;  // noted while reading, so the map needs no second pass over the list
  std::uint32_t previous = 0;
  // Entries are read in place: a value moved into the list would copy its inline lists.
  const auto status = append_list(cur, count, min_entry_bytes, entries, [&](ByteCursor& c, auto& entry) -> ReadStatus {
    VANTREL_TRY(const std::uint16_t key, c.read_u16());
    ascending = ascending && (entries.size() == 1 || key > previous);
    previous = key;
    entry.first = key;
    return read_value(c, entry.second);
  });
  if (!status) return std::unexpected(status.error());
  return adopt_entries<Map>(std::move(entries), ascending);
}

}  // namespace vantrel::dat::detail
