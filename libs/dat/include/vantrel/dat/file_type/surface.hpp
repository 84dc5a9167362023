#pragma once
// Surface (DID top byte 0x08): a plain colour or a textured surface, plus three material floats.
//
//   offset 0  surface_type  u32 flag word
//   textured (surface_type & 0x6 non-zero):
//          4  texture_refs  orig_texture_id u32 (SurfaceTexture DID), orig_palette_id u32
//         12  translucency, luminosity, diffuse  f32 each              (24 bytes in all)
//   solid colour (surface_type & 0x6 zero):
//          4  color_value   u32 colour word 0xAARRGGBB
//          8  translucency, luminosity, diffuse  f32 each              (20 bytes in all)

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <tuple>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

// The two DIDs of a textured surface, read field by field.
struct TextureRefs {
  std::uint32_t orig_texture_id = 0;
  std::uint32_t orig_palette_id = 0;
  friend bool operator==(const TextureRefs&, const TextureRefs&) = default;
};

template <>
struct RecordLayout<TextureRefs> {
  static constexpr std::string_view name = "TextureRefs";
  static constexpr std::tuple fields{field("orig_texture_id", &TextureRefs::orig_texture_id),
                                     field("orig_palette_id", &TextureRefs::orig_palette_id)};
  static constexpr std::source_location location = std::source_location::current();
};

// Flag bits that select the textured branch.
inline constexpr std::uint32_t surface_textured_mask = 0x6;

struct Surface {
  std::uint32_t surface_type = 0;
  std::optional<std::uint32_t> color_value;  // present exactly when untextured
  std::optional<TextureRefs> texture_refs;   // present exactly when textured
  float translucency = 0;
  float luminosity = 0;
  float diffuse = 0;

  // Reads a surface from the cursor; bits 1 and 2 of the flag word alone choose the branch. A
  // record cut short fails with "While parsing field '<surface_type|color_value|translucency|
  // luminosity|diffuse>' in Surface"; a short texture pair fails with "While parsing field
  // '<orig_texture_id|orig_palette_id>' in TextureRefs" followed by "While parsing field
  // 'texture_refs' in Surface". On failure the cursor is back where the record began.
  [[nodiscard]] static ReadResult<Surface> unpack(ByteCursor& cur);

  // Appends the record in the layout unpack reads (floats bit for bit), so that unpacking the
  // bytes gives an equal surface. Refuses, writing nothing, a surface whose branch disagrees with
  // its flag word: with bit 0x2 or 0x4 set it must hold texture_refs and no color_value, with
  // both clear color_value and no texture_refs. The refusal is a message positioned at the
  // buffer's position.
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;

  friend bool operator==(const Surface&, const Surface&) = default;
};

}  // namespace vantrel::dat
