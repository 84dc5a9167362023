// Image analysis of a surface texture: normal map, height map and statistics, each alone, and all
// three together (the separate functions as before, and analyse_image with a reused workspace
// and reused outputs), at 256x256, 1024x1024 and 4096x4096, against a memcpy of the same RGBA
// bytes. The 3x3 blur runs beside OpenCV's GaussianBlur (3x3, replicated border, one thread) on
// the same float field when OpenCV is installed, and the normal map beside OpenCV's luminance and
// two Sobel calls. Rates are in pixels per second (items) and
// RGBA bytes per second (float bytes for the blur). A level argument forces the instruction set:
// 0 portable, 1 AVX2, 2 AVX-512; levels the processor lacks are skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memcpy_baseline.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/dat/simd_level.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "tool_allocator.hpp"
#if VANTREL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

std::vector<float> field(std::uint32_t side) {
  const auto px = texture(side);
  std::vector<float> f(std::size_t{side} * side);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(px[4 * i]) / 255.0f;
  return f;
}

void report(benchmark::State& state, std::uint32_t side, std::int64_t bytes_per_pixel = 4) {
  const auto pixels = static_cast<std::int64_t>(side) * side;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixels * bytes_per_pixel);
}

// Forces the level of argument 1 for the benchmark's lifetime; false when the processor lacks it.
class Level {
 public:
  explicit Level(benchmark::State& state) : ok_(static_cast<SimdLevel>(state.range(1)) <= detected_simd_level()) {
    if (ok_) force_simd_level(static_cast<SimdLevel>(state.range(1)));
    else state.SkipWithError("level not supported by this processor");
  }
  ~Level() { force_simd_level(std::nullopt); }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

void BM_NormalMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const Level level(state);
  if (!level) return;
  const auto px = texture(side);
  for (auto _ : state) benchmark::DoNotOptimize(normal_from_luminance(px, side, side, 1.0f));
  report(state, side);
}

void BM_HeightMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const Level level(state);
  if (!level) return;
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

// What surface pixel fetching ran per textured surface before analyse_image: three separate
// calls, each allocating its outputs.
void BM_WholeAnalysisSeparate(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const Level level(state);
  if (!level) return;
  const auto px = texture(side);
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify(compute_stats(px, side, side), 0));
    benchmark::DoNotOptimize(normal_from_luminance(px, side, side, 1.0f));
    benchmark::DoNotOptimize(height_from_luminance(px, side, side, 1.0f));
  }
  report(state, side);
}

// The same three results from analyse_image, with the workspace and outputs of a worker that
// analyses one image after another.
void BM_WholeAnalysis(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const Level level(state);
  if (!level) return;
  const auto px = texture(side);
  ImageAnalysisWorkspace ws;
  std::vector<std::uint8_t> normal, height;
  // The worker's buffers exist before the first timed call, as they do after its first image.
  benchmark::DoNotOptimize(analyse_image(px, side, side, BumpMapSettings{}, normal, height, ws));
  for (auto _ : state) {
    benchmark::DoNotOptimize(classify(analyse_image(px, side, side, BumpMapSettings{}, normal, height, ws), 0));
    benchmark::ClobberMemory();
  }
  report(state, side);
}

void BM_Blur(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const Level level(state);
  if (!level) return;
  const auto f = field(side);
  std::vector<float> out(f.size());
  benchmark::DoNotOptimize(gaussian_blur_3x3_into(f, side, side, out));
  for (auto _ : state) {
    benchmark::DoNotOptimize(gaussian_blur_3x3_into(f, side, side, out));
    benchmark::ClobberMemory();
  }
  report(state, side);
}

#if VANTREL_HAVE_OPENCV
void BM_BlurOpenCv(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  cv::setNumThreads(1);
  auto f = field(side);
  const cv::Mat src(static_cast<int>(side), static_cast<int>(side), CV_32F, f.data());
  cv::Mat dst(static_cast<int>(side), static_cast<int>(side), CV_32F);
  cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
  for (auto _ : state) {
    cv::GaussianBlur(src, dst, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
  report(state, side);
}

// The peer of the normal map: OpenCV's luminance of the RGBA image and its two Sobel gradients
// (3x3, float results), one thread, into matrices kept from call to call (OpenCV reuses a
// destination of the right size), where normal_from_luminance returns a fresh list each call.
void BM_LuminanceSobelOpenCv(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  cv::setNumThreads(1);
  auto px = texture(side);
  const cv::Mat src(static_cast<int>(side), static_cast<int>(side), CV_8UC4, px.data());
  cv::Mat grey, dx, dy;
  const auto run = [&] {
    cv::cvtColor(src, grey, cv::COLOR_RGBA2GRAY);
    cv::Sobel(grey, dx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(grey, dy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REPLICATE);
  };
  run();
  for (auto _ : state) {
    run();
    benchmark::DoNotOptimize(dx.data);
    benchmark::DoNotOptimize(dy.data);
    benchmark::ClobberMemory();
  }
  report(state, side);
}
#endif

void BM_MemcpyRgba(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = texture(side);
  vantrel::bench::memcpy_baseline(state, px);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * side * side);
}

void sizes_and_levels(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "level"});
  for (int size : {256, 1024, 4096}) {
    for (int level : {0, 1, 2}) b->Args({size, level});
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size"});
  for (int size : {256, 1024, 4096}) b->Args({size});
}

}  // namespace

BENCHMARK(BM_NormalMap)->Apply(sizes_and_levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeightMap)->Apply(sizes_and_levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeStats)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeAnalysisSeparate)->Apply(sizes_and_levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeAnalysis)->Apply(sizes_and_levels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Blur)->Apply(sizes_and_levels)->Unit(benchmark::kMicrosecond);
#if VANTREL_HAVE_OPENCV
BENCHMARK(BM_BlurOpenCv)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LuminanceSobelOpenCv)->Apply(sizes)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_MemcpyRgba)->Apply(sizes)->Unit(benchmark::kMicrosecond);
