// Image analysis of a surface texture: normal map, height map and statistics, each alone and all
// three together, against a memcpy of the same RGBA bytes. Rates are in pixels per second
// (items) and RGBA bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/dat/surface_classify.hpp"

using namespace vantrel::dat;

namespace {

// A textured image: smooth waves plus a little hashed noise, so that no stage sees a flat field.
std::vector<std::uint8_t> texture(std::uint32_t side) {
  std::vector<std::uint8_t> px(std::size_t{side} * side * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::size_t i = (std::size_t{y} * side + x) * 4;
      px[i] = static_cast<std::uint8_t>((x * 3 + (seed >> 28)) & 0xFF);
      px[i + 1] = static_cast<std::uint8_t>((y * 5 + (seed >> 26)) & 0xFF);
      px[i + 2] = static_cast<std::uint8_t>(((x ^ y) + (seed >> 29)) & 0xFF);
      px[i + 3] = 255;
    }
  }
  return px;
}

void report(benchmark::State& state, std::uint32_t side) {
  const auto pixels = static_cast<std::int64_t>(side) * side;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixels * 4);
}

void BM_NormalMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  for (auto _ : state) benchmark::DoNotOptimize(normal_from_luminance(px, side, side, 1.0f));
  report(state, side);
}

void BM_HeightMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  for (auto _ : state) benchmark::DoNotOptimize(height_from_luminance(px, side, side, 1.0f));
  report(state, side);
}

void BM_ComputeStats(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  for (auto _ : state) benchmark::DoNotOptimize(compute_stats(px, side, side));
  report(state, side);
}

// What surface pixel fetching runs per textured surface.
void BM_WholeAnalysis(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify(compute_stats(px, side, side), 0));
    benchmark::DoNotOptimize(normal_from_luminance(px, side, side, 1.0f));
    benchmark::DoNotOptimize(height_from_luminance(px, side, side, 1.0f));
  }
  report(state, side);
}

void BM_MemcpyRgba(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  std::vector<std::uint8_t> out(px.size());
  for (auto _ : state) {
    std::memcpy(out.data(), px.data(), px.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, side);
}

}  // namespace

BENCHMARK(BM_NormalMap)->Arg(256)->Arg(1024);
BENCHMARK(BM_HeightMap)->Arg(256)->Arg(1024);
BENCHMARK(BM_ComputeStats)->Arg(256)->Arg(1024);
BENCHMARK(BM_WholeAnalysis)->Arg(256)->Arg(1024);
BENCHMARK(BM_MemcpyRgba)->Arg(256)->Arg(1024);
