// Unpacking a large mesh (a grid of side N: N*N vertices with two uvs each, (N-1)^2 quads as
// drawing polygons, every fourth also a physics polygon, both trees) against a memcpy of the same
// bytes, the memory-bandwidth ceiling of any reader. Vertex ids are signed 16-bit, so N <= 181.
#include <benchmark/benchmark.h>

#include "memcpy_baseline.hpp"

#include <cstring>
#include <vector>

#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel;

namespace {

std::vector<std::uint8_t> grid_mesh(int side) {
  test::MeshBuilder b;
  b.surface(0x08000001).surface(0x08000002);
  const auto at = [side](int x, int y) { return static_cast<std::int16_t>(y * side + x); };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      b.vertex(static_cast<std::uint16_t>(at(x, y)), {fx, fy, 0}, {{fx, fy}, {fy, fx}});
    }
  }
  std::uint16_t id = 0;
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x, ++id) {
      const std::vector<std::int16_t> quad{at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
      b.polygon(id, quad, test::Face{.pos_surface = 0, .sides_type = 2, .neg_surface = 1});
      if (id % 4 == 0) b.physics_polygon(id, quad);
    }
  }
  return b.bytes();
}

void BM_UnpackGfxObj(benchmark::State& state) {
  const auto bytes = grid_mesh(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    dat::ByteCursor cur(bytes);
    auto g = dat::GfxObj::unpack(cur);
    if (!g) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_UnpackGfxObj)->Arg(32)->Arg(128)->Arg(181);

void BM_MemcpyGfxObj(benchmark::State& state) {
  vantrel::bench::memcpy_baseline(state, grid_mesh(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MemcpyGfxObj)->Arg(32)->Arg(128)->Arg(181);

void BM_PackGfxObj(benchmark::State& state) {
  const auto bytes = grid_mesh(static_cast<int>(state.range(0)));
  dat::ByteCursor cur(bytes);
  const auto g = dat::GfxObj::unpack(cur);
  for (auto _ : state) {
    dat::ByteBuffer buf;
    buf.reserve(bytes.size());
    if (!g->pack(buf)) state.SkipWithError("pack failed");
    benchmark::DoNotOptimize(buf.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PackGfxObj)->Arg(128);

}  // namespace
