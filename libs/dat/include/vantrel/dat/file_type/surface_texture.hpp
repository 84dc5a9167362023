#pragma once
// SurfaceTexture (DID top byte 0x05): the list of Texture DIDs behind a textured surface.
//
//   offset 0   id            u32
//          4   unknown_int   u32   kept, never interpreted
//          8   unknown_byte  u8    kept, never interpreted
//          9   textures      i32   count t (directly after the single byte: odd offset)
//         13                 t x u32 Texture DIDs

#include <cstdint>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"

namespace vantrel::dat {

struct SurfaceTexture {
  std::uint32_t id = 0;
  std::uint32_t unknown_int = 0;
  std::uint8_t unknown_byte = 0;
  std::vector<std::uint32_t> textures;

  // Reads a surface texture from the cursor. A record cut short fails with "While parsing field
  // '<id|unknown_int|unknown_byte|textures>' in SurfaceTexture"; a negative count fails under
  // 'textures' without reserving anything. On failure the cursor is back where the record began.
  [[nodiscard]] static ReadResult<SurfaceTexture> unpack(ByteCursor& cur);

  // Appends the record in the layout unpack reads, so that unpacking the bytes gives an equal
  // surface texture. Refuses, writing nothing, more than 2^31-1 textures (the count is signed),
  // with a message positioned at the buffer's position.
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;

  friend bool operator==(const SurfaceTexture&, const SurfaceTexture&) = default;
};

}  // namespace vantrel::dat
