// The surface pixel fetch, single and batch, over records cut from hostile bytes. The batch must
// equal the single calls slot by slot, and every result must be shaped as its width and height
// say.
//
// Input layout:
//   byte 0      bits 0-1: base palette override (0 none, 1-3 palettes 0x04000001..3, where 3
//               is never served), bits 2-3: overlay count
//   3 per overlay  palette selector (low 2 bits, as above, 0 meaning 0x04000009), offset, length
//   6 x u16 LE  record lengths: surface 0x08000001, surface texture 0x05000001, texture
//               0x06000001, palettes 0x04000001, 0x04000002, 0x04000003
//   then the record bytes in that order, each cut short where the input ends; an empty record
//   is not served.
// No input is skipped for its size: a texture's pixels are bounded by its data (at most 16 bytes
// of RGBA per byte of DXT1 data, or 64 KiB for a small block image), and every result is checked
// against that bound.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/surface_pixels.hpp"

using namespace vantrel;
using web::EntitySurfaces;
using web::PaletteOverlay;
using web::SurfacePixels;

namespace {

constexpr std::array<std::uint32_t, 6> record_dids = {0x08000001, 0x05000001, 0x06000001,
                                                       0x04000001, 0x04000002, 0x04000003};
constexpr std::array<std::uint32_t, 4> palette_choice = {0x04000009, 0x04000001, 0x04000002,
                                                         0x04000003};
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same(const SurfacePixels& a, const SurfacePixels& b) {
  return a.pixels == b.pixels && a.normal_pixels == b.normal_pixels &&
         a.height_pixels == b.height_pixels && a.width == b.width && a.height == b.height &&
         a.surface_type == b.surface_type && a.category == b.category &&
         same_float(a.roughness, b.roughness) && same_float(a.normal_scale, b.normal_scale);
}

// max_pixel_bytes: the most RGBA bytes the input's texture may give.
void check_shape(const SurfacePixels& p, std::uint64_t max_pixel_bytes) {
  const std::uint64_t n = std::uint64_t{p.width} * p.height;
  if (p.pixels.size() != n * 4 || p.pixels.size() > max_pixel_bytes) std::abort();
  if (!p.normal_pixels.empty() && p.normal_pixels.size() != n * 3) std::abort();
  if (!p.height_pixels.empty() && p.height_pixels.size() != n) std::abort();
  if (static_cast<std::uint8_t>(p.category) > static_cast<std::uint8_t>(dat::SurfaceCategory::Generic)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dat::ByteCursor cur(std::span<const std::uint8_t>(data, size));
  const std::uint8_t settings = cur.read_u8().value_or(0);
  EntitySurfaces entity;
  entity.base_palette_override = (settings & 3) == 0 ? 0 : palette_choice[settings & 3];
  for (int i = 0; i < (settings >> 2 & 3); ++i) {
    const std::uint8_t pick = cur.read_u8().value_or(0);
    entity.overlays.push_back(PaletteOverlay{palette_choice[pick & 3], cur.read_u8().value_or(0),
                                             cur.read_u8().value_or(0)});
  }
  std::array<std::size_t, record_dids.size()> lengths{};
  for (std::size_t& n : lengths) n = cur.read_u16().value_or(0);

  dat::InMemorySource source;
  for (std::size_t i = 0; i < record_dids.size(); ++i) {
    const std::size_t n = std::min(lengths[i], cur.remaining());
    if (n == 0) continue;
    const auto bytes = cur.read_bytes(n);
    dat::Bytes record(bytes->begin(), bytes->end());
    source.insert(record_dids[i], std::move(record));
  }

  // Three entities: the input's settings on the surface twice and a missing surface; no
  // settings; the overlays reversed on a DID that is not a surface, beside the surface.
  entity.surface_dids = {record_dids[0], record_dids[0], 0x08000009};
  EntitySurfaces reversed{{record_dids[1], record_dids[0]}, palette_choice[2],
                          {entity.overlays.rbegin(), entity.overlays.rend()}};
  const std::vector<EntitySurfaces> entities = {entity, EntitySurfaces{{record_dids[0]}, 0, {}},
                                                reversed};

  std::size_t rounds = 0;
  const auto batch = web::fetch_entity_surface_pixels_batch(
      source, entities, [&](std::span<const std::uint32_t> dids) {
        if (dids.empty()) std::abort();
        ++rounds;
      });
  if (rounds > 4 || batch.size() != entities.size()) std::abort();
  for (std::size_t i = 0; i < entities.size(); ++i) {
    const EntitySurfaces& e = entities[i];
    if (batch[i].size() != e.surface_dids.size()) std::abort();
    for (std::size_t j = 0; j < e.surface_dids.size(); ++j) {
      const SurfacePixels single = web::fetch_entity_surface_pixels_impl(
          source, e.surface_dids[j], e.base_palette_override, e.overlays);
      check_shape(single, std::max<std::uint64_t>(64 * dat::dxt_unchecked_blocks, 16 * std::uint64_t{size}));
      if (!same(batch[i][j], single)) std::abort();
    }
  }
  return 0;
}
