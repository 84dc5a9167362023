// The keyframe batch over models of a realistic size: 30 parts, each its own grid mesh of 98
// triangles (2 940 triangles a model), and a 40-frame cycle with hooks. Run for 4 and 25 models,
// reported as models per second; a linear batch shows the same rate for both.
//
// Beside it, the two halves of the work timed alone over the same records: fetching and decoding
// every record a build reads (decode only), and emitting the triangles of already decoded meshes
// (emission only); and the baseline, copying the bytes of those records (memcpy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/pose.hpp"
#include "tool_allocator.hpp"

using namespace vantrel;

namespace {

constexpr std::uint32_t part_count = 30;
constexpr int grid_side = 8;  // 49 quads: 98 triangles a part
constexpr std::uint32_t cycle_frames = 40;
constexpr std::uint32_t stance = 0x3D;

struct Models {
  dat::InMemorySource source;
  std::vector<std::uint32_t> setup_dids;
  std::vector<std::uint32_t> record_dids;  // every record one build fetches, in order
  std::size_t record_bytes = 0;
};

// Model m: setup 0x02000000 + m, meshes 0x01000000 + m * 256 + p, its own motion table and a
// cycle animation; the idle cycle and the command-0 cycle both play the animation.
Models make_models(std::uint32_t count) {
  Models out;
  for (std::uint32_t m = 0; m < count; ++m) {
    const std::uint32_t setup_did = 0x02000000 + m;
    const std::uint32_t table_did = 0x09000000 + m;
    const std::uint32_t anim_did = 0x03000000 + m;
    std::vector<std::uint32_t> parts;
    for (std::uint32_t p = 0; p < part_count; ++p) {
      const std::uint32_t mesh_did = 0x01000000 + m * 256 + p;
      out.source.insert(mesh_did, test::grid_mesh(mesh_did, grid_side, 0x08000000 + p).bytes());
      parts.push_back(mesh_did);
    }
    dat::SetupModel setup = test::setup_model(setup_did, parts);
    setup.default_motion_table = table_did;
    setup.placement_frames[0].anim_frame = test::tagged_pose(part_count, 0.0f);
    test::serve(out.source, setup);
    test::serve(out.source,
                test::motion_table(table_did, stance, {{stance, 0x41000003}},
                                   {{test::cycle_key(stance, 0x41000003), test::motion_data({test::anim_range(anim_did)})},
                                    {test::cycle_key(stance, 0), test::motion_data({test::anim_range(anim_did)})}}));
    dat::Animation anim = test::animation(anim_did, part_count, cycle_frames);
    for (std::uint32_t f = 0; f < cycle_frames; f += 10) anim.part_frames[f].hooks = {test::fixed_hook(1, 1)};
    test::serve(out.source, anim);

    out.setup_dids.push_back(setup_did);
    out.record_dids.insert(out.record_dids.end(), {setup_did, table_did, anim_did});
    out.record_dids.insert(out.record_dids.end(), parts.begin(), parts.end());
    out.record_dids.insert(out.record_dids.end(), {setup_did, table_did, anim_did});
  }
  for (const std::uint32_t did : out.record_dids) out.record_bytes += dat::fetch_portal(out.source, did)->size();
  return out;
}

void report(benchmark::State& state, const Models& models) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * models.setup_dids.size()));
  state.counters["record_bytes"] = static_cast<double>(models.record_bytes);
}

void BM_KeyframesBatch(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  std::size_t tris = 0;
  for (auto _ : state) {
    const auto results = web::build_entity_animation_data_batch(models.source, models.setup_dids);
    tris = 0;
    for (const auto& r : results) {
      for (const auto& bucket : r.value().part_tris) tris += bucket.size();
    }
    benchmark::DoNotOptimize(results.data());
  }
  report(state, models);
  state.counters["tris_per_model"] = static_cast<double>(tris) / static_cast<double>(models.setup_dids.size());
}
BENCHMARK(BM_KeyframesBatch)->Arg(4)->Arg(25)->Unit(benchmark::kMillisecond);

// Fetching and decoding every record the batch reads, with the decoder of its kind.
void BM_DecodeOnly(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::uint32_t did : models.record_dids) {
      const auto bytes = dat::fetch_portal(models.source, did);
      dat::ByteCursor cur(*bytes);
      bool ok = false;
      if (dat::is_did_type(did, dat::DidType::GfxObj)) ok = dat::GfxObj::unpack(cur).has_value();
      else if (dat::is_did_type(did, dat::DidType::SetupModel)) ok = dat::SetupModel::unpack(cur).has_value();
      else if (dat::is_did_type(did, dat::DidType::MotionTable)) ok = dat::MotionTable::read(cur).has_value();
      else ok = dat::Animation::read(cur).has_value();
      benchmark::DoNotOptimize(ok);
    }
  }
  report(state, models);
}
BENCHMARK(BM_DecodeOnly)->Arg(4)->Arg(25)->Unit(benchmark::kMillisecond);

// The idle pose of every model (motion table, then frame 0 of its animation), and the same frame
// taken by decoding the whole animation, as the idle pose was taken before.
void BM_IdleFrame(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  std::vector<dat::SetupModel> setups;
  for (const std::uint32_t did : models.setup_dids) {
    const auto bytes = dat::fetch_portal(models.source, did);
    dat::ByteCursor cur(*bytes);
    setups.push_back(*dat::SetupModel::unpack(cur));
  }
  for (auto _ : state) {
    for (const auto& setup : setups) benchmark::DoNotOptimize(web::try_resolve_idle_anim_frame(models.source, setup));
  }
  report(state, models);
}
BENCHMARK(BM_IdleFrame)->Arg(4)->Arg(25)->Unit(benchmark::kMicrosecond);

void BM_IdleFrameFullDecode(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    for (std::uint32_t m = 0; m < models.setup_dids.size(); ++m) {
      const auto bytes = dat::fetch_portal(models.source, 0x03000000 + m);
      dat::ByteCursor cur(*bytes);
      auto anim = dat::Animation::read(cur);
      benchmark::DoNotOptimize(std::move(anim->part_frames.front()));
    }
  }
  report(state, models);
}
BENCHMARK(BM_IdleFrameFullDecode)->Arg(4)->Arg(25)->Unit(benchmark::kMicrosecond);

// Emitting the parts of already decoded meshes into one bucket each, in their own space.
void BM_EmitOnly(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  std::vector<dat::GfxObj> meshes;
  for (const std::uint32_t did : models.record_dids) {
    if (!dat::is_did_type(did, dat::DidType::GfxObj)) continue;
    const auto bytes = dat::fetch_portal(models.source, did);
    dat::ByteCursor cur(*bytes);
    meshes.push_back(*dat::GfxObj::unpack(cur));
  }
  for (auto _ : state) {
    std::vector<std::vector<web::Tri>> buckets(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      web::append_gfx_tris_with_tex_swaps(buckets[i], meshes[i], {}, {1, 0, 0, 0}, {});
    }
    benchmark::DoNotOptimize(buckets.data());
  }
  report(state, models);
}
BENCHMARK(BM_EmitOnly)->Arg(4)->Arg(25)->Unit(benchmark::kMillisecond);

// Baseline: copying the bytes of every record the batch reads.
void BM_MemcpyRecords(benchmark::State& state) {
  const Models models = make_models(static_cast<std::uint32_t>(state.range(0)));
  std::vector<dat::Bytes> records;
  for (const std::uint32_t did : models.record_dids) records.push_back(*dat::fetch_portal(models.source, did));
  std::vector<std::uint8_t> dst(models.record_bytes);
  for (auto _ : state) {
    std::size_t at = 0;
    for (const auto& r : records) {
      std::memcpy(dst.data() + at, r.data(), r.size());
      at += r.size();
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  report(state, models);
}
BENCHMARK(BM_MemcpyRecords)->Arg(4)->Arg(25)->Unit(benchmark::kMillisecond);

}  // namespace
