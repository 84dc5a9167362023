#include "vantrel/dat/file_type/surface.hpp"

namespace vantrel::dat {

ReadResult<Surface> Surface::unpack(ByteCursor& cur) {
  RecordReader r(cur, "Surface");
  Surface s;
  VANTREL_TRY(s.surface_type, r.value<std::uint32_t>("surface_type"));
  if ((s.surface_type & surface_textured_mask) != 0) {
    VANTREL_TRY(s.texture_refs, r.value<TextureRefs>("texture_refs"));
  } else {
    VANTREL_TRY(s.color_value, r.value<std::uint32_t>("color_value"));
  }
  VANTREL_TRY(s.translucency, r.value<float>("translucency"));
  VANTREL_TRY(s.luminosity, r.value<float>("luminosity"));
  VANTREL_TRY(s.diffuse, r.value<float>("diffuse"));
  return s;
}

}  // namespace vantrel::dat
