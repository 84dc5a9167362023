// DXT1/3/5 decoding of 256x256, 1024x1024 and 4096x4096 images, beside the squish library's
// DecompressImage on the same data and a memcpy of the RGBA output size. Throughput is counted in
// output bytes (width x height x 4), so the rows of one size compare directly.
//
// BM_DecodeInto decodes into one buffer allocated before the loop (as a caller that reuses its
// buffer does), once per instruction-set level: level 0 is the portable path, 1 AVX2, 2 AVX-512
// (levels the processor lacks are skipped). BM_Decode is the vector-returning form, which
// allocates and zero-fills its output on every call. Rates use wall time: Debian's squish
// decodes on OpenMP threads, whose work the main thread's CPU time would miss. Run with
// OMP_NUM_THREADS=1 for a one-thread comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "memcpy_baseline.hpp"
#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/simd_level.hpp"
#include "tool_allocator.hpp"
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

void BM_DecodeInto(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const auto level = static_cast<SimdLevel>(state.range(2));
  if (level > detected_simd_level()) {
    state.SkipWithError("level not supported by this processor");
    return;
  }
  force_simd_level(level);
  const auto data = random_blocks(format, size);
  const auto decode = format == Dxt1 ? &decompress_dxt1_into : format == Dxt3 ? &decompress_dxt3_into : &decompress_dxt5_into;
  std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
  benchmark::DoNotOptimize(decode(data, size, size, out, std::size_t{size} * 4));  // pages in
  for (auto _ : state) {
    benchmark::DoNotOptimize(decode(data, size, size, out, std::size_t{size} * 4));
    benchmark::ClobberMemory();
  }
  force_simd_level(std::nullopt);
  set_output_bytes(state, size);
}

#if VANTREL_HAVE_SQUISH
// The peer writes into a buffer allocated once, outside the loop.
void BM_Squish(benchmark::State& state) {
  const int format = static_cast<int>(state.range(0));
  const auto size = static_cast<std::uint32_t>(state.range(1));
  const auto data = random_blocks(format, size);
  const int flag = format == Dxt1 ? squish::kDxt1 : format == Dxt3 ? squish::kDxt3 : squish::kDxt5;
  std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
  squish::DecompressImage(out.data(), static_cast<int>(size), static_cast<int>(size), data.data(), flag);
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
  const std::vector<std::uint8_t> src(std::size_t{size} * size * 4, 1);
  vantrel::bench::memcpy_baseline(state, src);
}

// What every vector-returning decode pays before its first block: allocating and zero-filling
// the output.
void BM_AllocateOutput(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
    benchmark::DoNotOptimize(out.data());
  }
  set_output_bytes(state, size);
}

constexpr int sizes[] = {256, 1024, 4096};

void formats_and_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dxt", "size"});
  for (int format : {Dxt1, Dxt3, Dxt5}) {
    for (int size : sizes) b->Args({format, size});
  }
}

void formats_sizes_and_levels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"dxt", "size", "level"});
  for (int format : {Dxt1, Dxt3, Dxt5}) {
    for (int size : sizes) {
      for (int level : {0, 1, 2}) b->Args({format, size, level});
    }
  }
}

void output_sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"", "size"});
  for (int size : sizes) b->Args({0, size});
}

BENCHMARK(BM_DecodeInto)->Apply(formats_sizes_and_levels)->UseRealTime();
BENCHMARK(BM_Decode)->Apply(formats_and_sizes)->UseRealTime();
#if VANTREL_HAVE_SQUISH
BENCHMARK(BM_Squish)->Apply(formats_and_sizes)->UseRealTime();
#endif
BENCHMARK(BM_AllocateOutput)->Apply(output_sizes)->UseRealTime();
BENCHMARK(BM_MemcpyOutput)->Apply(output_sizes)->UseRealTime();

}  // namespace
