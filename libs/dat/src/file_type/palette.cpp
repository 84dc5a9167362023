#include "vantrel/dat/file_type/palette.hpp"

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

}  // namespace vantrel::dat
