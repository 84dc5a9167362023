/*
 * Reads and writes the surface-texture record: a 32-bit id, a 32-bit word and a byte, then a
 * counted list of 32-bit words. Each value is read as a named field of a RecordReader, and pack
 * writes the values back in the same order.
 */
#include "vantrel/dat/file_type/surface_texture.hpp"

#include <fmt/format.h>

#include "../counted_list.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

ReadResult<SurfaceTexture> SurfaceTexture::unpack(ByteCursor& cur) {
  RecordReader r(cur, "SurfaceTexture");
  SurfaceTexture st;
  VANTREL_TRY(st.id, r.value<std::uint32_t>("id"));
  VANTREL_TRY(st.unknown_int, r.value<std::uint32_t>("unknown_int"));
  VANTREL_TRY(st.unknown_byte, r.value<std::uint8_t>("unknown_byte"));
  VANTREL_TRY(st.textures, detail::read_list_field<std::uint32_t>(r, "textures"));
  return st;
}

WriteResult SurfaceTexture::pack(ByteBuffer& buf) const {
  // The list's count is written as a signed 32-bit value, so a longer list is refused before any
  // byte goes into buf.
  if (textures.size() > detail::max_signed_count) {
    return std::unexpected(ReadError::message(
        buf.position(), fmt::format("SurfaceTexture 0x{:08X} has {} textures, more than a signed 32-bit "
                                    "count holds", id, textures.size())));
  }
  buf.write_u32(id);
  buf.write_u32(unknown_int);
  buf.write_u8(unknown_byte);
  return detail::write_list_field(buf, textures);
}

}  // namespace vantrel::dat
