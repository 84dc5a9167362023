#include "vantrel/dat/normal_gen.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "image_rows.hpp"
#include "surface_stats_passes.hpp"
#include "vantrel/dat/memory_pages.hpp"
#include "vantrel/dat/simd_level.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_IMAGE_SIMD 1
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*(), which its
// uninitialised-use analysis reports at -O2 and above; nothing here reads an undefined value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace vantrel::dat {

// Gives the pipeline the workspace's row storage.
struct ImageAnalysisScratch {
  static float* rows(ImageAnalysisWorkspace& ws, std::size_t floats) {
    if (ws.rows_.size() < floats) ws.rows_.resize(floats);
    return ws.rows_.data();
  }
};

namespace {

// The pipeline and its row kernels are compiled three times, for AVX-512, AVX2 and plain x86-64,
// and each call runs the version of active_simd_level(). All use the same IEEE single-precision
// operations in the same order (no fused multiply-adds: contraction is off), so the bytes are
// identical; the wide versions process 16 or 8 pixels per instruction.
#if defined(__GNUC__)
#define VANTREL_PIPELINE_INLINE [[gnu::always_inline]] inline
#define VANTREL_SIMD_INLINE [[gnu::always_inline]] inline
#define VANTREL_INLINE_LAMBDA __attribute__((always_inline))
#else
#define VANTREL_PIPELINE_INLINE inline
#define VANTREL_SIMD_INLINE inline
#define VANTREL_INLINE_LAMBDA
#endif

// Images at most this many pixels wide or high are smoothed before differentiation.
constexpr std::size_t blur_limit = 64;

// Where the second pass writes a band's height bytes: row r at out + r x width.
struct HeightBytes {
  std::uint8_t* out = nullptr;
  float lo = 0.0f;
  float range = 0.0f;
};

// Which statistics chain runs beside the height sums.
enum class Chain { None, First, Second };

struct Sums {
  stats_passes::FirstSums first;
  stats_passes::Means means;
  stats_passes::SecondSums second;
};

// What one analysis computes and where its results go.
struct Job {
  const std::uint8_t* rgba = nullptr;
  std::size_t width = 0, height = 0;
  float strength = 0.0f, scale = 0.0f;
  std::uint8_t* normal = nullptr;   // 3 x n bytes, when the normal map is wanted
  std::uint8_t* heights = nullptr;  // n bytes, when the height map is wanted
  float* scratch = nullptr;         // scratch_floats(width) floats
  // Results.
  bool heights_flat = false;
  SurfaceStats stats;
};

// width x height when the image is usable (not empty, below 2^62 pixels, rgba long enough),
// else 0.
std::size_t usable_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || n >= (std::uint64_t{1} << 62) || rgba.size() / 4 < n) return 0;
  return static_cast<std::size_t>(n);
}

namespace portable {

// The plain loops; the statistics chains run at the end of each pass (step is never called).
struct Kernels {
  VANTREL_SIMD_INLINE static void luminance(const std::uint8_t* rgba, std::size_t w, float* out) {
    image_rows::luminance(rgba, 0, w, out);
  }
  VANTREL_SIMD_INLINE static void hsum(const float* r, std::size_t w, float* hs) {
    if (w >= 2) image_rows::hsum_interior(r, 1, w - 1, hs);
    image_rows::hsum_edges(r, w, hs);
  }
  VANTREL_SIMD_INLINE static void column(const float* t, const float* m, const float* b, std::size_t w, float* col) {
    image_rows::column(t, m, b, 0, w, col);
  }
  VANTREL_SIMD_INLINE static void gradient_x(const float* colp, std::size_t w, float* gx) {
    image_rows::gradient_x(colp, 0, w, gx);
  }
  template <class Step>
  VANTREL_SIMD_INLINE static void normals(const float* colp, const float* hs_below, const float* hs_above, std::size_t w,
                                          float strength, std::uint8_t* out, Step&&) {
    image_rows::normals(colp, hs_below, hs_above, 0, w, strength, out);
  }
  static constexpr bool can_stream = false;
  static void stream_fence() {}
  template <bool stream = false>
  VANTREL_SIMD_INLINE static void blur(const float* t, const float* m, const float* b, std::size_t w, float* out) {
    if (w >= 2) image_rows::blur_interior(t, m, b, 1, w - 1, out);
    image_rows::blur_edges(t, m, b, w, out);
  }
  VANTREL_SIMD_INLINE static void height_bytes(const float* h, std::size_t w, float lo, float range, std::uint8_t* out) {
    image_rows::height_bytes(h, 0, w, lo, range, out);
  }
  struct Range {
    float lo = INFINITY, hi = -INFINITY;
    VANTREL_SIMD_INLINE void update(const float* h, std::size_t w) { image_rows::range_of(h, 0, w, lo, hi); }
    VANTREL_SIMD_INLINE std::pair<float, float> combined() const { return {lo, hi}; }
  };

  // The first statistics sums while a pass runs.
  struct FirstChain {
    stats_passes::FirstSums sums;
    VANTREL_SIMD_INLINE explicit FirstChain(const stats_passes::FirstSums& s) : sums(s) {}
    VANTREL_SIMD_INLINE void run(const std::uint8_t* px, std::size_t count) { stats_passes::first_pass(px, count, sums); }
    VANTREL_SIMD_INLINE void store(stats_passes::FirstSums& s) const { s = sums; }
  };

  // Eight rows' running sums side by side (independent chains that overlap), heights stored row
  // by row.
  static constexpr std::size_t band = 8;
  template <bool to_range, bool to_bytes, class Step>
  VANTREL_SIMD_INLINE static void heights_band(const float* gx, std::size_t w, float scale, float* hb, Range& range,
                                               const HeightBytes& bytes, Step&& step) {
    float acc[band];
    for (std::size_t r = 0; r < band; ++r) {
      acc[r] = 0.0f;
      hb[r * w] = 0.0f;
    }
    for (std::size_t x = 1; x < w; ++x) {
      for (std::size_t r = 0; r < band; ++r) {
        acc[r] += gx[r * w + x] * scale;
        hb[r * w + x] = acc[r];
      }
    }
    (void)step;
    for (std::size_t r = 0; r < band; ++r) {
      if constexpr (to_range) range.update(hb + r * w, w);
      if constexpr (to_bytes) image_rows::height_bytes(hb + r * w, 0, w, bytes.lo, bytes.range, bytes.out + r * w);
    }
  }
};

#include "image_pipeline.inc"

}  // namespace portable

#if VANTREL_IMAGE_SIMD

// v / 255 for a channel value v on the wide levels, which all have fused multiply-adds: q = v x
// c with c = 1/255 rounded, then one correction q + (v - q x 255) x c in which the residual
// v - q x 255 is exact. This is not contraction of the formulas (which stays off): it is a
// division written as multiplies, and it gives the correctly rounded quotient, the float that
// v / 255.0f gives, for every v (checked below).
// The same in double precision gives the statistics' v / 255.0.
namespace unit_steps {
constexpr float reciprocal = 1.0f / 255.0f;
constexpr double reciprocal_d = 1.0 / 255.0;
#if !defined(__clang__)  // clang does not evaluate fused multiply-adds in constant expressions
constexpr bool exact() {
  for (int v = 0; v < 256; ++v) {
    const auto f = static_cast<float>(v);
    const float q = f * reciprocal;
    if (__builtin_fmaf(__builtin_fmaf(-q, 255.0f, f), reciprocal, q) != f / 255.0f) return false;
    const auto d = static_cast<double>(v);
    const double qd = d * reciprocal_d;
    if (__builtin_fma(__builtin_fma(-qd, 255.0, d), reciprocal_d, qd) != d / 255.0) return false;
  }
  return true;
}
static_assert(exact());
#endif
}  // namespace unit_steps

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi2,fma")
#endif

namespace avx2 {

struct V {
  using F = __m256;
  using I = __m256i;
  using Mask = __m256;
  static constexpr std::size_t lanes = 8;
  VANTREL_SIMD_INLINE static F load(const float* p) { return _mm256_loadu_ps(p); }
  VANTREL_SIMD_INLINE static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
  VANTREL_SIMD_INLINE static void stream(float* p, F v) { _mm256_stream_ps(p, v); }
  VANTREL_SIMD_INLINE static I load_i(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  VANTREL_SIMD_INLINE static F set(float v) { return _mm256_set1_ps(v); }
  VANTREL_SIMD_INLINE static I set_i(std::int32_t v) { return _mm256_set1_epi32(v); }
  VANTREL_SIMD_INLINE static F add(F a, F b) { return _mm256_add_ps(a, b); }
  VANTREL_SIMD_INLINE static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  VANTREL_SIMD_INLINE static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  VANTREL_SIMD_INLINE static F div(F a, F b) { return _mm256_div_ps(a, b); }
  VANTREL_SIMD_INLINE static F sqrt(F a) { return _mm256_sqrt_ps(a); }
  // a < b ? a : b and a > b ? a : b (the second operand when either is NaN or both are zeros).
  VANTREL_SIMD_INLINE static F min(F a, F b) { return _mm256_min_ps(a, b); }
  VANTREL_SIMD_INLINE static F max(F a, F b) { return _mm256_max_ps(a, b); }
  VANTREL_SIMD_INLINE static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
  VANTREL_SIMD_INLINE static Mask gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  VANTREL_SIMD_INLINE static Mask ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
  VANTREL_SIMD_INLINE static bool any(Mask m) { return _mm256_movemask_ps(m) != 0; }
  VANTREL_SIMD_INLINE static F select(Mask m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  VANTREL_SIMD_INLINE static I truncate(F a) { return _mm256_cvttps_epi32(a); }
  VANTREL_SIMD_INLINE static F to_float(I a) { return _mm256_cvtepi32_ps(a); }
  VANTREL_SIMD_INLINE static I increment_where(I a, Mask m) { return _mm256_sub_epi32(a, _mm256_castps_si256(m)); }
  VANTREL_SIMD_INLINE static I min_i(I a, I b) { return _mm256_min_epi32(a, b); }
  VANTREL_SIMD_INLINE static I and_i(I a, I b) { return _mm256_and_si256(a, b); }
  VANTREL_SIMD_INLINE static I or_i(I a, I b) { return _mm256_or_si256(a, b); }
  template <int n> VANTREL_SIMD_INLINE static I srli(I a) { return _mm256_srli_epi32(a, n); }
  template <int n> VANTREL_SIMD_INLINE static I slli(I a) { return _mm256_slli_epi32(a, n); }
  // Channel values (0-255) over 255 in single precision, as image_rows::unit (see unit_steps).
  VANTREL_SIMD_INLINE static F unit(I v) {
    const F f = _mm256_cvtepi32_ps(v), c = _mm256_set1_ps(unit_steps::reciprocal);
    const F q = _mm256_mul_ps(f, c);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, _mm256_set1_ps(255.0f), f), c, q);
  }
  // The low three bytes of each word, 24 bytes in all. With room to spare (8 more bytes that
  // later stores overwrite), one plain 32-byte store; masked stores are slow on some processors.
  VANTREL_SIMD_INLINE static void store_rgb(std::uint8_t* out, I packed, bool room_to_spare) {
    const I squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                       0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const I joined = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, squeeze), _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    if (room_to_spare) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), joined);
    } else {
      _mm256_maskstore_epi32(reinterpret_cast<int*>(out), _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0), joined);
    }
  }
  // rows[r][c] becomes rows[c][r].
  VANTREL_SIMD_INLINE static void transpose(F* r) {
    F t[8], u[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_ps(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    // u[4i + j], lane L: column 4L + j of rows 4i .. 4i + 3.
    for (int i = 0; i < 2; ++i) {
      u[4 * i] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
      u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
      u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
      u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    for (int j = 0; j < 4; ++j) {
      r[j] = _mm256_permute2f128_ps(u[j], u[4 + j], 0x20);
      r[4 + j] = _mm256_permute2f128_ps(u[j], u[4 + j], 0x31);
    }
  }
  // Words 0-255 as 8 bytes.
  VANTREL_SIMD_INLINE static void store_u8(std::uint8_t* out, I v) {
    const I b = _mm256_packus_epi16(_mm256_packus_epi32(v, v), _mm256_setzero_si256());
    const I joined = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(joined));
  }
};

#include "image_simd.inc"
#include "image_pipeline.inc"

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma,prefer-vector-width=512")
#endif

namespace avx512 {

struct V {
  using F = __m512;
  using I = __m512i;
  using Mask = __mmask16;
  static constexpr std::size_t lanes = 16;
  VANTREL_SIMD_INLINE static F load(const float* p) { return _mm512_loadu_ps(p); }
  VANTREL_SIMD_INLINE static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
  VANTREL_SIMD_INLINE static void stream(float* p, F v) { _mm512_stream_ps(p, v); }
  VANTREL_SIMD_INLINE static I load_i(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  VANTREL_SIMD_INLINE static F set(float v) { return _mm512_set1_ps(v); }
  VANTREL_SIMD_INLINE static I set_i(std::int32_t v) { return _mm512_set1_epi32(v); }
  VANTREL_SIMD_INLINE static F add(F a, F b) { return _mm512_add_ps(a, b); }
  VANTREL_SIMD_INLINE static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
  VANTREL_SIMD_INLINE static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
  VANTREL_SIMD_INLINE static F div(F a, F b) { return _mm512_div_ps(a, b); }
  VANTREL_SIMD_INLINE static F sqrt(F a) { return _mm512_sqrt_ps(a); }
  VANTREL_SIMD_INLINE static F min(F a, F b) { return _mm512_min_ps(a, b); }
  VANTREL_SIMD_INLINE static F max(F a, F b) { return _mm512_max_ps(a, b); }
  VANTREL_SIMD_INLINE static F neg(F a) {
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(a), _mm512_set1_epi32(static_cast<std::int32_t>(0x80000000u))));
  }
  VANTREL_SIMD_INLINE static Mask gt(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
  VANTREL_SIMD_INLINE static Mask ge(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_GE_OQ); }
  VANTREL_SIMD_INLINE static bool any(Mask m) { return m != 0; }
  VANTREL_SIMD_INLINE static F select(Mask m, F a, F b) { return _mm512_mask_blend_ps(m, b, a); }
  VANTREL_SIMD_INLINE static I truncate(F a) { return _mm512_cvttps_epi32(a); }
  VANTREL_SIMD_INLINE static F to_float(I a) { return _mm512_cvtepi32_ps(a); }
  VANTREL_SIMD_INLINE static I increment_where(I a, Mask m) { return _mm512_mask_add_epi32(a, m, a, _mm512_set1_epi32(1)); }
  VANTREL_SIMD_INLINE static I min_i(I a, I b) { return _mm512_min_epi32(a, b); }
  VANTREL_SIMD_INLINE static I and_i(I a, I b) { return _mm512_and_si512(a, b); }
  VANTREL_SIMD_INLINE static I or_i(I a, I b) { return _mm512_or_si512(a, b); }
  template <int n> VANTREL_SIMD_INLINE static I srli(I a) { return _mm512_srli_epi32(a, n); }
  template <int n> VANTREL_SIMD_INLINE static I slli(I a) { return _mm512_slli_epi32(a, n); }
  VANTREL_SIMD_INLINE static F unit(I v) {
    const F f = _mm512_cvtepi32_ps(v), c = _mm512_set1_ps(unit_steps::reciprocal);
    const F q = _mm512_mul_ps(f, c);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255.0f), f), c, q);
  }
  // The low three bytes of each word, 48 bytes in all (see the AVX2 version; 16 bytes to spare).
  VANTREL_SIMD_INLINE static void store_rgb(std::uint8_t* out, I packed, bool room_to_spare) {
    const I squeeze = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const I joined = _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15),
                                              _mm512_shuffle_epi8(packed, squeeze));
    if (room_to_spare) {
      _mm512_storeu_si512(out, joined);
    } else {
      _mm512_mask_storeu_epi8(out, (__mmask64{1} << 48) - 1, joined);
    }
  }
  VANTREL_SIMD_INLINE static void store_u8(std::uint8_t* out, I v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(v));
  }
  // rows[r][c] becomes rows[c][r].
  VANTREL_SIMD_INLINE static void transpose(F* r) {
    F t[16], u[16];
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm512_unpacklo_ps(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_ps(r[2 * i], r[2 * i + 1]);
    }
    // u[4i + j], lane L: column 4L + j of rows 4i .. 4i + 3.
    for (int i = 0; i < 4; ++i) {
      u[4 * i] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0x44);
      u[4 * i + 1] = _mm512_shuffle_ps(t[4 * i], t[4 * i + 2], 0xEE);
      u[4 * i + 2] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0x44);
      u[4 * i + 3] = _mm512_shuffle_ps(t[4 * i + 1], t[4 * i + 3], 0xEE);
    }
    // Column 4L + j gathers lane L of u[j], u[4 + j], u[8 + j], u[12 + j].
    for (int j = 0; j < 4; ++j) {
      const F a = _mm512_shuffle_f32x4(u[j], u[4 + j], 0x44), b = _mm512_shuffle_f32x4(u[j], u[4 + j], 0xEE);
      const F c = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0x44), d = _mm512_shuffle_f32x4(u[8 + j], u[12 + j], 0xEE);
      r[j] = _mm512_shuffle_f32x4(a, c, 0x88);
      r[4 + j] = _mm512_shuffle_f32x4(a, c, 0xDD);
      r[8 + j] = _mm512_shuffle_f32x4(b, d, 0x88);
      r[12 + j] = _mm512_shuffle_f32x4(b, d, 0xDD);
    }
  }
};

#include "image_simd.inc"
#include "image_pipeline.inc"

}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // VANTREL_IMAGE_SIMD

// The entry points of the active level.
struct Level {
  void (*normal)(Job&);
  void (*heights)(Job&);
  void (*all)(Job&);
  void (*blur)(const float*, std::size_t, std::size_t, float*);
};

Level active_level() {
#if VANTREL_IMAGE_SIMD
  switch (active_simd_level()) {
    case SimdLevel::Avx512:
      return {avx512::analyse_normal, avx512::analyse_heights, avx512::analyse_all, avx512::blur};
    case SimdLevel::Avx2:
      return {avx2::analyse_normal, avx2::analyse_heights, avx2::analyse_all, avx2::blur};
    case SimdLevel::Portable:
      break;
  }
#endif
  return {portable::analyse_normal, portable::analyse_heights, portable::analyse_all, portable::blur};
}

// A job over a usable image with the scratch rows of ws.
Job make_job(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
             ImageAnalysisWorkspace& ws) {
  Job job;
  job.rgba = rgba.data();
  job.width = width;
  job.height = height;
  // The same scratch size at every level.
  job.scratch = ImageAnalysisScratch::rows(ws, portable::scratch_floats(width));
  return job;
}

}  // namespace

bool gaussian_blur_3x3_into(std::span<const float> field, std::uint32_t width, std::uint32_t height,
                            std::span<float> out) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n || out.size() < n) return false;
  active_level().blur(field.data(), width, height, out.data());
  return true;
}

std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n) return {};
  std::vector<float> out;
  resize_populated(out, static_cast<std::size_t>(n));
  (void)gaussian_blur_3x3_into(field, width, height, out);
  return out;
}

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  std::vector<std::uint8_t> out;
  resize_populated(out, n * 3);
  ImageAnalysisWorkspace ws;
  Job job = make_job(rgba, width, height, ws);
  job.strength = strength;
  job.normal = out.data();
  active_level().normal(job);
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float scale) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  std::vector<std::uint8_t> out;
  resize_populated(out, n);
  ImageAnalysisWorkspace ws;
  Job job = make_job(rgba, width, height, ws);
  job.scale = scale;
  job.heights = out.data();
  active_level().heights(job);
  if (job.heights_flat) return {};
  return out;
}

SurfaceStats analyse_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                           std::optional<BumpMapSettings> maps, std::vector<std::uint8_t>& normal_out,
                           std::vector<std::uint8_t>& height_out, ImageAnalysisWorkspace& workspace) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (!maps || n == 0) {
    normal_out.clear();
    height_out.clear();
    return compute_stats(rgba, width, height);
  }
  resize_populated(normal_out, n * 3);
  resize_populated(height_out, n);
  Job job = make_job(rgba, width, height, workspace);
  job.strength = maps->strength;
  job.scale = maps->scale;
  job.normal = normal_out.data();
  job.heights = height_out.data();
  active_level().all(job);
  if (job.heights_flat) height_out.clear();
  return job.stats;
}

}  // namespace vantrel::dat
