// Mesh records on hostile bytes: no read past the end, no runaway allocation; whatever unpacks
// packs, and the packed bytes unpack to a mesh that packs to the same bytes. The triangle emitter
// then runs on the decoded mesh and never emits more than its fans allow.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/web/gfx_tris.hpp"

using namespace vantrel;

namespace {

std::vector<std::uint8_t> packed(const dat::GfxObj& g) {
  dat::ByteBuffer buf;
  if (!g.pack(buf)) std::abort();  // a mesh that was read always packs
  return buf.take();
}

void emit(const dat::GfxObj& g) {
  std::size_t limit = 0;
  for (const auto& [id, p] : g.drawing_polygons) {
    if (p.vertex_ids.size() >= 3) limit += 2 * (p.vertex_ids.size() - 2);
  }
  const web::SwapPair swaps[] = {{g.surfaces.empty() ? 0u : g.surfaces[0], 0x08000001u}};
  std::vector<web::Tri> out;
  web::append_gfx_tris_with_tex_swaps(out, g, {}, {}, {});
  if (out.size() > limit) std::abort();
  const std::size_t first = out.size();
  web::append_gfx_tris_with_tex_swaps(out, g, {1, 2, 3}, {0.5f, 0.5f, 0.5f, 0.5f}, swaps);
  if (out.size() - first > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dat::ByteCursor cur(std::span<const std::uint8_t>(data, size));
  auto g = dat::GfxObj::unpack(cur);
  if (!g) return 0;
  const std::vector<std::uint8_t> once = packed(*g);
  dat::ByteCursor again(once);
  auto g2 = dat::GfxObj::unpack(again);
  if (!g2 || again.position() != once.size()) std::abort();
  if (packed(*g2) != once) std::abort();
  emit(*g);
  return 0;
}
