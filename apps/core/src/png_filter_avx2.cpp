// The row filters in AVX2: 32 bytes of every filter per step, in 8-bit lanes throughout. Nothing
// here runs unless active_simd_level() allows it; the bytes and sums equal the portable path's.
#include "png_filter.hpp"

#include <algorithm>
#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_PNG_SIMD 1
#include <immintrin.h>
#endif

namespace vantrel::app::png_detail {

#if VANTREL_PNG_SIMD

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define VANTREL_PNG_INLINE_LAMBDA __attribute__((always_inline))

namespace {

[[gnu::always_inline]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::always_inline]] inline void store(std::uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// |x - y| of unsigned bytes.
[[gnu::always_inline]] inline __m256i abs_diff(__m256i x, __m256i y) {
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}
// All ones where x <= y (unsigned bytes).
[[gnu::always_inline]] inline __m256i less_equal(__m256i x, __m256i y) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}
// The sum of |r| over the bytes read as signed, added to four 64-bit lanes.
[[gnu::always_inline]] inline __m256i add_magnitudes(__m256i sums, __m256i r) {
  return _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_abs_epi8(r), _mm256_setzero_si256()));
}

// Paeth's choice without widening: pa = |b - c| and pb = |a - c| fit in a byte; pc =
// |(a - c) + (b - c)| is pa + pb when a - c and b - c have the same sign (then pc >= pa and pc
// >= pb, which a saturated sum keeps), and |pa - pb| when they differ.
[[gnu::always_inline]] inline __m256i paeth(__m256i a, __m256i b, __m256i c) {
  const __m256i pa = abs_diff(b, c);
  const __m256i pb = abs_diff(a, c);
  const __m256i a_ge_c = _mm256_cmpeq_epi8(_mm256_max_epu8(a, c), a);
  const __m256i b_ge_c = _mm256_cmpeq_epi8(_mm256_max_epu8(b, c), b);
  const __m256i same = _mm256_cmpeq_epi8(a_ge_c, b_ge_c);
  const __m256i pc = _mm256_blendv_epi8(abs_diff(pa, pb), _mm256_adds_epu8(pa, pb), same);
  const __m256i pick_a = _mm256_and_si256(less_equal(pa, pb), less_equal(pa, pc));
  const __m256i b_or_c = _mm256_blendv_epi8(c, b, less_equal(pb, pc));
  return _mm256_blendv_epi8(b_or_c, a, pick_a);
}

// 32 zeros then 32 ones: the 32 bytes from 32 - k on keep all but the first k lanes.
constexpr std::array<std::uint8_t, 64> tail_masks = [] {
  std::array<std::uint8_t, 64> m{};
  for (std::size_t k = 32; k < 64; ++k) m[k] = 0xFF;
  return m;
}();

std::uint64_t total(__m256i sums) {
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

std::array<std::uint64_t, filter_count> filter_row_avx2(const std::uint8_t* row, const std::uint8_t* prev,
                                                        std::size_t n, unsigned bpp, const FilteredRows& out) {
  std::array<std::uint64_t, filter_count> cost{};
  const std::size_t first = std::min<std::size_t>(bpp, n);
  filter_row_start(row, prev, first, out, cost);
  const __m256i one = _mm256_set1_epi8(1);
  __m256i sums[filter_count] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                                _mm256_setzero_si256(), _mm256_setzero_si256()};
  // One step: the 32 bytes at i, of which the sums count those whose lanes `keep` has set.
  const auto step = [&](std::size_t i, __m256i keep) VANTREL_PNG_INLINE_LAMBDA {
    const __m256i x = load(row + i);
    const __m256i a = load(row + i - bpp);
    const __m256i b = load(prev + i);
    const __m256i c = load(prev + i - bpp);
    // floor((a + b) / 2) = the rounding-up average less the lost low bit.
    const __m256i average = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    const __m256i r[filter_count - 1] = {_mm256_sub_epi8(x, a), _mm256_sub_epi8(x, b), _mm256_sub_epi8(x, average),
                                         _mm256_sub_epi8(x, paeth(a, b, c))};
    sums[0] = add_magnitudes(sums[0], _mm256_and_si256(x, keep));
    for (int f = 0; f < filter_count - 1; ++f) {
      store(out.rows[f] + i, r[f]);
      sums[f + 1] = add_magnitudes(sums[f + 1], _mm256_and_si256(r[f], keep));
    }
  };
  const __m256i all = _mm256_set1_epi8(-1);
  std::size_t i = first;
  for (; i + 32 <= n; i += 32) step(i, all);
  // The last bytes: the 32 ending the row again, the lanes already counted masked out of the sums
  // (the bytes stored are the same again).
  if (i < n && n >= first + 32) {
    const std::size_t s = n - 32;
    step(s, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail_masks.data() + 32 - (i - s))));
    i = n;
  }
  for (int f = 0; f < filter_count; ++f) cost[f] += total(sums[f]);
  filter_row_rest(row, prev, i, n, bpp, out, cost);
  return cost;
}

#undef VANTREL_PNG_INLINE_LAMBDA
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#else  // no AVX2 in this build: the portable path

std::array<std::uint64_t, filter_count> filter_row_avx2(const std::uint8_t* row, const std::uint8_t* prev,
                                                        std::size_t n, unsigned bpp, const FilteredRows& out) {
  return filter_row_portable(row, prev, n, bpp, out);
}

#endif

}  // namespace vantrel::app::png_detail
