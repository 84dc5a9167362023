#pragma once
// Palette (DID top byte 0x04): the colours that palette-indexed textures refer to.
//
//   offset 0  id      u32   the record's own DID
//          4  colors  i32   count c
//          8          c x u32 colour words, 0xAARRGGBB

#include <cstdint>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"

namespace vantrel::dat {

struct Palette {
  std::uint32_t id = 0;
  // Colour words in record order: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
  std::vector<std::uint32_t> colors;

  // Reads a palette from the cursor. A record cut short fails with "While parsing field 'id' in
  // Palette" or "While parsing field 'colors' in Palette" (a missing count and a missing colour
  // alike); a negative count fails under 'colors' without reserving anything. On failure the
  // cursor is back where the record began.
  [[nodiscard]] static ReadResult<Palette> unpack(ByteCursor& cur);

  // Appends the record in the layout unpack reads, so that unpacking the bytes gives an equal
  // palette. Refuses, writing nothing, more than 2^31-1 colours (the count is signed), with a
  // message positioned at the buffer's position.
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;

  friend bool operator==(const Palette&, const Palette&) = default;
};

}  // namespace vantrel::dat
