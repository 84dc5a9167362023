// One textured surface end to end (fetch, texture read, DXT1 decode, statistics and
// classification, normal map, height map) for 256x256, 1024x1024 and 4096x4096 textures (fresh
// results per call, and a worker's reused result and workspace), each stage alone,
// and a memcpy of the RGBA bytes as the baseline. Rates are in pixels per second (items) and
// RGBA bytes per second. The batch pair shows what sharing saves when 13 entities show the same
// five surfaces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/test_support/texture_builder.hpp"
#include "vantrel/web/surface_overrides.hpp"
#include "vantrel/web/surface_pixels.hpp"
#include "tool_allocator.hpp"

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr std::uint32_t surface_did = 0x08000001;
constexpr std::uint32_t texture_did = 0x06000001;

// DXT1 blocks whose endpoints follow a smooth gradient across the image, with hashed indices so
// that every block has texture and no stage sees a flat field.
Bytes dxt1_blocks(std::uint32_t side) {
  Bytes out;
  // A DXT1 block covers 4x4 pixels in 8 bytes. So a 256 side gives 64 blocks per row, 4096 blocks
  // and 32768 bytes, and the reserve makes that exact.
  const std::uint32_t blocks = side / 4;
  out.reserve(std::size_t{blocks} * blocks * 8);
  // The seed starts fixed and advances one linear congruential step per block in row order, so
  // every run and every call builds identical bytes.
  std::uint32_t seed = 12345;
  for (std::uint32_t by = 0; by < blocks; ++by) {
    for (std::uint32_t bx = 0; bx < blocks; ++bx) {
      seed = seed * 1664525u + 1013904223u;
      // The endpoints scale with block position into the 5-6-5 ranges. With 64 blocks, bx=63 gives
      // r=63*31/64=30. The second endpoint mirrors the first, so the two never coincide on red or
      // green.
      const std::uint32_t r = bx * 31 / blocks, g = by * 63 / blocks, b = (bx ^ by) & 31;
      const auto block = colour_block(rgb565(r, g, b), rgb565(31 - r, 63 - g, 31 - b), seed);
      out.insert(out.end(), block.begin(), block.end());
    }
  }
  return out;
}

dat::Texture bench_texture(std::uint32_t side) {
  dat::Texture t = make_texture(dat::PixelFormatKind::Dxt1, static_cast<std::int32_t>(side),
                                static_cast<std::int32_t>(side), dxt1_blocks(side));
  // The id is set to texture_did so the encoded texture carries the same id it is stored under in
  // the source.
  t.id = texture_did;
  return t;
}

// Builds a three-record chain. The surface names the 0x05000001 record, which lists texture_did,
// which holds the encoded DXT1 texture.
dat::InMemorySource world(std::uint32_t side) {
  dat::InMemorySource source;
  dat::Surface s;
  s.surface_type = 0x2;
  s.texture_refs = dat::TextureRefs{0x05000001, 0};
  source.insert(surface_did, encode(s));
  source.insert(0x05000001, encode(dat::SurfaceTexture{0x05000001, 0, 0, {texture_did}}));
  source.insert(texture_did, encode(bench_texture(side)));
  return source;
}

std::vector<std::uint8_t> decoded(std::uint32_t side) {
  // The palette callback returns a default-constructed Palette, and the result is dereferenced
  // unchecked, so this assumes the decode succeeds.
  return *bench_texture(side).to_rgba8([](std::uint32_t) { return std::expected<dat::Palette, std::string>{}; });
}

void report(benchmark::State& state, std::uint32_t side, std::int64_t surfaces = 1) {
  // Pixels per iteration are side squared times the surface count; bytes are four per pixel. For
  // the batch pair, 256*256*65 = 4,259,840 pixels per iteration.
  const auto pixels = static_cast<std::int64_t>(side) * side * surfaces;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pixels * 4);
}

void BM_EndToEnd(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto source = world(side);
  for (auto _ : state) {
    // The result is built fresh on each call, so its allocations are part of the timing.
    // DoNotOptimize keeps the compiler from dropping the call.
    benchmark::DoNotOptimize(web::fetch_entity_surface_pixels_impl(source, surface_did, 0, {}));
  }
  report(state, side);
}

// The same surface fetched by a worker that reuses its result and workspace from call to call.
void BM_EndToEndInto(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto source = world(side);
  web::SurfacePixels out;
  web::SurfacePixelsWorkspace workspace;
  // This untimed first call sizes the result and workspace, so timed iterations measure only
  // reuse.
  web::fetch_entity_surface_pixels_into(out, workspace, source, surface_did, 0, {});
  for (auto _ : state) {
    web::fetch_entity_surface_pixels_into(out, workspace, source, surface_did, 0, {});
    benchmark::DoNotOptimize(out.pixels.data());
  }
  report(state, side);
}

void BM_MemcpyRgba(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto src = decoded(side);
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    // ClobberMemory makes the copied bytes count as written, so the memcpy cannot be elided.
    benchmark::ClobberMemory();
  }
  report(state, side);
}

void BM_StageFetchAndRead(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto source = world(side);
  for (auto _ : state) {
    // Fetch and unpack are timed together. The fetch result is dereferenced unchecked, assuming
    // the texture record is present.
    auto bytes = dat::fetch_portal(source, texture_did);
    dat::ByteCursor cur(*bytes);
    benchmark::DoNotOptimize(dat::Texture::unpack(cur));
  }
  report(state, side);
}

void BM_StageDecode(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto t = bench_texture(side);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        t.to_rgba8([](std::uint32_t) { return std::expected<dat::Palette, std::string>{}; }));
  }
  report(state, side);
}

void BM_StageClassify(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = decoded(side);
  for (auto _ : state) {
    // Statistics are recomputed each iteration, so this times both compute_stats and
    // classification. The 0x2 and surface_did match the record the world builds.
    benchmark::DoNotOptimize(web::classify_with_overrides(dat::compute_stats(px, side, side), 0x2, surface_did));
  }
  report(state, side);
}

void BM_StageNormalMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = decoded(side);
  // The strength is fixed at 1.0 here and in the height-map stage, so their timings compare like
  // for like.
  for (auto _ : state) benchmark::DoNotOptimize(dat::normal_from_luminance(px, side, side, 1.0f));
  report(state, side);
}

void BM_StageHeightMap(benchmark::State& state) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  const auto px = decoded(side);
  for (auto _ : state) benchmark::DoNotOptimize(dat::height_from_luminance(px, side, side, 1.0f));
  report(state, side);
}

// 13 entities showing the same five 256x256 surfaces: the batch computes each surface once.
dat::InMemorySource five_surfaces() {
  dat::InMemorySource source;
  for (std::uint32_t i = 0; i < 5; ++i) {
    dat::Surface s;
    s.surface_type = 0x2;
    s.texture_refs = dat::TextureRefs{0x05000001 + i, 0};
    source.insert(surface_did + i, encode(s));
    source.insert(0x05000001 + i, encode(dat::SurfaceTexture{0x05000001 + i, 0, 0, {texture_did + i}}));
    // Each of the five textures has the same pixel data. Only the id differs, matching the key it
    // is inserted under.
    dat::Texture t = bench_texture(256);
    t.id = texture_did + i;
    source.insert(texture_did + i, encode(t));
  }
  return source;
}

std::vector<web::EntitySurfaces> thirteen_entities() {
  std::vector<web::EntitySurfaces> out(13);
  // Every entity lists the same five surface DIDs, giving 65 requests with only 5 distinct
  // surfaces.
  for (auto& e : out) e.surface_dids = {surface_did, surface_did + 1, surface_did + 2, surface_did + 3, surface_did + 4};
  return out;
}

void BM_ThirteenEntitiesOneByOne(benchmark::State& state) {
  const auto source = five_surfaces();
  const auto entities = thirteen_entities();
  for (auto _ : state) {
    for (const auto& e : entities) {
      for (std::uint32_t did : e.surface_dids) {
        // Each of the 65 requests is computed in full, with no sharing between them.
        benchmark::DoNotOptimize(web::fetch_entity_surface_pixels_impl(source, did, 0, {}));
      }
    }
  }
  report(state, 256, 13 * 5);
}

void BM_ThirteenEntitiesBatch(benchmark::State& state) {
  const auto source = five_surfaces();
  const auto entities = thirteen_entities();
  for (auto _ : state) benchmark::DoNotOptimize(web::fetch_entity_surface_pixels_batch(source, entities));
  // Both batch benchmarks report 65 surfaces per iteration, even though the batch computes only
  // five, so their rates compare directly.
  report(state, 256, 13 * 5);
}

}  // namespace

// Only the end-to-end pair runs at 4096. The stages and the memcpy baseline stop at 1024.
BENCHMARK(BM_EndToEnd)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EndToEndInto)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyRgba)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageFetchAndRead)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDecode)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageClassify)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageNormalMap)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageHeightMap)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
// The pair reports in milliseconds, since each iteration handles 65 surfaces.
BENCHMARK(BM_ThirteenEntitiesOneByOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThirteenEntitiesBatch)->Unit(benchmark::kMillisecond);
