#pragma once
// Row kernels of the image analysis in plain C++ (the portable level, and the edges and tails of
// the wide levels), shared by the pipeline of normal_gen.cpp. Every function is forced inline so
// that each instruction-set version of the pipeline compiles it for its own instruction set.
//
// The Sobel sums are taken apart into sums that are computed once and reused, with the same
// operations in the same order as the per-pixel formulas:
//   Right = (t[xr] + 2·m[xr]) + b[xr] = col[xr],  Left = col[xl],  col[x] = (t[x] + 2·m[x]) + b[x]
//   Bottom = (b[xl] + 2·b[x]) + b[xr] = hs(b)[x], Top = hs(t)[x],  hs(r)[x] = (r[xl] + 2·r[x]) + r[xr]
// where t, m, b are the rows above, at and below, xl and xr the clamped neighbours. hs of a row is
// computed once and used as Bottom two rows before it is used as Top.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vantrel::dat::image_rows {

#if defined(__GNUC__)
#define VANTREL_ROW_HELPER [[gnu::always_inline]] inline
#else
#define VANTREL_ROW_HELPER inline
#endif

// v / 255 in single precision for a channel value v. The double product v x (1/255) is within
// 2^-52 of v / 255, which is never that close to the midpoint between two floats, so rounding it
// to float gives the correctly rounded quotient: the same float as the division, from two
// conversions and a multiply (checked for every v below).
VANTREL_ROW_HELPER float unit(std::uint32_t v) { return static_cast<float>(static_cast<double>(v) * (1.0 / 255.0)); }
constexpr bool unit_is_exact() {
  for (int v = 0; v < 256; ++v) {
    if (static_cast<float>(static_cast<double>(v) * (1.0 / 255.0)) != static_cast<float>(v) / 255.0f) return false;
  }
  return true;
}
static_assert(unit_is_exact());

// L = (R/255·0.299 + G/255·0.587) + B/255·0.114 for pixels [x0, x1); alpha is ignored.
VANTREL_ROW_HELPER void luminance(const std::uint8_t* rgba, std::size_t x0, std::size_t x1, float* out) {
  for (std::size_t x = x0; x < x1; ++x) {
    out[x] = (unit(rgba[4 * x]) * 0.299f + unit(rgba[4 * x + 1]) * 0.587f) + unit(rgba[4 * x + 2]) * 0.114f;
  }
}

// hs[x] = (r[x-1] + 2·r[x]) + r[x+1] for x in [x0, x1), all three inside the row.
VANTREL_ROW_HELPER void hsum_interior(const float* r, std::size_t x0, std::size_t x1, float* hs) {
  for (std::size_t x = x0; x < x1; ++x) hs[x] = (r[x - 1] + 2.0f * r[x]) + r[x + 1];
}
// The two edge columns of hs, neighbours clamped (a one-pixel row is its own neighbour).
VANTREL_ROW_HELPER void hsum_edges(const float* r, std::size_t w, float* hs) {
  if (w == 1) {
    hs[0] = (r[0] + 2.0f * r[0]) + r[0];
    return;
  }
  hs[0] = (r[0] + 2.0f * r[0]) + r[1];
  hs[w - 1] = (r[w - 2] + 2.0f * r[w - 1]) + r[w - 1];
}

// col[x] = (t[x] + 2·m[x]) + b[x] for x in [x0, x1).
VANTREL_ROW_HELPER void column(const float* t, const float* m, const float* b, std::size_t x0, std::size_t x1, float* col) {
  for (std::size_t x = x0; x < x1; ++x) col[x] = (t[x] + 2.0f * m[x]) + b[x];
}

// One row of the 3x3 Gaussian for columns [x0, x1) inside the row (x0 >= 1, x1 <= w - 1): the
// weighted sum left to right, then times 1/16.
VANTREL_ROW_HELPER void blur_interior(const float* t, const float* m, const float* b, std::size_t x0, std::size_t x1,
                                      float* out) {
  for (std::size_t x = x0; x < x1; ++x) {
    const float sum = 2.0f * t[x] + t[x - 1] + t[x + 1] + 2.0f * m[x - 1] + 4.0f * m[x] + 2.0f * m[x + 1] + b[x - 1] +
                      2.0f * b[x] + b[x + 1];
    out[x] = sum * 0.0625f;
  }
}
VANTREL_ROW_HELPER void blur_column(const float* t, const float* m, const float* b, std::size_t x, std::size_t xl,
                                    std::size_t xr, float* out) {
  const float sum =
      2.0f * t[x] + t[xl] + t[xr] + 2.0f * m[xl] + 4.0f * m[x] + 2.0f * m[xr] + b[xl] + 2.0f * b[x] + b[xr];
  out[x] = sum * 0.0625f;
}
VANTREL_ROW_HELPER void blur_edges(const float* t, const float* m, const float* b, std::size_t w, float* out) {
  if (w == 1) {
    blur_column(t, m, b, 0, 0, 0, out);
    return;
  }
  blur_column(t, m, b, 0, 0, 1, out);
  blur_column(t, m, b, w - 1, w - 2, w - 1, out);
}

// round(v) half away from zero, then clamped to 0-255. The float is first limited to [0, 256]
// (NaN becomes 0) so that the conversion to an integer is defined; the clamp to 255 is done on
// the integer. Rounding is trunc plus one when the exact fraction is at least one half, which
// avoids the double rounding of floor(v + 0.5).
VANTREL_ROW_HELPER std::uint32_t to_byte(float v) {
  const float c = v >= 0.0f ? (v < 256.0f ? v : 256.0f) : 0.0f;
  const auto t = static_cast<std::int32_t>(c);
  const std::int32_t r = t + (c - static_cast<float>(t) >= 0.5f ? 1 : 0);
  return static_cast<std::uint32_t>(r < 255 ? r : 255);
}

// The normal of one pixel from its gradient, packed x | y << 8 | z << 16.
VANTREL_ROW_HELPER std::uint32_t normal_pixel(float gx, float gy, float strength) {
  float nx = -gx * strength;
  float ny = -gy * strength;
  const float len2 = nx * nx + ny * ny;
  // Longer than 1: rescale to length 0.999 so that z keeps a little height. The factor is
  // computed for every pixel and selected (multiplying by 1 changes nothing), so that a loop of
  // these has no branches and vectorises.
  const float rescale = 0.999f / std::sqrt(len2);
  const float k = len2 > 1.0f ? rescale : 1.0f;
  nx *= k;
  ny *= k;
  const float zz = (1.0f - nx * nx) - ny * ny;
  const float nz = std::sqrt(zz > 0.0f ? zz : 0.0f);  // NaN gives 0
  return to_byte(((nx + 1.0f) * 0.5f) * 255.0f) | to_byte(((ny + 1.0f) * 0.5f) * 255.0f) << 8 |
         to_byte(nz * 255.0f) << 16;
}

// Normal bytes (x, y, z) of pixels [x0, x1): gx from col (one float before column 0 and one after
// the last column hold the clamped edges), gy from the horizontal sums below and above. Packed
// words are computed a chunk at a time (a loop that vectorises), then stored three bytes each.
VANTREL_ROW_HELPER void normals(const float* colp, const float* hs_below, const float* hs_above, std::size_t x0,
                                std::size_t x1, float strength, std::uint8_t* out) {
  constexpr std::size_t chunk = 64;
  std::uint32_t packed[chunk];
  for (std::size_t c0 = x0; c0 < x1; c0 += chunk) {
    const std::size_t n = x1 - c0 < chunk ? x1 - c0 : chunk;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t x = c0 + i;
      packed[i] = normal_pixel(colp[x + 2] - colp[x], hs_below[x] - hs_above[x], strength);
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = out + 3 * (c0 + i);
      p[0] = static_cast<std::uint8_t>(packed[i]);
      p[1] = static_cast<std::uint8_t>(packed[i] >> 8);
      p[2] = static_cast<std::uint8_t>(packed[i] >> 16);
    }
  }
}

// gx of pixels [x0, x1) from col as above.
VANTREL_ROW_HELPER void gradient_x(const float* colp, std::size_t x0, std::size_t x1, float* gx) {
  for (std::size_t x = x0; x < x1; ++x) gx[x] = colp[x + 2] - colp[x];
}

// Height bytes round((h − lo) / range × 255) of pixels [x0, x1). With lo = ±0 the subtraction
// differs only in the sign of a zero result, which gives byte 0 either way.
VANTREL_ROW_HELPER void height_bytes(const float* h, std::size_t x0, std::size_t x1, float lo, float range,
                                     std::uint8_t* out) {
  for (std::size_t x = x0; x < x1; ++x) out[x] = static_cast<std::uint8_t>(to_byte(((h[x] - lo) / range) * 255.0f));
}

// The running minimum and maximum of heights: v is taken when v < lo (resp. v > hi), so NaN is
// never taken. Wide levels keep one per lane and combine them at the end; only the sign of a
// zero can depend on that order, and it changes no byte (see height_bytes).
VANTREL_ROW_HELPER void range_of(const float* h, std::size_t x0, std::size_t x1, float& lo, float& hi) {
  for (std::size_t x = x0; x < x1; ++x) {
    lo = h[x] < lo ? h[x] : lo;
    hi = h[x] > hi ? h[x] : hi;
  }
}

}  // namespace vantrel::dat::image_rows
