#pragma once
// Graphics value types of the records: the rigid placement Frame, and the pieces a mesh is made
// of (texture coordinates, vertices, the vertex array and polygons).

#include <algorithm>
#include <cstdint>
#include <map>
#include <source_location>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "vantrel/dat/primitives.hpp"

namespace vantrel::dat {

// A rigid placement: origin, then orientation. 28 bytes.
struct Frame {
  Vector3 origin;
  Quaternion orientation;
  friend bool operator==(const Frame&, const Frame&) = default;
};

template <>
struct RecordLayout<Frame> {
  static constexpr std::string_view name = "Frame";
  static constexpr std::tuple fields{field("origin", &Frame::origin),
                                     field("orientation", &Frame::orientation)};
  static constexpr std::source_location location = std::source_location::current();
};

// A short list stored inline (no allocation up to N elements): polygon corners and a vertex's
// texture coordinates are almost always a handful, and a mesh holds tens of thousands of them.
template <class T, std::size_t N>
using InlineList = boost::container::small_vector<T, N>;

// One texture coordinate pair. 8 bytes: u, v.
struct Vec2Duv {
  float u = 0.0f;
  float v = 0.0f;
  friend bool operator==(const Vec2Duv&, const Vec2Duv&) = default;
};

template <>
struct RecordLayout<Vec2Duv> {
  static constexpr std::string_view name = "Vec2Duv";
  static constexpr std::tuple fields{field("u", &Vec2Duv::u), field("v", &Vec2Duv::v)};
  static constexpr std::source_location location = std::source_location::current();
};

// One mesh vertex: num_uvs (u16), origin, normal (as stored, not renormalised), then num_uvs
// texture coordinate pairs. 2 + 12 + 12 + 8 * num_uvs bytes.
struct SWVertex {
  // Provided rather than defaulted: a list of vertices read in place value-initialises each
  // entry, and a defaulted constructor would first zero the uvs' inline storage.
  SWVertex() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::uint16_t num_uvs = 0;
  Vector3 origin;
  Vector3 normal;
  InlineList<Vec2Duv, 2> uvs;

  // Reads field by field. A truncated vertex is a short read carrying the frames of the field it
  // stopped in ("While parsing field 'u' in Vec2Duv", then "While parsing field 'uvs' in
  // SWVertex"), and the cursor goes back to the vertex's first byte.
  [[nodiscard]] static ReadResult<SWVertex> read(ByteCursor& cur);
  // Reads like read, into an existing vertex (replacing every field), so that a container can
  // read its entries in place. Returns the same errors; v is left partly filled then.
  [[nodiscard]] static ReadStatus read_into(ByteCursor& cur, SWVertex& v);
  // Writes num_uvs, origin, normal, then every pair of uvs in list order. A vertex whose num_uvs
  // differs from uvs.size() (never one that was read) is refused with the message "SWVertex uvs
  // do not match num_uvs", since its bytes would not read back; nothing is written then.
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;

  friend bool operator==(const SWVertex&, const SWVertex&) = default;
};

// Vertex index -> vertex, kept sorted in one contiguous block: lookups are a binary search over
// cache-friendly memory, the writer walks ascending indices, and reading a mesh does not allocate
// per vertex.
using VertexMap = boost::container::flat_map<std::uint16_t, SWVertex>;

// The vertex array of a mesh:
//   vertex_type  i32
//   count        u32  (not kept: the writer writes the map's size)
//   entries      count x (index u16, SWVertex)   only when vertex_type is 1
struct CVertexArray {
  // 1 is the only type whose vertices are stored; any other value means no vertices.
  std::int32_t vertex_type = 1;
  VertexMap vertices;

  // Reads the header and, for type 1, count entries; a repeated index replaces the earlier
  // vertex. For any other type nothing after the count is read, whatever the count says. A
  // stream that ends in the header or an index is a bare short read at the failing read; one that
  // ends inside a vertex carries that vertex's frames. Entries are read one by one, so a count
  // larger than the data ends in a short read.
  [[nodiscard]] static ReadResult<CVertexArray> read(ByteCursor& cur);
  // Writes vertex_type, the map's size and, for type 1, the entries in ascending index order.
  // Fails only when a vertex does (see SWVertex::write).
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;

  friend bool operator==(const CVertexArray&, const CVertexArray&) = default;
};

// One polygon of a mesh:
//   vertex_count    u8
//   draw_flags      u8   0x04: no positive-side UV indices; 0x08: no negative-side ones
//   sides_type      i32  2: the negative side is a separate, textured face
//   pos_surface     i16  index into the mesh's surface list
//   neg_surface     i16
//   vertex_ids      vertex_count x i16
//   pos_uv_indices  vertex_count x u8   unless draw_flags has 0x04
//   neg_uv_indices  vertex_count x u8   when vertex_count != 0, no 0x08 and sides_type == 2
// Absent lists are empty. Negative or out-of-range indices are kept as read.
struct Polygon {
  // Provided rather than defaulted: a list of polygons read in place value-initialises each
  // entry, and a defaulted constructor would first zero the lists' inline storage.
  Polygon() noexcept {}  // NOLINT(modernize-use-equals-default)

  std::uint8_t vertex_count = 0;
  std::uint8_t draw_flags = 0;
  std::int32_t sides_type = 0;
  std::int16_t pos_surface = 0;
  std::int16_t neg_surface = 0;
  InlineList<std::int16_t, 8> vertex_ids;
  InlineList<std::uint8_t, 8> pos_uv_indices;
  InlineList<std::uint8_t, 8> neg_uv_indices;

  static constexpr std::uint8_t no_pos_uvs = 0x04;
  static constexpr std::uint8_t no_neg_uvs = 0x08;
  static constexpr std::int32_t two_sided = 2;

  // Reads one polygon. A truncated polygon is a bare short read (no context frame) at the read
  // that failed.
  [[nodiscard]] static ReadResult<Polygon> read(ByteCursor& cur);
  // Reads like read, into an existing polygon (replacing every field and list), so that a
  // container can read its entries in place. Returns the same errors; p is left partly filled
  // then.
  [[nodiscard]] static ReadStatus read_into(ByteCursor& cur, Polygon& p);
  // Writes the fields and the lists that the flags and sides type call for. A polygon whose
  // written lists do not each hold vertex_count entries (never one that was read) is refused with
  // the message "Polygon lists do not match vertex_count", since its bytes would not read back;
  // nothing is written then. Lists that the layout leaves out are not checked.
  [[nodiscard]] WriteResult write(ByteBuffer& buf) const;

  friend bool operator==(const Polygon&, const Polygon&) = default;
};

// Polygon id -> polygon, sorted in one contiguous block, so writers and the triangle emitter
// walk ascending ids.
using PolygonMap = boost::container::flat_map<std::uint16_t, Polygon>;

namespace detail {

// Turns entries in record order into a sorted map in which a repeated key keeps its last entry
// (the record's "a later entry replaces the earlier one"). `ascending` says whether the keys are
// already strictly ascending, the usual case, which costs nothing more; the reader notes it
// while reading.
template <class Map>
[[nodiscard]] Map adopt_entries(typename Map::sequence_type entries, bool ascending) {
  const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!ascending) {
    std::stable_sort(entries.begin(), entries.end(), by_key);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  }
  Map map;
  map.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
  return map;
}

}  // namespace detail

}  // namespace vantrel::dat
