#pragma once
// Running a check once per instruction-set level of the image kernels that this processor
// supports, so that every path is compared with the portable one on the same machine.

#include <vector>

#include "vantrel/dat/simd_level.hpp"

namespace vantrel::test {

// Portable first, then every wider level the processor runs.
[[nodiscard]] inline std::vector<dat::SimdLevel> runnable_simd_levels() {
  std::vector<dat::SimdLevel> out;
  for (const auto l : {dat::SimdLevel::Portable, dat::SimdLevel::Avx2, dat::SimdLevel::Avx512}) {
    if (l <= dat::detected_simd_level()) out.push_back(l);
  }
  return out;
}

// Holds the kernels to one level for its lifetime.
class ForcedSimdLevel {
 public:
  explicit ForcedSimdLevel(dat::SimdLevel level) { dat::force_simd_level(level); }
  ~ForcedSimdLevel() { dat::force_simd_level(std::nullopt); }
  ForcedSimdLevel(const ForcedSimdLevel&) = delete;
  ForcedSimdLevel& operator=(const ForcedSimdLevel&) = delete;
};

}  // namespace vantrel::test
