/*
 * Decodes and encodes a graphics object: an id, a flag word, a compressed count of surface ids,
 * and a vertex array. Then come physics polygons with their BSP tree under one flag bit, a centre
 * vector, drawing polygons with their tree under a second bit, and a trailing u32 under a third.
 * unpack lets the stored flags choose the optional parts, while pack recomputes those three bits
 * from what the object holds, so a packed object reads back with the same parts. Both polygon maps
 * use a compressed count followed by (u16 id, polygon) pairs.
 */
#include "vantrel/dat/file_type/gfx_obj.hpp"

#include "../counted_list.hpp"
#include "../mesh_entries.hpp"
#include "vantrel/dat/utils.hpp"

namespace vantrel::dat {

namespace {

// count x (id u16, Polygon); a repeated id replaces the earlier polygon.
ReadResult<PolygonMap> read_polygons(ByteCursor& cur) {
  VANTREL_TRY(const std::uint32_t count, read_compressed_u32(cur));
  // At least 12 bytes per entry (id and the fixed part of a polygon).
  return detail::read_entries<PolygonMap>(cur, count, 12, [](ByteCursor& c, Polygon& p) {
    // try_decode_polygon is tried first. Only when it returns false does Polygon::read_into read
    // the entry from the same cursor, and any error it returns fails the whole list.
    return detail::try_decode_polygon(c, p) ? ReadStatus{} : Polygon::read_into(c, p);
  });
}

// Writes entries in the map's own iteration order. The first failing polygon write ends the loop,
// and its error is returned after the bytes already written.
WriteResult write_polygons(ByteBuffer& buf, const PolygonMap& polygons) {
  // At most 65536 ids: always fits the compressed form.
  if (auto r = write_compressed_u32(buf, static_cast<std::uint32_t>(polygons.size())); !r) return r;
  for (const auto& [id, p] : polygons) {
    buf.write_u16(id);
    if (auto r = p.write(buf); !r) return r;
  }
  return {};
}

}  // namespace

ReadResult<GfxObj> GfxObj::unpack(ByteCursor& cur) {
  GfxObj g;
  VANTREL_TRY(g.id, cur.read_u32());
  VANTREL_TRY(g.flags, cur.read_u32());
  VANTREL_TRY(const std::uint32_t surface_count, read_compressed_u32(cur));
  VANTREL_TRY(g.surfaces, detail::read_list<std::uint32_t>(cur, surface_count));
  VANTREL_TRY(g.vertex_array, CVertexArray::read(cur));
  // Physics polygons come before their tree, and both come before the centre; pack writes them in
  // the same order.
  if ((g.flags & has_physics) != 0) {
    VANTREL_TRY(g.physics_polygons, read_polygons(cur));
    VANTREL_TRY(g.physics_bsp, BspNode::read(cur, BspTreeKind::Physics));
  }
  VANTREL_TRY(g.center, read_record<Vector3>(cur));
  if ((g.flags & has_drawing) != 0) {
    VANTREL_TRY(g.drawing_polygons, read_polygons(cur));
    VANTREL_TRY(g.drawing_bsp, BspNode::read(cur, BspTreeKind::Drawing));
  }
  if ((g.flags & has_trailing) != 0) {
    VANTREL_TRY(g.trailing_value, cur.read_u32());
  }
  return g;
}

// Keeps every other flag bit as held but sets each presence bit from the data. For example, flags
// with has_drawing set but an empty drawing_bsp pack without has_drawing, so reading expects no
// drawing section. Polygons are written only together with their tree, so physics_polygons held
// without physics_bsp are not written.
std::uint32_t GfxObj::packed_flags() const noexcept {
  std::uint32_t f = flags & ~(has_physics | has_drawing | has_trailing);
  if (physics_bsp) f |= has_physics;
  if (drawing_bsp) f |= has_drawing;
  if (trailing_value) f |= has_trailing;
  return f;
}

WriteResult GfxObj::pack(ByteBuffer& buf) const {
  buf.write_u32(id);
  buf.write_u32(packed_flags());
  // The surface count is checked against compressed_u32_limit here, so the error names the cause
  // before any surface id is written.
  if (surfaces.size() >= compressed_u32_limit) {
    return std::unexpected(ReadError::message(
        buf.position(), "u32 value too large for compressed format (>30 bits)"));
  }
  if (auto r = write_compressed_u32(buf, static_cast<std::uint32_t>(surfaces.size())); !r) return r;
  for (const std::uint32_t did : surfaces) buf.write_u32(did);
  if (auto r = vertex_array.write(buf); !r) return r;
  if (physics_bsp) {
    if (auto r = write_polygons(buf, physics_polygons); !r) return r;
    if (auto r = physics_bsp->write(buf, BspTreeKind::Physics); !r) return r;
  }
  if (auto r = write_record(buf, center); !r) return r;
  if (drawing_bsp) {
    if (auto r = write_polygons(buf, drawing_polygons); !r) return r;
    if (auto r = drawing_bsp->write(buf, BspTreeKind::Drawing); !r) return r;
  }
  // Written only when held, matching the has_trailing bit that packed_flags sets.
  if (trailing_value) buf.write_u32(*trailing_value);
  return {};
}

}  // namespace vantrel::dat
