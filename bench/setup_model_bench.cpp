// Unpacking a many-part model and reading a long animation, against a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include "memcpy_baseline.hpp"

#include <cstring>
#include <vector>

#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

namespace {

// 64 parts, 8 placement frames (one with hooks), 8 lights, every optional section.
const Bytes& model_bytes() {
  // The static lambda builds and packs the model once, and every benchmark here, including
  // BM_Memcpy, shares these same bytes.
  static const Bytes bytes = [] {
    SetupModel m = rich_setup_model(0x02000001, 64);
    // Placement frames 2 to 7 get poses tagged with their own id, so no two of them encode the
    // same values.
    for (int id = 2; id < 8; ++id) m.placement_frames[id].anim_frame = tagged_pose(64, static_cast<float>(id));
    // Copying light 3 into keys 4 to 8 fills out the lights section from one known light.
    for (int key = 4; key < 9; ++key) m.lights[key] = m.lights[3];
    return pack(m);
  }();
  return bytes;
}

// 64 parts, 240 frames with root frames and a few hooks.
const Bytes& animation_bytes() {
  static const Bytes bytes = [] {
    Animation a = animation(0x03000001, 64, 240, true);
    // Every tenth part frame, starting at index 0, gets one short variable hook and one fixed
    // hook.
    for (std::size_t i = 0; i < a.part_frames.size(); i += 10) a.part_frames[i].hooks = {short_variable_hook(), fixed_hook(1, 1)};
    return encode(a);
  }();
  return bytes;
}

void BM_UnpackSetupModel(benchmark::State& state) {
  const Bytes& bytes = model_bytes();
  for (auto _ : state) {
    ByteCursor cur(bytes);
    auto m = SetupModel::unpack(cur);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_UnpackSetupModel);

void BM_PackSetupModel(benchmark::State& state) {
  const Bytes& bytes = model_bytes();
  ByteCursor cur(bytes);
  // The model is unpacked once, outside timing, so the loop measures only packing; reserving the
  // packed size up front keeps buffer growth out of each pass.
  const SetupModel m = *SetupModel::unpack(cur);
  for (auto _ : state) {
    ByteBuffer buf;
    buf.reserve(bytes.size());
    auto r = m.pack(buf);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(buf.bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PackSetupModel);

void BM_ReadAnimation(benchmark::State& state) {
  const Bytes& bytes = animation_bytes();
  for (auto _ : state) {
    ByteCursor cur(bytes);
    auto a = Animation::read(cur);
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadAnimation);

// Arg 0: the model's bytes; arg 1: the animation's.
void BM_Memcpy(benchmark::State& state) {
  // Either set of shared bytes passes to the baseline as a byte span, so its rate lines up with
  // the unpack or read benchmark on the same bytes.
  vantrel::bench::memcpy_baseline(state, state.range(0) == 0 ? model_bytes() : animation_bytes());
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);

}  // namespace
