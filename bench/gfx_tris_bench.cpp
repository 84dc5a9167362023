// The triangle emitter on a grid mesh of side N: (N-1)^2 quads, two triangles each (about 32 000
// triangles at N = 128), at identity placement and with a rotation and a translation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/web/gfx_tris.hpp"

using namespace vantrel;

namespace {

dat::GfxObj grid_mesh(int side) {
  test::MeshBuilder b;
  b.surface(0x08000001);
  const auto at = [side](int x, int y) { return static_cast<std::int16_t>(y * side + x); };
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      b.vertex(static_cast<std::uint16_t>(at(x, y)), {fx, fy, std::sin(fx) * std::cos(fy)},
               {{fx, fy}});
    }
  }
  std::uint16_t id = 0;
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x, ++id) {
      b.polygon(id, {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  }
  return b.build();
}

void run(benchmark::State& state, common::Vector3 origin, common::Quaternion q) {
  const auto mesh = grid_mesh(static_cast<int>(state.range(0)));
  const web::SwapPair swaps[] = {{0x08000001, 0x08000002}};
  std::vector<web::Tri> out;
  std::size_t tris = 0;
  for (auto _ : state) {
    out.clear();
    web::append_gfx_tris_with_tex_swaps(out, mesh, origin, q, swaps);
    tris = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tris));
  state.counters["tris"] = static_cast<double>(tris);
}

void BM_EmitIdentity(benchmark::State& state) { run(state, {}, {1, 0, 0, 0}); }
BENCHMARK(BM_EmitIdentity)->Arg(128)->Arg(181);

void BM_EmitRotated(benchmark::State& state) {
  const float h = std::sqrt(0.5f);
  run(state, {10, -5, 2}, {h, 0, 0, h});
}
BENCHMARK(BM_EmitRotated)->Arg(128)->Arg(181);

}  // namespace
