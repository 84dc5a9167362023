// Reading a long run of Frames (28 bytes each, field by field with context bookkeeping) against a
// plain memcpy of the same bytes, the memory-bandwidth ceiling of any reader.
#include <benchmark/benchmark.h>

#include "memcpy_baseline.hpp"

#include <cstring>
#include <vector>

#include "vantrel/dat/graphics.hpp"
#include "vantrel/dat/utils.hpp"

using namespace vantrel::dat;

namespace {

std::vector<std::uint8_t> frames_bytes(std::size_t count) {
  ByteBuffer buf;
  for (std::size_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(i);
    (void)write_record(buf, Frame{{f, f + 1, f + 2}, {1, 0, 0, 0}});
  }
  return buf.take();
}

// A fresh cursor each pass restarts at the first record, and out is sized before timing, so the
// loop measures reading and assigning Frames rather than allocation.
void BM_ReadFrames(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto bytes = frames_bytes(count);
  std::vector<Frame> out(count);
  for (auto _ : state) {
    ByteCursor cur(bytes);
    for (std::size_t i = 0; i < count; ++i) out[i] = *read_record<Frame>(cur);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Bytes per second count the serialised record bytes, the same count the memcpy baseline
  // reports, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadFrames)->Arg(1 << 10)->Arg(1 << 16);

void BM_MemcpyFrames(benchmark::State& state) {
  vantrel::bench::memcpy_baseline(state, frames_bytes(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_MemcpyFrames)->Arg(1 << 10)->Arg(1 << 16);

void BM_ReadCompressedU32(benchmark::State& state) {
  ByteBuffer buf;
  // Multiplying by 2654435761 wraps in 32 bits and the shift keeps each of the 4096 values below
  // 2^30, spreading them over many magnitudes; for example, i = 1 gives 663608940.
  for (std::uint32_t i = 0; i < 4096; ++i) (void)write_compressed_u32(buf, i * 2654435761u >> 2);
  const auto bytes = buf.take();
  for (auto _ : state) {
    ByteCursor cur(bytes);
    std::uint32_t sum = 0;
    while (cur.remaining() > 0) sum += *read_compressed_u32(cur);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadCompressedU32);

}  // namespace
