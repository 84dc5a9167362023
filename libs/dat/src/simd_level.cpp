/*
 * Detects once which vector instruction tier the CPU supports. Callers can lower the tier in use,
 * but never raise it, through an atomic ceiling shared by all threads.
 */
#include "vantrel/dat/simd_level.hpp"

#include <atomic>

namespace vantrel::dat {

namespace {

SimdLevel detect() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // The wide tier also requires the narrower tier's AVX2, BMI2 and FMA.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma")) {
    return SimdLevel::Avx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma")) {
    return SimdLevel::Avx2;
  }
#endif
  // Other architectures and compilers always get the portable tier.
  return SimdLevel::Portable;
}

// The forced ceiling; 0xFF means none.
constinit std::atomic<std::uint8_t> forced{0xFF};

}  // namespace

SimdLevel detected_simd_level() noexcept {
  // A function-local static runs detect only once, even when several threads call it first at the
  // same time.
  static const SimdLevel level = detect();
  return level;
}

SimdLevel active_simd_level() noexcept {
  const SimdLevel detected = detected_simd_level();
  const std::uint8_t f = forced.load(std::memory_order_relaxed);
  // The lower of the two by numeric value wins; the unset ceiling 0xFF is never lower, so the
  // detected tier stands.
  return f < static_cast<std::uint8_t>(detected) ? static_cast<SimdLevel>(f) : detected;
}

void force_simd_level(std::optional<SimdLevel> level) noexcept {
  forced.store(level ? static_cast<std::uint8_t>(*level) : std::uint8_t{0xFF}, std::memory_order_relaxed);
}

std::string_view simd_level_name(SimdLevel level) noexcept {
  switch (level) {
    case SimdLevel::Portable:
      return "portable";
    case SimdLevel::Avx2:
      return "avx2";
    case SimdLevel::Avx512:
      return "avx512";
  }
  return "";
}

}  // namespace vantrel::dat
