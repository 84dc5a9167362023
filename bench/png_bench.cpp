// PNG size against encoding time, by deflate level, on the maps the server sends: every surface
// of the built-in sample world as RGBA pixels, normal map (RGB) and height map (grey). The
// "png_bytes" counter is the total size of one pass's files and "ratio" that size over the raw
// pixel bytes; bytes per second count raw pixel bytes in. The settings the tool uses
// (png_settings) are chosen from this table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/app/png.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace {

using namespace vantrel;

struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
};

const std::vector<Image>& images() {
  static const std::vector<Image> all = [] {
    const app::World world = app::sample_world_view();
    std::vector<Image> out;
    for (const std::uint32_t did : world.surfaces) {
      web::SurfacePixels s = web::fetch_entity_surface_pixels_impl(*world.source, did, 0, {});
      if (s.width * s.height < 64) continue;  // solid-colour swatches say nothing about compression
      out.push_back({std::move(s.pixels), s.width, s.height, 4});
      if (!s.normal_pixels.empty()) out.push_back({std::move(s.normal_pixels), s.width, s.height, 3});
      if (!s.height_pixels.empty()) out.push_back({std::move(s.height_pixels), s.width, s.height, 1});
    }
    return out;
  }();
  return all;
}

void BM_EncodePng(benchmark::State& state) {
  const app::PngSettings settings{static_cast<int>(state.range(0)), static_cast<app::PngFilters>(state.range(1)),
                                  static_cast<app::PngDeflate>(state.range(2))};
  std::size_t raw = 0;
  std::size_t encoded = 0;
  for (const Image& image : images()) raw += image.pixels.size();
  for (auto _ : state) {
    encoded = 0;
    for (const Image& image : images()) {
      auto png = app::encode_png(image.pixels, image.width, image.height, image.channels, settings);
      if (!png) {
        state.SkipWithError(png.error().c_str());
        return;
      }
      encoded += png->size();
      benchmark::DoNotOptimize(png);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw * state.iterations()));
  state.counters["png_bytes"] = static_cast<double>(encoded);
  state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(raw);
}
// Arguments: deflate level, the row filters (0 all, 1 Paeth, 2 up, 3 sub, 4 none) and the
// deflate search (0 matches, 1 runs only; the level hardly matters to runs).
BENCHMARK(BM_EncodePng)
    ->ArgsProduct({{1, 4, 6, 9}, {0, 1, 2, 3, 4}, {0}})
    ->ArgsProduct({{0, 4}, {0, 1, 2, 3, 4}, {1}})
    ->ArgNames({"level", "filters", "deflate"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
