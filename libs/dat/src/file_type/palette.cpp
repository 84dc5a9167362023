/*
 * Reads a palette as a u32 id followed by a list field of u32 colours, and writes it back in the
 * same layout.
 */
#include "vantrel/dat/file_type/palette.hpp"

#include <fmt/format.h>

#include "../counted_list.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

ReadResult<Palette> Palette::unpack(ByteCursor& cur) {
  RecordReader r(cur, "Palette");
  Palette p;
  VANTREL_TRY(p.id, r.value<std::uint32_t>("id"));
  VANTREL_TRY(p.colors, detail::read_list_field<std::uint32_t>(r, "colors"));
  return p;
}

WriteResult Palette::pack(ByteBuffer& buf) const {
  // Checked before the id is written, so a refused palette leaves buf unchanged; the colour count
  // must fit a signed 32-bit count.
  if (colors.size() > detail::max_signed_count) {
    return std::unexpected(ReadError::message(
        buf.position(), fmt::format("Palette 0x{:08X} has {} colors, more than a signed 32-bit count holds",
                                    id, colors.size())));
  }
  buf.write_u32(id);
  return detail::write_list_field(buf, colors);
}

}  // namespace vantrel::dat
