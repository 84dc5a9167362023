#include "vantrel/dat/normal_gen.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace vantrel::dat {

namespace {

// The whole-image kernels are compiled three times, for AVX-512 (x86-64-v4), AVX2 and plain
// x86-64, and the loader picks the version the processor runs. All use the same IEEE
// single-precision operations (no fused multiply-adds: contraction is off), so the bytes are
// identical; the wider versions process 16 or 8 pixels per instruction instead of 4.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VANTREL_PIXEL_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define VANTREL_PIXEL_KERNEL
#endif
// Row helpers are forced inline so that each kernel version compiles them for its own ISA.
#if defined(__GNUC__)
#define VANTREL_ROW_HELPER [[gnu::always_inline]] inline
#define VANTREL_INLINE_LAMBDA __attribute__((always_inline))
#else
#define VANTREL_ROW_HELPER inline
#define VANTREL_INLINE_LAMBDA
#endif

// Images at most this many pixels wide or high are smoothed before differentiation.
constexpr std::uint32_t blur_limit = 64;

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

// Row indexes above and below y, clamped to the image.
inline std::size_t row_above(std::size_t y) { return y == 0 ? 0 : y - 1; }
inline std::size_t row_below(std::size_t y, std::size_t height) { return y + 1 == height ? y : y + 1; }

// A ring of the three most recently requested rows of a field computed row by row. Requests move
// down the image through a window of at most three consecutive rows, so each row is computed once
// and no image-sized float buffer is ever allocated.
class RowRing {
 public:
  explicit RowRing(std::size_t width)
      : width_(width), rows_(std::make_unique_for_overwrite<float[]>(3 * width)) {}

  // The slot for row y and whether it already holds it.
  std::pair<float*, bool> slot(std::size_t y) {
    const std::size_t i = y % 3;
    const bool hit = tags_[i] == y;
    tags_[i] = y;
    return {rows_.get() + i * width_, hit};
  }

 private:
  std::size_t width_;
  std::unique_ptr<float[]> rows_;
  std::array<std::size_t, 3> tags_{SIZE_MAX, SIZE_MAX, SIZE_MAX};
};

// Calls op(x, xl, xr) for every column with its clamped left and right neighbours; the interior
// loop has no edge tests so that it vectorises.
template <class Op>
VANTREL_ROW_HELPER void for_columns(std::size_t width, Op&& op) {
  if (width == 1) {
    op(std::size_t{0}, std::size_t{0}, std::size_t{0});
    return;
  }
  op(std::size_t{0}, std::size_t{0}, std::size_t{1});
  for (std::size_t x = 1; x + 1 < width; ++x) op(x, x - 1, x + 1);
  op(width - 1, width - 2, width - 1);
}

// L = (R/255·0.299 + G/255·0.587) + B/255·0.114 per pixel; alpha is ignored.
VANTREL_ROW_HELPER void luminance_row(const std::uint8_t* rgba, std::size_t width, float* out) {
  for (std::size_t x = 0; x < width; ++x) {
    const auto r = static_cast<float>(rgba[4 * x]);
    const auto g = static_cast<float>(rgba[4 * x + 1]);
    const auto b = static_cast<float>(rgba[4 * x + 2]);
    out[x] = (r / 255.0f * 0.299f + g / 255.0f * 0.587f) + b / 255.0f * 0.114f;
  }
}

// One row of the 3x3 Gaussian: the weighted sum left to right, then times 1/16.
VANTREL_ROW_HELPER void blur_row(const RowTriple& r, std::size_t width, float* out) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, [&](std::size_t x, std::size_t xl, std::size_t xr) VANTREL_INLINE_LAMBDA {
    const float sum = 2.0f * t[x] + t[xl] + t[xr] + 2.0f * m[xl] + 4.0f * m[x] + 2.0f * m[xr] + b[xl] +
                      2.0f * b[x] + b[xr];
    out[x] = sum * 0.0625f;
  });
}

// Calls visit(y, rows) for every row y of the field the gradients are taken on: the luminance,
// blurred for images at most 64 pixels wide or high, with rows above and below clamped.
template <class Visit>
VANTREL_ROW_HELPER void for_gradient_rows(const std::uint8_t* rgba, std::size_t width, std::size_t height, Visit&& visit) {
  RowRing luma(width);
  const auto luma_row = [&](std::size_t y) VANTREL_INLINE_LAMBDA -> const float* {
    const auto [row, hit] = luma.slot(y);
    if (!hit) luminance_row(rgba + y * width * 4, width, row);
    return row;
  };
  if (width <= blur_limit || height <= blur_limit) {
    RowRing blurred(width);
    const auto blurred_row = [&](std::size_t y) VANTREL_INLINE_LAMBDA -> const float* {
      const auto [row, hit] = blurred.slot(y);
      if (!hit) blur_row({luma_row(row_above(y)), luma_row(y), luma_row(row_below(y, height))}, width, row);
      return row;
    };
    for (std::size_t y = 0; y < height; ++y) {
      visit(y, RowTriple{blurred_row(row_above(y)), blurred_row(y), blurred_row(row_below(y, height))});
    }
  } else {
    for (std::size_t y = 0; y < height; ++y) {
      visit(y, RowTriple{luma_row(row_above(y)), luma_row(y), luma_row(row_below(y, height))});
    }
  }
}

// Sobel sums of one row: gx = Right − Left and, unless gy is null, gy = Bottom − Top, each side
// summed as corner + 2·edge + corner from left to right. The height map needs gx only.
template <bool with_gy>
VANTREL_ROW_HELPER void sobel_row(const RowTriple& r, std::size_t width, float* gx, float* gy) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, [&](std::size_t x, std::size_t xl, std::size_t xr) VANTREL_INLINE_LAMBDA {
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

// Normal bytes of one row from its gradients, packed x | y << 8 | z << 16 per pixel.
VANTREL_ROW_HELPER void normal_row(const float* gx, const float* gy, std::size_t width, float strength,
                                   std::uint32_t* packed) {
  for (std::size_t x = 0; x < width; ++x) {
    float nx = -gx[x] * strength;
    float ny = -gy[x] * strength;
    const float len2 = nx * nx + ny * ny;
    // Longer than 1: rescale to length 0.999 so that z keeps a little height. The factor is
    // computed for every pixel and selected, and multiplying by 1 changes nothing, so the loop
    // has no branches and vectorises.
    const float rescale = 0.999f / std::sqrt(len2);
    const float k = len2 > 1.0f ? rescale : 1.0f;
    nx *= k;
    ny *= k;
    const float zz = (1.0f - nx * nx) - ny * ny;
    const float nz = std::sqrt(zz > 0.0f ? zz : 0.0f);  // NaN gives 0
    packed[x] = std::uint32_t{to_byte(((nx + 1.0f) * 0.5f) * 255.0f)} |
                std::uint32_t{to_byte(((ny + 1.0f) * 0.5f) * 255.0f)} << 8 |
                std::uint32_t{to_byte(nz * 255.0f)} << 16;
  }
}

// Packed pixels to 3 bytes each (x, y, z). Each pixel is stored as 4 little-endian bytes whose
// fourth is overwritten by the next pixel: one store per pixel instead of three.
VANTREL_ROW_HELPER void store_rgb(const std::uint32_t* packed, std::size_t width, std::uint8_t* out) {
  std::size_t x = 0;
  for (; x + 1 < width; ++x) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + 3 * x, packed + x, 4);
    } else {
      const std::uint32_t v = packed[x];
      const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), 0};
      std::memcpy(out + 3 * x, bytes, 4);
    }
  }
  const std::uint32_t v = packed[x];
  out[3 * x] = static_cast<std::uint8_t>(v);
  out[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
  out[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
}

}  // namespace

std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n) return {};
  const std::size_t w = width;
  std::vector<float> out(static_cast<std::size_t>(n));
  const float* f = field.data();
  for (std::size_t y = 0; y < height; ++y) {
    blur_row({f + row_above(y) * w, f + y * w, f + row_below(y, height) * w}, w, out.data() + y * w);
  }
  return out;
}

namespace {

VANTREL_PIXEL_KERNEL void normal_map_into(const std::uint8_t* rgba, std::size_t w, std::size_t height, float strength,
                                          std::uint8_t* out) {
  const auto gx = std::make_unique_for_overwrite<float[]>(w);
  const auto gy = std::make_unique_for_overwrite<float[]>(w);
  const auto packed = std::make_unique_for_overwrite<std::uint32_t[]>(w);
  for_gradient_rows(rgba, w, height, [&](std::size_t y, const RowTriple& rows) VANTREL_INLINE_LAMBDA {
    sobel_row<true>(rows, w, gx.get(), gy.get());
    normal_row(gx.get(), gy.get(), w, strength, packed.get());
    store_rgb(packed.get(), w, out + y * w * 3);
  });
}

// Row-wise integrated heights into h (width x height values).
VANTREL_PIXEL_KERNEL void heights_into(const std::uint8_t* rgba, std::size_t w, std::size_t height, float scale,
                                       float* h) {
  const auto gx = std::make_unique_for_overwrite<float[]>(w);
  for_gradient_rows(rgba, w, height, [&](std::size_t y, const RowTriple& rows) VANTREL_INLINE_LAMBDA {
    sobel_row<false>(rows, w, gx.get(), nullptr);
    // h(0) = 0; h(x) = h(x−1) + gx(x)·scale. The gradient of column 0 is never used.
    float* row = h + y * w;
    float acc = 0.0f;
    row[0] = 0.0f;
    for (std::size_t x = 1; x < w; ++x) {
      acc += gx[x] * scale;
      row[x] = acc;
    }
  });
}

VANTREL_PIXEL_KERNEL std::pair<float, float> height_range(const float* h, std::size_t n) {
  // NaN never becomes the minimum or the maximum: its comparisons are false.
  float lo = INFINITY;
  float hi = -INFINITY;
  for (std::size_t i = 0; i < n; ++i) {
    lo = h[i] < lo ? h[i] : lo;
    hi = h[i] > hi ? h[i] : hi;
  }
  return {lo, hi};
}

VANTREL_PIXEL_KERNEL void height_bytes(const float* h, std::size_t n, float lo, float range, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(((h[i] - lo) / range) * 255.0f);
}

}  // namespace

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  std::vector<std::uint8_t> out(n * 3);
  normal_map_into(rgba.data(), width, height, strength, out.data());
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float scale) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  const auto h = std::make_unique_for_overwrite<float[]>(n);
  heights_into(rgba.data(), width, height, scale, h.get());
  const auto [lo, hi] = height_range(h.get(), n);
  const float range = hi - lo;
  if (!std::isfinite(range) || range < 1e-6f) return {};
  std::vector<std::uint8_t> out(n);
  height_bytes(h.get(), n, lo, range, out.data());
  return out;
}

}  // namespace vantrel::dat
