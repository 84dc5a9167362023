#pragma once
// GfxObj, the mesh record (DIDs with top byte 0x01):
//
//   id                      u32
//   flags                   u32   0x01 physics section, 0x02 drawing section, 0x08 trailing value
//   surface count           compressed u32
//   surfaces                count x u32 (Surface DIDs)
//   vertex_array            CVertexArray
//   physics polygon count   compressed u32                       0x01
//   physics polygons        count x (id u16, Polygon)            0x01
//   physics_bsp             BSP tree, kind Physics               0x01
//   center                  Vector3
//   drawing polygon count   compressed u32                       0x02
//   drawing polygons        count x (id u16, Polygon)            0x02
//   drawing_bsp             BSP tree, kind Drawing               0x02
//   trailing_value          u32                                  0x08

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/dat/graphics.hpp"
#include "vantrel/dat/physics.hpp"

namespace vantrel::dat {

struct GfxObj {
  std::uint32_t id = 0;
  // As stored. Bits 0x01, 0x02 and 0x08 announce the optional sections; every other bit is
  // carried through unchanged.
  std::uint32_t flags = 0;
  std::vector<std::uint32_t> surfaces;  // polygons index this list
  CVertexArray vertex_array;
  PolygonMap physics_polygons;          // empty unless a physics section was stored
  std::optional<BspNode> physics_bsp;   // present exactly when flags had 0x01
  Vector3 center;
  PolygonMap drawing_polygons;          // empty unless a drawing section was stored
  std::optional<BspNode> drawing_bsp;   // present exactly when flags had 0x02
  std::optional<std::uint32_t> trailing_value;  // present exactly when flags had 0x08

  static constexpr std::uint32_t has_physics = 0x01;
  static constexpr std::uint32_t has_drawing = 0x02;
  static constexpr std::uint32_t has_trailing = 0x08;

  // Reads a mesh from the cursor's position; bytes after the record are left unread. A stream
  // that ends early is a short read (frames of the nested value records are kept; the cursor is
  // not moved back). Corrupt counts end in a short read where the data ends, never in a large
  // reservation; a repeated polygon id replaces the earlier polygon. Indices that point outside
  // the vertex array or the surface list are accepted as read.
  [[nodiscard]] static ReadResult<GfxObj> unpack(ByteCursor& cur);

  // Appends the record. The flags word is recomputed: the stored flags without 0x01, 0x02 and
  // 0x08, then 0x01 if physics_bsp is present, 0x02 if drawing_bsp is, 0x08 if trailing_value
  // is. Vertices and polygons are written in ascending index order, so equal meshes pack to
  // identical bytes. Fails only when a nested writer does (2^30 or more surfaces, a vertex or
  // polygon whose counts disagree with its lists, a tree deeper than 256 levels, a portal node
  // missing a child).
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;

  // The flags word that pack writes.
  [[nodiscard]] std::uint32_t packed_flags() const noexcept;

  friend bool operator==(const GfxObj&, const GfxObj&) = default;
};

}  // namespace vantrel::dat
