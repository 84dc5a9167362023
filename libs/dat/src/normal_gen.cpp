#include "vantrel/dat/normal_gen.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "surface_stats_passes.hpp"
#include "vantrel/dat/simd_level.hpp"

namespace vantrel::dat {

// Gives the kernels below the workspace's row storage.
struct ImageAnalysisScratch {
  static float* rows(ImageAnalysisWorkspace& ws, std::size_t floats) {
    if (ws.rows_.size() < floats) ws.rows_.resize(floats);
    return ws.rows_.data();
  }
  static std::uint32_t* packed(ImageAnalysisWorkspace& ws, std::size_t width) {
    if (ws.packed_.size() < width) ws.packed_.resize(width);
    return ws.packed_.data();
  }
};

namespace {

// The whole-image kernels are compiled three times, for AVX-512, AVX2 and plain x86-64, and each
// call runs the version of active_simd_level(). All use the same IEEE single-precision
// operations (no fused multiply-adds: contraction is off), so the bytes are identical; the wider
// versions process 16 or 8 pixels per instruction instead of 4. The row helpers are forced
// inline so that each version compiles them for its own instruction set.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTREL_LEVELS 1
#define VANTREL_TARGET_AVX2 __attribute__((target("avx2,bmi2,fma")))
#if defined(__clang__)
#define VANTREL_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma")))
#else
#define VANTREL_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512cd,avx2,bmi2,fma,prefer-vector-width=512")))
#endif
#endif
#if defined(__GNUC__)
#define VANTREL_ROW_HELPER [[gnu::always_inline]] inline
#define VANTREL_INLINE_LAMBDA __attribute__((always_inline))
#else
#define VANTREL_ROW_HELPER inline
#define VANTREL_INLINE_LAMBDA
#endif

// Images at most this many pixels wide or high are smoothed before differentiation.
constexpr std::uint32_t blur_limit = 64;

// Columns per step of a row. Within a step the latency-bound chains (the statistics sums and the
// running height sum) and the vector work of the maps are close enough in the instruction stream
// for the processor to overlap them.
constexpr std::size_t span_columns = 64;

// width x height when the image is usable (not empty, below 2^62 pixels, rgba long enough),
// else 0.
std::size_t usable_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || n >= (std::uint64_t{1} << 62) || rgba.size() / 4 < n) return 0;
  return static_cast<std::size_t>(n);
}

// Rows above and below row y, clamped to the image.
struct RowTriple {
  const float* top;
  const float* mid;
  const float* bot;
};

inline std::size_t row_above(std::size_t y) { return y == 0 ? 0 : y - 1; }
inline std::size_t row_below(std::size_t y, std::size_t height) { return y + 1 == height ? y : y + 1; }

// Calls op(x, xl, xr) for every column of [x0, x1) with its clamped left and right neighbours;
// the interior loop has no edge tests so that it vectorises.
template <class Op>
VANTREL_ROW_HELPER void for_columns(std::size_t width, std::size_t x0, std::size_t x1, Op&& op) {
  std::size_t x = x0;
  if (x == 0) {
    op(std::size_t{0}, std::size_t{0}, width == 1 ? std::size_t{0} : std::size_t{1});
    ++x;
  }
  const std::size_t interior_end = x1 < width - 1 ? x1 : width - 1;
  for (; x < interior_end; ++x) op(x, x - 1, x + 1);
  if (x1 == width && width > 1) op(width - 1, width - 2, width - 1);
}

// v / 255 in single precision for a channel value v. The double product v x (1/255) is within
// 2^-52 of v / 255, which is never that close to the midpoint between two floats, so rounding it
// to float gives the correctly rounded quotient: the same float as the division, from two
// conversions and a multiply instead of a division (checked for every v below).
VANTREL_ROW_HELPER float unit(std::uint8_t v) {
  return static_cast<float>(static_cast<double>(v) * (1.0 / 255.0));
}
constexpr bool unit_is_exact() {
  for (int v = 0; v < 256; ++v) {
    if (static_cast<float>(static_cast<double>(v) * (1.0 / 255.0)) != static_cast<float>(v) / 255.0f) return false;
  }
  return true;
}
static_assert(unit_is_exact());

// L = (R/255·0.299 + G/255·0.587) + B/255·0.114 per pixel; alpha is ignored.
VANTREL_ROW_HELPER void luminance_row(const std::uint8_t* rgba, std::size_t width, float* out) {
  for (std::size_t x = 0; x < width; ++x) {
    out[x] = (unit(rgba[4 * x]) * 0.299f + unit(rgba[4 * x + 1]) * 0.587f) + unit(rgba[4 * x + 2]) * 0.114f;
  }
}

// One row of the 3x3 Gaussian: the weighted sum left to right, then times 1/16.
VANTREL_ROW_HELPER void blur_row(const RowTriple& r, std::size_t width, float* out) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, 0, width, [&](std::size_t x, std::size_t xl, std::size_t xr) VANTREL_INLINE_LAMBDA {
    const float sum = 2.0f * t[x] + t[xl] + t[xr] + 2.0f * m[xl] + 4.0f * m[x] + 2.0f * m[xr] + b[xl] +
                      2.0f * b[x] + b[xr];
    out[x] = sum * 0.0625f;
  });
}

// A ring of three rows of a field computed row by row. Requests move down the image through a
// window of at most three consecutive rows, so each row is computed once per pass.
class RowRing {
 public:
  VANTREL_ROW_HELPER RowRing(float* storage, std::size_t width) : rows_(storage), width_(width) {}

  // The slot for row y and whether it already holds it.
  VANTREL_ROW_HELPER std::pair<float*, bool> slot(std::size_t y) {
    const std::size_t i = y % 3;
    const bool hit = tags_[i] == y;
    tags_[i] = y;
    return {rows_ + i * width_, hit};
  }

 private:
  float* rows_;
  std::size_t width_;
  std::array<std::size_t, 3> tags_{SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

// The field the gradients are taken on, row by row: the luminance, blurred for images at most 64
// pixels wide or high. Uses 6 x width floats of storage.
class GradientField {
 public:
  VANTREL_ROW_HELPER GradientField(const std::uint8_t* rgba, std::size_t width, std::size_t height, float* storage)
      : rgba_(rgba),
        width_(width),
        height_(height),
        blurred_(width <= blur_limit || height <= blur_limit),
        luma_(storage, width),
        blur_(storage + 3 * width, width) {}

  // Rows y - 1, y and y + 1 of the field, clamped.
  VANTREL_ROW_HELPER RowTriple rows(std::size_t y) {
    if (blurred_) return {blurred_row(row_above(y)), blurred_row(y), blurred_row(row_below(y, height_))};
    return {luma_row(row_above(y)), luma_row(y), luma_row(row_below(y, height_))};
  }

 private:
  VANTREL_ROW_HELPER const float* luma_row(std::size_t y) {
    const auto [row, hit] = luma_.slot(y);
    if (!hit) luminance_row(rgba_ + y * width_ * 4, width_, row);
    return row;
  }
  VANTREL_ROW_HELPER const float* blurred_row(std::size_t y) {
    const auto [row, hit] = blur_.slot(y);
    if (!hit) blur_row({luma_row(row_above(y)), luma_row(y), luma_row(row_below(y, height_))}, width_, row);
    return row;
  }

  const std::uint8_t* rgba_;
  std::size_t width_, height_;
  bool blurred_;
  RowRing luma_, blur_;
};

// Sobel sums of columns [x0, x1) of one row: gx = Right − Left and, with gy, gy = Bottom − Top,
// each side summed as corner + 2·edge + corner from left to right.
template <bool with_gy>
VANTREL_ROW_HELPER void sobel_span(const RowTriple& r, std::size_t width, std::size_t x0, std::size_t x1, float* gx,
                                   float* gy) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, x0, x1, [&](std::size_t x, std::size_t xl, std::size_t xr) VANTREL_INLINE_LAMBDA {
    const float right = (t[xr] + 2.0f * m[xr]) + b[xr];
    const float left = (t[xl] + 2.0f * m[xl]) + b[xl];
    gx[x] = right - left;
    if constexpr (with_gy) {
      const float bottom = (b[xl] + 2.0f * b[x]) + b[xr];
      const float top = (t[xl] + 2.0f * t[x]) + t[xr];
      gy[x] = bottom - top;
    }
  });
}

// round(v) half away from zero, then clamped to 0-255. The float is first limited to [0, 256]
// (NaN becomes 0) so that the conversion to an integer is defined; the clamp to 255 is done on
// the integer. Rounding is trunc plus one when the exact fraction is at least one half, which
// avoids the double rounding of floor(v + 0.5).
VANTREL_ROW_HELPER std::uint8_t to_byte(float v) {
  const float c = v >= 0.0f ? (v < 256.0f ? v : 256.0f) : 0.0f;
  const auto t = static_cast<std::int32_t>(c);
  const std::int32_t r = t + (c - static_cast<float>(t) >= 0.5f ? 1 : 0);
  return static_cast<std::uint8_t>(r < 255 ? r : 255);
}

// Normal bytes of columns [x0, x1) from their gradients, packed x | y << 8 | z << 16.
template <bool may_rescale>
VANTREL_ROW_HELPER void normal_span_as(const float* gx, const float* gy, std::size_t x0, std::size_t x1,
                                       float strength, std::uint32_t* packed) {
  for (std::size_t x = x0; x < x1; ++x) {
    float nx = -gx[x] * strength;
    float ny = -gy[x] * strength;
    if constexpr (may_rescale) {
      // Longer than 1: rescale to length 0.999 so that z keeps a little height. The factor is
      // computed for every pixel and selected, and multiplying by 1 changes nothing, so the
      // loop has no branches and vectorises.
      const float len2 = nx * nx + ny * ny;
      const float rescale = 0.999f / std::sqrt(len2);
      const float k = len2 > 1.0f ? rescale : 1.0f;
      nx *= k;
      ny *= k;
    }
    const float zz = (1.0f - nx * nx) - ny * ny;
    const float nz = std::sqrt(zz > 0.0f ? zz : 0.0f);  // NaN gives 0
    packed[x] = std::uint32_t{to_byte(((nx + 1.0f) * 0.5f) * 255.0f)} |
                std::uint32_t{to_byte(((ny + 1.0f) * 0.5f) * 255.0f)} << 8 |
                std::uint32_t{to_byte(nz * 255.0f)} << 16;
  }
}

// Most spans of most images have no gradient longer than 1: they skip the division and square
// root of the rescale (which would multiply by 1 everywhere).
VANTREL_ROW_HELPER void normal_span(const float* gx, const float* gy, std::size_t x0, std::size_t x1, float strength,
                                    std::uint32_t* packed) {
  std::uint32_t steep = 0;  // an integer or-reduction vectorises; a bool one does not
  for (std::size_t x = x0; x < x1; ++x) {
    const float nx = -gx[x] * strength;
    const float ny = -gy[x] * strength;
    steep |= static_cast<std::uint32_t>(nx * nx + ny * ny > 1.0f);
  }
  if (steep != 0) {
    normal_span_as<true>(gx, gy, x0, x1, strength, packed);
  } else {
    normal_span_as<false>(gx, gy, x0, x1, strength, packed);
  }
}

// Packed pixels [x0, x1) of a row of the given width to 3 bytes each (x, y, z). Each pixel but the
// row's last is stored as 4 little-endian bytes whose fourth the next pixel overwrites: one store
// per pixel instead of three.
VANTREL_ROW_HELPER void store_rgb_span(const std::uint32_t* packed, std::size_t width, std::size_t x0, std::size_t x1,
                                       std::uint8_t* out) {
  const std::size_t wide_end = x1 < width ? x1 : width - 1;
  for (std::size_t x = x0; x < wide_end; ++x) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 3 * x, packed + x, 4);
    } else {
      const std::uint32_t v = packed[x];
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), 0};
      std::memcpy(out + 3 * x, bytes, 4);
    }
  }
  if (x1 == width) {
    const std::size_t x = width - 1;
    const std::uint32_t v = packed[x];
    out[3 * x] = static_cast<std::uint8_t>(v);
    out[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
    out[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
  }
}

// Heights of columns [x0, x1): h(0) = 0; h(x) = h(x−1) + gx(x)·scale, acc carrying h across
// spans. The gradient of column 0 is never used.
VANTREL_ROW_HELPER void height_span(const float* gx, std::size_t x0, std::size_t x1, float scale, float& acc,
                                    float* h) {
  std::size_t x = x0;
  if (x == 0 && x < x1) {
    acc = 0.0f;
    h[0] = 0.0f;
    ++x;
  }
  float a = acc;
  for (; x < x1; ++x) {
    a += gx[x] * scale;
    h[x] = a;
  }
  acc = a;
}

// The running minimum and maximum of the heights, kept per lane: each lane takes v when v < lo
// (resp. v > hi), so NaN is never taken. Lanes are combined at the end; only the sign of a zero
// can depend on the order, and it changes no byte (see height_bytes_span).
struct Range {
  static constexpr std::size_t lanes = 16;
  std::array<float, lanes> lo, hi;
  Range() {
    lo.fill(INFINITY);
    hi.fill(-INFINITY);
  }
  [[nodiscard]] std::pair<float, float> combined() const {
    float l = INFINITY, h = -INFINITY;
    for (std::size_t i = 0; i < lanes; ++i) {
      l = lo[i] < l ? lo[i] : l;
      h = hi[i] > h ? hi[i] : h;
    }
    return {l, h};
  }
};

VANTREL_ROW_HELPER void range_span(const float* h, std::size_t x0, std::size_t x1, Range& range) {
  std::size_t x = x0;
  for (; x1 - x >= Range::lanes; x += Range::lanes) {
    for (std::size_t i = 0; i < Range::lanes; ++i) {
      const float v = h[x + i];
      range.lo[i] = v < range.lo[i] ? v : range.lo[i];
      range.hi[i] = v > range.hi[i] ? v : range.hi[i];
    }
  }
  for (std::size_t i = 0; x < x1; ++x, ++i) {
    const float v = h[x];
    range.lo[i] = v < range.lo[i] ? v : range.lo[i];
    range.hi[i] = v > range.hi[i] ? v : range.hi[i];
  }
}

// Height bytes round((h − lo) / range × 255). With lo = ±0 the subtraction differs only in the
// sign of a zero result, which gives byte 0 either way.
VANTREL_ROW_HELPER void height_bytes_span(const float* h, std::size_t x0, std::size_t x1, float lo, float range,
                                          std::uint8_t* out) {
  for (std::size_t x = x0; x < x1; ++x) out[x] = to_byte(((h[x] - lo) / range) * 255.0f);
}

// What one analysis computes and where its results go.
struct Job {
  const std::uint8_t* rgba;
  std::size_t width, height;
  float strength, scale;
  std::uint8_t* normal;  // 3 x n bytes, when the normal map is wanted
  std::uint8_t* heights;  // n bytes, when the height map is wanted
  float* scratch;         // scratch_floats(width) floats
  std::uint32_t* packed;  // width words
  // Results.
  bool heights_flat = false;
  SurfaceStats stats;
};

// Luminance and blur rings, gx, gy and one row of heights.
constexpr std::size_t scratch_floats(std::size_t width) { return 9 * width; }

// The analysis of one usable image: normal map, height map and statistics as selected.
template <bool want_normal, bool want_heights, bool want_stats>
VANTREL_ROW_HELPER void analyse(Job& job) {
  const std::size_t w = job.width, h = job.height;
  float* const gx = job.scratch + 6 * w;
  float* const gy = gx + w;
  std::uint32_t* const packed = job.packed;
  float* const hrow = gy + w;
  constexpr bool want_gradients = want_normal || want_heights;

  // First pass: gradients once for both maps, the height range, the first statistics sums.
  stats_passes::FirstSums first;
  Range range;
  {
    GradientField field(job.rgba, w, h, job.scratch);
    for (std::size_t y = 0; y < h; ++y) {
      RowTriple rows{};
      if constexpr (want_gradients) rows = field.rows(y);
      const std::uint8_t* pixels = job.rgba + y * w * 4;
      float acc = 0.0f;
      for (std::size_t x0 = 0; x0 < w; x0 += span_columns) {
        const std::size_t x1 = w - x0 < span_columns ? w : x0 + span_columns;
        if constexpr (want_stats) stats_passes::first_pass(pixels + 4 * x0, x1 - x0, first);
        if constexpr (want_gradients) sobel_span<want_normal>(rows, w, x0, x1, gx, gy);
        if constexpr (want_normal) {
          normal_span(gx, gy, x0, x1, job.strength, packed);
          store_rgb_span(packed, w, x0, x1, job.normal + y * w * 3);
        }
        if constexpr (want_heights) {
          height_span(gx, x0, x1, job.scale, acc, hrow);
          range_span(hrow, x0, x1, range);
        }
      }
    }
  }

  const auto [lo, hi] = range.combined();
  const float height_range = hi - lo;
  job.heights_flat = !std::isfinite(height_range) || height_range < 1e-6f;
  const bool height_bytes = want_heights && !job.heights_flat;
  if (!want_stats && !height_bytes) return;

  // Second pass: the height bytes from the same gradients recomputed row by row, the deviation
  // sums.
  stats_passes::Means means;
  if constexpr (want_stats) stats_passes::means_of(first, w * h, means);
  stats_passes::SecondSums second;
  GradientField field(job.rgba, w, h, job.scratch);
  for (std::size_t y = 0; y < h; ++y) {
    RowTriple rows{};
    if (height_bytes) rows = field.rows(y);
    const std::uint8_t* pixels = job.rgba + y * w * 4;
    float acc = 0.0f;
    for (std::size_t x0 = 0; x0 < w; x0 += span_columns) {
      const std::size_t x1 = w - x0 < span_columns ? w : x0 + span_columns;
      if constexpr (want_stats) stats_passes::second_pass(pixels + 4 * x0, x1 - x0, means, second);
      if constexpr (want_heights) {
        if (height_bytes) {
          sobel_span<false>(rows, w, x0, x1, gx, nullptr);
          height_span(gx, x0, x1, job.scale, acc, hrow);
          height_bytes_span(hrow, x0, x1, lo, height_range, job.heights + y * w);
        }
      }
    }
  }
  if constexpr (want_stats) job.stats = stats_passes::finish(means, second, w * h);
}

VANTREL_ROW_HELPER void blur_field(const float* f, std::size_t w, std::size_t h, float* out) {
  for (std::size_t y = 0; y < h; ++y) {
    blur_row({f + row_above(y) * w, f + y * w, f + row_below(y, h) * w}, w, out + y * w);
  }
}

// One entry point per instruction-set level for each kernel, and the dispatch between them.
template <bool n, bool hm, bool s>
void analyse_portable(Job& job) {
  analyse<n, hm, s>(job);
}
void blur_portable(const float* f, std::size_t w, std::size_t h, float* out) { blur_field(f, w, h, out); }
#if VANTREL_LEVELS
template <bool n, bool hm, bool s>
VANTREL_TARGET_AVX2 void analyse_avx2(Job& job) {
  analyse<n, hm, s>(job);
}
template <bool n, bool hm, bool s>
VANTREL_TARGET_AVX512 void analyse_avx512(Job& job) {
  analyse<n, hm, s>(job);
}
VANTREL_TARGET_AVX2 void blur_avx2(const float* f, std::size_t w, std::size_t h, float* out) {
  blur_field(f, w, h, out);
}
VANTREL_TARGET_AVX512 void blur_avx512(const float* f, std::size_t w, std::size_t h, float* out) {
  blur_field(f, w, h, out);
}
#endif

template <bool n, bool hm, bool s>
void run_analysis(Job& job) {
#if VANTREL_LEVELS
  switch (active_simd_level()) {
    case SimdLevel::Avx512:
      return analyse_avx512<n, hm, s>(job);
    case SimdLevel::Avx2:
      return analyse_avx2<n, hm, s>(job);
    case SimdLevel::Portable:
      break;
  }
#endif
  analyse_portable<n, hm, s>(job);
}

// A job over a usable image with the scratch rows of ws.
Job make_job(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
             ImageAnalysisWorkspace& ws) {
  Job job{};
  job.rgba = rgba.data();
  job.width = width;
  job.height = height;
  job.scratch = ImageAnalysisScratch::rows(ws, scratch_floats(width));
  job.packed = ImageAnalysisScratch::packed(ws, width);
  return job;
}

}  // namespace

bool gaussian_blur_3x3_into(std::span<const float> field, std::uint32_t width, std::uint32_t height,
                            std::span<float> out) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n || out.size() < n) return false;
#if VANTREL_LEVELS
  switch (active_simd_level()) {
    case SimdLevel::Avx512:
      blur_avx512(field.data(), width, height, out.data());
      return true;
    case SimdLevel::Avx2:
      blur_avx2(field.data(), width, height, out.data());
      return true;
    case SimdLevel::Portable:
      break;
  }
#endif
  blur_portable(field.data(), width, height, out.data());
  return true;
}

std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n) return {};
  std::vector<float> out(static_cast<std::size_t>(n));
  (void)gaussian_blur_3x3_into(field, width, height, out);
  return out;
}

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  std::vector<std::uint8_t> out(n * 3);
  ImageAnalysisWorkspace ws;
  Job job = make_job(rgba, width, height, ws);
  job.strength = strength;
  job.normal = out.data();
  run_analysis<true, false, false>(job);
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float scale) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  std::vector<std::uint8_t> out(n);
  ImageAnalysisWorkspace ws;
  Job job = make_job(rgba, width, height, ws);
  job.scale = scale;
  job.heights = out.data();
  run_analysis<false, true, false>(job);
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
  normal_out.resize(n * 3);
  height_out.resize(n);
  Job job = make_job(rgba, width, height, workspace);
  job.strength = maps->strength;
  job.scale = maps->scale;
  job.normal = normal_out.data();
  job.heights = height_out.data();
  run_analysis<true, true, true>(job);
  if (job.heights_flat) height_out.clear();
  return job.stats;
}

}  // namespace vantrel::dat
