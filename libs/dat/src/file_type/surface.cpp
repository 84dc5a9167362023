/*
 * Reads and writes a surface: a type word, then either texture references or a u32 colour, with
 * the type's textured bit choosing which, then translucency, luminosity and diffuse as floats.
 * pack refuses a surface whose held fields disagree with that bit, because reading would take the
 * other branch.
 */
#include "vantrel/dat/file_type/surface.hpp"

#include <fmt/format.h>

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

WriteResult Surface::pack(ByteBuffer& buf) const {
  // The flag word alone decides the branch on reading, so it must agree with what is held.
  const bool textured = (surface_type & surface_textured_mask) != 0;
  // Exactly one of the two must be held, the one the bit selects. For example, a textured type
  // that also holds color_value is refused, and so is an untextured type without color_value.
  if (texture_refs.has_value() != textured || color_value.has_value() == textured) {
    return std::unexpected(ReadError::message(
        buf.position(), fmt::format("Surface of type 0x{:08X} needs {} and no {}", surface_type,
                                    textured ? "texture_refs" : "color_value",
                                    textured ? "color_value" : "texture_refs")));
  }
  buf.write_u32(surface_type);
  if (textured) {
    (void)write_record(buf, *texture_refs);  // plain numbers: never refused
  } else {
    // Reached only with color_value held, as checked above.
    buf.write_u32(*color_value);
  }
  buf.write_f32(translucency);
  buf.write_f32(luminosity);
  buf.write_f32(diffuse);
  return {};
}

}  // namespace vantrel::dat
