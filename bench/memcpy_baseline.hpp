#pragma once
// The memory-bandwidth baseline that record benchmarks report beside themselves: a plain memcpy
// of the same bytes, in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vantrel::bench {

inline void memcpy_baseline(benchmark::State& state, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

}  // namespace vantrel::bench
