#include "vantrel/dat/file_type/surface_texture.hpp"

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

}  // namespace vantrel::dat
