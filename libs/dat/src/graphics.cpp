#include "vantrel/dat/graphics.hpp"

#include <algorithm>

#include "int_list.hpp"

namespace vantrel::dat {

using detail::read_int_list;
using detail::write_int_list;

ReadResult<SWVertex> SWVertex::read(ByteCursor& cur) {
  RecordReader r(cur, "SWVertex");
  SWVertex v;
  VANTREL_TRY(v.num_uvs, r.value<std::uint16_t>("num_uvs"));
  VANTREL_TRY(v.origin, r.value<Vector3>("origin"));
  VANTREL_TRY(v.normal, r.value<Vector3>("normal"));
  VANTREL_TRY(v.uvs, r.field("uvs", [&]() -> ReadResult<decltype(SWVertex::uvs)> {
    decltype(SWVertex::uvs) uvs;
    reserve_bounded(uvs, v.num_uvs, cur, 8);
    for (std::uint16_t i = 0; i < v.num_uvs; ++i) {
      VANTREL_TRY(Vec2Duv uv, read_record<Vec2Duv>(cur));
      uvs.push_back(uv);
    }
    return uvs;
  }));
  return v;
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
  VertexMap::sequence_type entries;
  // At least 28 bytes per entry (index, num_uvs, origin, normal).
  reserve_bounded(entries, count, cur, 28);
  for (std::uint32_t i = 0; i < count; ++i) {
    VANTREL_TRY(const std::uint16_t index, cur.read_u16());
    VANTREL_TRY(SWVertex v, SWVertex::read(cur));
    entries.emplace_back(index, std::move(v));
  }
  a.vertices = detail::adopt_entries<VertexMap>(std::move(entries));  // a repeated index replaces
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
  VANTREL_TRY(p.vertex_count, cur.read_u8());
  VANTREL_TRY(p.draw_flags, cur.read_u8());
  VANTREL_TRY(p.sides_type, cur.read_i32());
  VANTREL_TRY(p.pos_surface, cur.read_i16());
  VANTREL_TRY(p.neg_surface, cur.read_i16());
  const std::uint8_t n = p.vertex_count;
  if (auto r = read_int_list(cur, n, p.vertex_ids); !r) return std::unexpected(r.error());
  if ((p.draw_flags & no_pos_uvs) == 0) {
    if (auto r = read_int_list(cur, n, p.pos_uv_indices); !r) return std::unexpected(r.error());
  }
  if (n != 0 && (p.draw_flags & no_neg_uvs) == 0 && p.sides_type == two_sided) {
    if (auto r = read_int_list(cur, n, p.neg_uv_indices); !r) return std::unexpected(r.error());
  }
  return p;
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
