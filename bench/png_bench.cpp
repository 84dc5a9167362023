// PNG encoding speed and size. Bytes per second count raw pixel bytes in; "png_bytes" is the
// total size of one pass's output and "ratio" that size over the raw pixel bytes.
//
// BM_Png compares, on the same images in one run:
//   encoder 0  encode_png's fast encoder (the default)
//   encoder 1  encode_png's zlib encoder under png_settings (the encoder before the fast one)
//   encoder 2  libspng's fastest settings (level 1, no filter, runs only)
//   encoder 3  zlib level 1 deflating the fast encoder's filtered rows (filters not timed)
//   encoder 4  libdeflate level 1 deflating the same filtered rows (filters not timed)
// over three sets of images:
//   images 0   1024x1024 normal maps (RGB) made by the library from the photographic textures'
//              luminance and from a smooth synthetic height field
//   images 1   1024x1024 photographic textures (RGB): the texture package that
//              scripts/fetch-bench-textures.sh unpacks into build-release/bench-textures (or
//              $VANTREL_BENCH_TEXTURES), each 512x512 texture mirrored 2x2 so that no row repeats
//              within deflate's window; without the package a synthetic fractal texture stands in
//              and the benchmark's label says so
//   images 2   every surface of the built-in sample world: RGBA pixels, normal map (RGB) and
//              height map (grey)
// BM_EncodePng is the zlib encoder's table of settings by deflate level, from which png_settings
// was chosen.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "png_filter.hpp"
#include "tool_allocator.hpp"
#include "vantrel/app/png.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> filtered;  // the fast encoder's filtered rows, filter bytes included
};

constexpr std::uint32_t side = 1024;

// The filtered rows the fast encoder deflates: per row the filter of least estimated cost.
std::vector<std::uint8_t> filter_rows(const Image& im) {
  const std::size_t stride = std::size_t{im.width} * im.channels;
  std::vector<std::uint8_t> out;
  out.reserve((stride + 1) * im.height);
  std::vector<std::uint8_t> scratch(4 * stride);
  const std::vector<std::uint8_t> zeros(stride, 0);
  app::png_detail::FilteredRows rows;
  for (int f = 0; f < 4; ++f) rows.rows[f] = scratch.data() + f * stride;
  for (std::uint32_t y = 0; y < im.height; ++y) {
    const std::uint8_t* row = im.pixels.data() + y * stride;
    const auto cost = app::png_detail::filter_row(row, y == 0 ? zeros.data() : row - stride, stride,
                                                  static_cast<unsigned>(im.channels), rows);
    const auto best = static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
    const std::uint8_t* bytes = best == 0 ? row : rows.rows[best - 1];
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), bytes, bytes + stride);
  }
  return out;
}

std::vector<std::uint8_t> decode_rgb(const fs::path& file, std::uint32_t& w, std::uint32_t& h) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!f || spng_set_png_file(ctx.get(), f.get()) != 0) return {};
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) return {};
  std::vector<std::uint8_t> px(size);
  if (spng_decode_image(ctx.get(), px.data(), size, SPNG_FMT_RGB8, 0) != 0) return {};
  w = ihdr.width;
  h = ihdr.height;
  return px;
}

// A side x side RGB texture from an RGB image of at least side / 2 each way: its top-left
// quarter mirrored into the other three when it is smaller, a crop otherwise.
std::vector<std::uint8_t> mirror_tile(const std::vector<std::uint8_t>& px, std::uint32_t w) {
  std::vector<std::uint8_t> out(std::size_t{side} * side * 3);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint32_t sx = x, sy = y;
      if (w < side) {
        sx = x < side / 2 ? x : side - 1 - x;
        sy = y < side / 2 ? y : side - 1 - y;
      }
      std::copy_n(&px[(std::size_t{sy} * w + sx) * 3], 3, &out[(std::size_t{y} * side + x) * 3]);
    }
  }
  return out;
}

// A fractal value-noise texture in place of the photographs.
std::vector<std::uint8_t> synthetic_photo() {
  std::vector<std::uint8_t> out(std::size_t{side} * side * 3);
  const auto hash = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t v = x * 374761393u + y * 668265263u + c * 2246822519u;
    v = (v ^ (v >> 13)) * 1274126177u;
    return static_cast<float>((v ^ (v >> 16)) & 0xFF);
  };
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      for (std::uint32_t c = 0; c < 3; ++c) {
        float v = 0, weight = 0.5f;
        for (std::uint32_t cell = 128; cell >= 2; cell /= 2, weight *= 0.6f) {
          const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
          const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
          const std::uint32_t gx = x / cell, gy = y / cell;
          const float top = hash(gx, gy, c) * (1 - fx) + hash(gx + 1, gy, c) * fx;
          const float bottom = hash(gx, gy + 1, c) * (1 - fx) + hash(gx + 1, gy + 1, c) * fx;
          v += weight * (top * (1 - fy) + bottom * fy);
        }
        out[(std::size_t{y} * side + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v * 0.8f, 0.0f, 255.0f));
      }
    }
  }
  return out;
}

fs::path textures_folder() {
  if (const char* env = std::getenv("VANTREL_BENCH_TEXTURES")) return env;
  return VANTREL_BENCH_TEXTURES;
}

// The photographic textures, RGB; empty when the package is not unpacked.
std::vector<std::vector<std::uint8_t>> photos() {
  static const std::vector<std::vector<std::uint8_t>> all = [] {
    std::vector<std::vector<std::uint8_t>> out;
    const fs::path dir = textures_folder() / "usr/share/games/colobot/textures";
    for (const char* name : {"desert4.png", "desert5.png", "roca2.png", "rocb2.png", "green02.png", "mix01.png",
                             "objects/wood01.png", "back46.png"}) {
      std::uint32_t w = 0, h = 0;
      const auto px = decode_rgb(dir / name, w, h);
      if (px.empty() || w < side / 2 || h < side / 2 || (w < side) != (h < side)) continue;
      out.push_back(mirror_tile(px, w));
    }
    return out;
  }();
  return all;
}

std::vector<std::uint8_t> rgba_of(const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> out(rgb.size() / 3 * 4, 255);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) std::copy_n(&rgb[3 * i], 3, &out[4 * i]);
  return out;
}

// A smooth height field as grey RGBA: overlapping waves, as a sculpted surface would give.
std::vector<std::uint8_t> smooth_heights() {
  std::vector<std::uint8_t> out(std::size_t{side} * side * 4, 255);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double fx = x / 1024.0 * 6.2832, fy = y / 1024.0 * 6.2832;
      const double v = 128 + 60 * std::sin(3 * fx) * std::cos(2 * fy) + 40 * std::sin(7 * fx + 5 * fy) +
                       20 * std::cos(13 * fy - 4 * fx);
      std::fill_n(&out[(std::size_t{y} * side + x) * 4], 3, static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
    }
  }
  return out;
}

std::vector<Image> make_set(int set) {
  std::vector<Image> out;
  if (set == 0) {
    std::vector<std::vector<std::uint8_t>> sources{smooth_heights()};
    for (const auto& p : photos()) sources.push_back(rgba_of(p));
    if (photos().empty()) sources.push_back(rgba_of(synthetic_photo()));
    for (const auto& rgba : sources) out.push_back({dat::normal_from_luminance(rgba, side, side, 1.0f), side, side, 3, {}});
  } else if (set == 1) {
    for (const auto& p : photos()) out.push_back({p, side, side, 3, {}});
    if (out.empty()) out.push_back({synthetic_photo(), side, side, 3, {}});
  } else {
    const app::World world = app::sample_world_view();
    for (const std::uint32_t did : world.surfaces) {
      web::SurfacePixels s = web::fetch_entity_surface_pixels_impl(*world.source, did, 0, {});
      if (s.width * s.height < 64) continue;  // solid-colour swatches say nothing about compression
      out.push_back({std::move(s.pixels), s.width, s.height, 4, {}});
      if (!s.normal_pixels.empty()) out.push_back({std::move(s.normal_pixels), s.width, s.height, 3, {}});
      if (!s.height_pixels.empty()) out.push_back({std::move(s.height_pixels), s.width, s.height, 1, {}});
    }
  }
  for (Image& im : out) im.filtered = filter_rows(im);
  return out;
}

const std::vector<Image>& images(int set) {
  static const std::vector<Image> sets[3] = {make_set(0), make_set(1), make_set(2)};
  return sets[set];
}

// One image's compressed size, or 0 on failure.
std::size_t encode_one(const Image& im, int encoder, libdeflate_compressor* deflater, std::vector<std::uint8_t>& buffer) {
  switch (encoder) {
    case 0:
    case 1:
    case 2: {
      app::PngSettings settings = app::png_settings;
      if (encoder == 1) settings.encoder = app::PngEncoder::Zlib;
      if (encoder == 2) settings = {1, app::PngFilters::None, app::PngDeflate::RunLength, app::PngEncoder::Zlib};
      const auto png = app::encode_png(im.pixels, im.width, im.height, im.channels, settings);
      return png ? png->size() : 0;
    }
    case 3: {
      uLongf size = compressBound(im.filtered.size());
      buffer.resize(size);
      return compress2(buffer.data(), &size, im.filtered.data(), im.filtered.size(), 1) == Z_OK ? size : 0;
    }
    default:
      buffer.resize(libdeflate_zlib_compress_bound(deflater, im.filtered.size()));
      return libdeflate_zlib_compress(deflater, im.filtered.data(), im.filtered.size(), buffer.data(), buffer.size());
  }
}

void BM_Png(benchmark::State& state) {
  const auto set = static_cast<int>(state.range(0));
  const auto encoder = static_cast<int>(state.range(1));
  const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> deflater(
      libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
  std::vector<std::uint8_t> buffer;
  std::size_t raw = 0;
  std::size_t encoded = 0;
  for (const Image& im : images(set)) raw += im.pixels.size();
  for (auto _ : state) {
    encoded = 0;
    for (const Image& im : images(set)) {
      const std::size_t n = encode_one(im, encoder, deflater.get(), buffer);
      if (n == 0) {
        state.SkipWithError("encoding failed");
        return;
      }
      encoded += n;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(raw * state.iterations()));
  state.counters["png_bytes"] = static_cast<double>(encoded);
  state.counters["ratio"] = static_cast<double>(encoded) / static_cast<double>(raw);
  state.counters["images"] = static_cast<double>(images(set).size());
  if (set < 2 && photos().empty()) state.SetLabel("synthetic texture: run scripts/fetch-bench-textures.sh");
}
BENCHMARK(BM_Png)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}})
    ->ArgNames({"images", "encoder"})
    ->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const app::PngSettings settings{static_cast<int>(state.range(0)), static_cast<app::PngFilters>(state.range(1)),
                                  static_cast<app::PngDeflate>(state.range(2)), app::PngEncoder::Zlib};
  std::size_t raw = 0;
  std::size_t encoded = 0;
  for (const Image& image : images(2)) raw += image.pixels.size();
  for (auto _ : state) {
    encoded = 0;
    for (const Image& image : images(2)) {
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
