#include "vantrel/dat/graphics.hpp"

#include <algorithm>

#include "counted_list.hpp"
#include "mesh_entries.hpp"

namespace vantrel::dat {

using detail::read_int_list;
using detail::uv_bytes;
using detail::write_int_list;

ReadResult<SWVertex> SWVertex::read(ByteCursor& cur) {
  SWVertex v;
  if (auto r = read_into(cur, v); !r) return std::unexpected(std::move(r).error());
  return v;
}

namespace {

// The field-by-field reading of a vertex, for one cut short: names the field it stopped in and
// moves the cursor back to the vertex's first byte.
[[gnu::noinline]] ReadStatus read_vertex_by_field(ByteCursor& cur, SWVertex& v) {
  RecordReader r(cur, "SWVertex");
  VANTREL_TRY(v.num_uvs, r.value<std::uint16_t>("num_uvs"));
  VANTREL_TRY(v.origin, r.value<Vector3>("origin"));
  VANTREL_TRY(v.normal, r.value<Vector3>("normal"));
  return r.field("uvs", [&] {
    v.uvs.clear();
    return detail::append_list(cur, v.num_uvs, uv_bytes, v.uvs, detail::read_value_into<Vec2Duv>);
  });
}

}  // namespace

ReadStatus SWVertex::read_into(ByteCursor& cur, SWVertex& v) {
  // A vertex whose bytes are all there cannot fail: decode it without per-field checks. Only a
  // vertex cut short takes the field-by-field path, which names the field it stopped in.
  if (detail::try_decode_vertex(cur, v)) return {};
  return read_vertex_by_field(cur, v);
}

WriteResult SWVertex::write(ByteBuffer& buf) const {
  // A count that disagrees with its list would shift every later field of the record.
  if (uvs.size() != num_uvs) {
    return std::unexpected(ReadError::message(buf.position(), "SWVertex uvs do not match num_uvs"));
  }
  buf.write_u16(num_uvs);
  if (auto r = write_record(buf, origin); !r) return r;
  if (auto r = write_record(buf, normal); !r) return r;
  for (const Vec2Duv& uv : uvs) {
    buf.write_f32(uv.u);
    buf.write_f32(uv.v);
  }
  return {};
}

ReadResult<CVertexArray> CVertexArray::read(ByteCursor& cur) {
  CVertexArray a;
  VANTREL_TRY(a.vertex_type, cur.read_i32());
  VANTREL_TRY(const std::uint32_t count, cur.read_u32());
  if (a.vertex_type != 1) return a;
  // At least 28 bytes per entry (index, num_uvs, origin, normal); a repeated index replaces.
  VANTREL_TRY(a.vertices,
              detail::read_entries<VertexMap>(cur, count, 28, [](ByteCursor& c, SWVertex& v) {
                return detail::try_decode_vertex(c, v) ? ReadStatus{} : SWVertex::read_into(c, v);
              }));
  return a;
}

WriteResult CVertexArray::write(ByteBuffer& buf) const {
  buf.write_i32(vertex_type);
  buf.write_u32(static_cast<std::uint32_t>(vertices.size()));  // at most 65536 keys
  if (vertex_type != 1) return {};
  // The map is sorted: ascending index order, so equal arrays write identical bytes.
  for (const auto& [index, v] : vertices) {
    buf.write_u16(index);
    if (auto r = v.write(buf); !r) return r;
  }
  return {};
}

ReadResult<Polygon> Polygon::read(ByteCursor& cur) {
  Polygon p;
  if (auto r = read_into(cur, p); !r) return std::unexpected(std::move(r).error());
  return p;
}

namespace {

// The field-by-field reading of a polygon, for one cut short: fails at the read that ran out.
[[gnu::noinline]] ReadStatus read_polygon_by_field(ByteCursor& cur, Polygon& p) {
  p.pos_uv_indices.clear();  // lists that the layout leaves out stay empty
  p.neg_uv_indices.clear();
  VANTREL_TRY(p.vertex_count, cur.read_u8());
  VANTREL_TRY(p.draw_flags, cur.read_u8());
  VANTREL_TRY(p.sides_type, cur.read_i32());
  VANTREL_TRY(p.pos_surface, cur.read_i16());
  VANTREL_TRY(p.neg_surface, cur.read_i16());
  const std::uint8_t n = p.vertex_count;
  if (auto r = read_int_list(cur, n, p.vertex_ids); !r) return r;
  if ((p.draw_flags & Polygon::no_pos_uvs) == 0) {
    if (auto r = read_int_list(cur, n, p.pos_uv_indices); !r) return r;
  }
  if (n != 0 && (p.draw_flags & Polygon::no_neg_uvs) == 0 && p.sides_type == Polygon::two_sided) {
    if (auto r = read_int_list(cur, n, p.neg_uv_indices); !r) return r;
  }
  return {};
}

}  // namespace

ReadStatus Polygon::read_into(ByteCursor& cur, Polygon& p) {
  // The header tells the polygon's whole length; when all of it is there, decode without
  // per-field checks. Only a polygon cut short takes the field-by-field path.
  if (detail::try_decode_polygon(cur, p)) return {};
  return read_polygon_by_field(cur, p);
}

WriteResult Polygon::write(ByteBuffer& buf) const {
  // Every list that is written must hold vertex_count entries, or the record would not read back.
  const bool writes_pos = (draw_flags & no_pos_uvs) == 0;
  const bool writes_neg = sides_type == two_sided && (draw_flags & no_neg_uvs) == 0;
  if (vertex_ids.size() != vertex_count || (writes_pos && pos_uv_indices.size() != vertex_count) ||
      (writes_neg && neg_uv_indices.size() != vertex_count)) {
    return std::unexpected(
        ReadError::message(buf.position(), "Polygon lists do not match vertex_count"));
  }
  buf.write_u8(vertex_count);
  buf.write_u8(draw_flags);
  buf.write_i32(sides_type);
  buf.write_i16(pos_surface);
  buf.write_i16(neg_surface);
  write_int_list<std::int16_t>(buf, vertex_ids);
  if (writes_pos) write_int_list<std::uint8_t>(buf, pos_uv_indices);
  if (writes_neg) write_int_list<std::uint8_t>(buf, neg_uv_indices);
  return {};
}

}  // namespace vantrel::dat
