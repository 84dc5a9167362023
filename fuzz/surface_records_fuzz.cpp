// Palette, SurfaceTexture and Surface readers on hostile bytes. The first byte picks the reader,
// the rest is the record. A failure must rewind to the record's start and carry a context line; a
// success must have consumed exactly the bytes its layout says, and the record must pack back to
// exactly those bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"

using namespace vantrel::dat;

namespace {

template <class Record, class Size>
void check(std::span<const std::uint8_t> bytes, Size expected_size) {
  ByteCursor cur(bytes);
  auto r = Record::unpack(cur);
  if (!r) {
    if (cur.position() != 0 || r.error().context().empty()) std::abort();
    return;
  }
  if (cur.position() != expected_size(*r) || cur.position() > bytes.size()) std::abort();
  ByteBuffer buf;
  if (!r->pack(buf) || !std::equal(buf.bytes().begin(), buf.bytes().end(), bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(cur.position())) ||
      buf.size() != cur.position()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check<Palette>(bytes, [](const Palette& p) { return 8 + 4 * p.colors.size(); });
      break;
    case 1:
      check<SurfaceTexture>(bytes, [](const SurfaceTexture& s) { return 13 + 4 * s.textures.size(); });
      break;
    default:
      check<Surface>(bytes, [](const Surface& s) {
        if (s.texture_refs.has_value() == s.color_value.has_value()) std::abort();
        if (s.texture_refs.has_value() != ((s.surface_type & 0x6) != 0)) std::abort();
        return std::size_t{s.texture_refs ? 24u : 20u};
      });
      break;
  }
  return 0;
}
