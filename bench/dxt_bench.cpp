// DXT1/3/5 decoding of 256x256 and 1024x1024 images, beside the squish library's DecompressImage
// on the same data and a memcpy of the RGBA output size. Throughput is counted in output bytes
// (width x height x 4), so the three rows of one size compare directly. Rates use wall time:
// Debian's squish decodes on OpenMP threads, whose work the main thread's CPU time would miss.
// Run with OMP_NUM_THREADS=1 for a one-thread comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "vantrel/dat/file_type/dxt.hpp"
#if VANTREL_HAVE_SQUISH
#include <squish.h>
#endif

using namespace vantrel::dat;

namespace {

enum FormatArg { Dxt1 = 1, Dxt3 = 3, Dxt5 = 5 };

std::size_t block_bytes(int format) { return format == Dxt1 ? 8 : 16; }

// Random blocks: every colour and alpha mode appears in roughly equal measure.
std::vector<std::uint8_t> random_blocks(int format, std::uint32_t size) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(std::size_t{size / 4} * (size / 4) * block_bytes(format));
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

void set_output_bytes(benchmark::State& state, std::uint32_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * size * 4);
}

void BM_Decode(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const auto data = random_blocks(format, size);
  const auto decode = format == Dxt1 ? &decompress_dxt1 : format == Dxt3 ? &decompress_dxt3 : &decompress_dxt5;
  for (auto _ : state) {
    auto out = decode(data, size, size);
    benchmark::DoNotOptimize(out->data());
  }
  set_output_bytes(state, size);
}

#if VANTREL_HAVE_SQUISH
// The peer writes into a buffer allocated once, outside the loop (our decoder allocates and
// zero-fills its output on every call).
void BM_Squish(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const auto data = random_blocks(format, size);
  const int flag = format == Dxt1 ? squish::kDxt1 : format == Dxt3 ? squish::kDxt3 : squish::kDxt5;
  std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
  for (auto _ : state) {
    squish::DecompressImage(out.data(), static_cast<int>(size), static_cast<int>(size), data.data(), flag);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_output_bytes(state, size);
}
#endif

void BM_MemcpyOutput(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(1));
  std::vector<std::uint8_t> src(std::size_t{size} * size * 4, 1), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  set_output_bytes(state, size);
}

// What every decode pays before its first block: allocating and zero-filling the output.
void BM_AllocateOutput(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
    benchmark::DoNotOptimize(out.data());
  }
  set_output_bytes(state, size);
}

void formats_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dxt", "size"});
  for (int format : {Dxt1, Dxt3, Dxt5}) {
    for (int size : {256, 1024}) b->Args({format, size});
  }
}

BENCHMARK(BM_Decode)->Apply(formats_and_sizes)->UseRealTime();
#if VANTREL_HAVE_SQUISH
BENCHMARK(BM_Squish)->Apply(formats_and_sizes)->UseRealTime();
#endif
BENCHMARK(BM_AllocateOutput)->Args({0, 256})->Args({0, 1024})->ArgNames({"", "size"})->UseRealTime();
BENCHMARK(BM_MemcpyOutput)->Args({0, 256})->Args({0, 1024})->ArgNames({"", "size"})->UseRealTime();

}  // namespace
