// The triangle emitter on a grid mesh of side N: (N-1)^2 quads, two triangles each (about 32 000
// triangles at N = 128), at identity placement and with a rotation and a translation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/web/gfx_tris.hpp"

using namespace vantrel;

namespace {

void run(benchmark::State& state, common::Vector3 origin, common::Quaternion q) {
  const auto mesh = test::grid_mesh(0x01000001, static_cast<int>(state.range(0)), 0x08000001).build();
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
