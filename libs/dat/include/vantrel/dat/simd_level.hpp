#pragma once
// The instruction-set levels that the image kernels (DXT block decoding, the 3x3 blur, normal
// and height maps) are built for, the level this processor runs, and a switch that holds every
// kernel to a lower level so that tests and benchmarks can compare each path on one machine.
//
// All levels produce the same bytes; only their speed differs. The kernels read the active level
// once per call, so changing it while other threads decode is safe but affects their next call.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::dat {

enum class SimdLevel : std::uint8_t {
  Portable = 0,  // plain C++ for the base instruction set; every processor runs it
  Avx2 = 1,      // 256-bit AVX2 kernels
  Avx512 = 2,    // 512-bit kernels (AVX-512 F, BW, CD, DQ and VL)
};

// The widest level this processor (and its operating system) supports; Portable off x86-64.
[[nodiscard]] SimdLevel detected_simd_level() noexcept;

// The level the kernels use: the detected one, or the forced one when that is lower.
[[nodiscard]] SimdLevel active_simd_level() noexcept;

// Holds every kernel to at most `level` (a level above the detected one changes nothing);
// nullopt goes back to the detected level. Meant for tests and benchmarks.
void force_simd_level(std::optional<SimdLevel> level) noexcept;

// "portable", "avx2", "avx512".
[[nodiscard]] std::string_view simd_level_name(SimdLevel level) noexcept;

}  // namespace vantrel::dat
