#include "vantrel/dat/normal_gen.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace vantrel::dat {

namespace {

// Images at most this many pixels wide or high are smoothed before differentiation.
constexpr std::uint32_t blur_limit = 64;

// Luminance weights per channel value: table[v] = v / 255 * weight, in single precision, the
// same value the per-pixel formula gives, so the tables change no result.
struct LuminanceTables {
  std::array<float, 256> r{}, g{}, b{};
};
constexpr LuminanceTables make_luminance_tables() {
  LuminanceTables t;
  for (int v = 0; v < 256; ++v) {
    const float c = static_cast<float>(v) / 255.0f;
    t.r[v] = c * 0.299f;
    t.g[v] = c * 0.587f;
    t.b[v] = c * 0.114f;
  }
  return t;
}
constexpr LuminanceTables luminance_tables = make_luminance_tables();

// width x height when the image is usable (not empty, below 2^62 pixels, rgba long enough),
// else 0.
std::size_t usable_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || n >= (std::uint64_t{1} << 62) || rgba.size() / 4 < n) return 0;
  return static_cast<std::size_t>(n);
}

// L = (R/255·0.299 + G/255·0.587) + B/255·0.114 per pixel; alpha is ignored.
std::vector<float> luminance_field(const std::uint8_t* rgba, std::size_t n) {
  std::vector<float> out(n);
  const auto& t = luminance_tables;
  for (std::size_t i = 0; i < n; ++i, rgba += 4) out[i] = (t.r[rgba[0]] + t.g[rgba[1]]) + t.b[rgba[2]];
  return out;
}

// The luminance field, blurred for small images.
std::vector<float> gradient_source(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                   std::size_t n) {
  auto lum = luminance_field(rgba, n);
  if (width <= blur_limit || height <= blur_limit) return gaussian_blur_3x3(lum, width, height);
  return lum;
}

// Rows above and below row y, clamped to the image.
struct RowTriple {
  const float* top;
  const float* mid;
  const float* bot;
};
RowTriple rows_around(const float* field, std::size_t width, std::size_t height, std::size_t y) {
  const std::size_t up = y == 0 ? 0 : y - 1;
  const std::size_t down = y + 1 == height ? y : y + 1;
  return {field + up * width, field + y * width, field + down * width};
}

// Calls op(x, xl, xr) for every column with its clamped left and right neighbours; the interior
// loop has no edge tests so that it vectorises.
template <class Op>
inline void for_columns(std::size_t width, Op&& op) {
  if (width == 1) {
    op(std::size_t{0}, std::size_t{0}, std::size_t{0});
    return;
  }
  op(std::size_t{0}, std::size_t{0}, std::size_t{1});
  for (std::size_t x = 1; x + 1 < width; ++x) op(x, x - 1, x + 1);
  op(width - 1, width - 2, width - 1);
}

// Sobel sums of one row: gx = Right − Left, gy = Bottom − Top, each side summed as
// corner + 2·edge + corner from left to right.
void sobel_row(const RowTriple& r, std::size_t width, float* gx, float* gy) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, [&](std::size_t x, std::size_t xl, std::size_t xr) {
    const float right = (t[xr] + 2.0f * m[xr]) + b[xr];
    const float left = (t[xl] + 2.0f * m[xl]) + b[xl];
    const float bottom = (b[xl] + 2.0f * b[x]) + b[xr];
    const float top = (t[xl] + 2.0f * t[x]) + t[xr];
    gx[x] = right - left;
    gy[x] = bottom - top;
  });
}

// gx only, for the height map.
void sobel_row_x(const RowTriple& r, std::size_t width, float* gx) {
  const float* t = r.top;
  const float* m = r.mid;
  const float* b = r.bot;
  for_columns(width, [&](std::size_t x, std::size_t xl, std::size_t xr) {
    const float right = (t[xr] + 2.0f * m[xr]) + b[xr];
    const float left = (t[xl] + 2.0f * m[xl]) + b[xl];
    gx[x] = right - left;
  });
}

// round(v) half away from zero, then clamped to 0-255. The float is first limited to [0, 256]
// (NaN becomes 0) so that the conversion to an integer is defined; the clamp to 255 is done on
// the integer. Rounding is trunc plus one when the exact fraction is at least one half, which
// avoids the double rounding of floor(v + 0.5).
inline std::uint8_t to_byte(float v) {
  const float c = v >= 0.0f ? (v < 256.0f ? v : 256.0f) : 0.0f;
  const auto t = static_cast<std::int32_t>(c);
  const std::int32_t r = t + (c - static_cast<float>(t) >= 0.5f ? 1 : 0);
  return static_cast<std::uint8_t>(r < 255 ? r : 255);
}

// Normal bytes of one row from its gradients.
void normal_row(const float* gx, const float* gy, std::size_t width, float strength, std::uint8_t* out) {
  for (std::size_t x = 0; x < width; ++x) {
    float nx = -gx[x] * strength;
    float ny = -gy[x] * strength;
    const float len2 = nx * nx + ny * ny;
    // Longer than 1: rescale to length 0.999 so that z keeps a little height. Multiplying by
    // 1 elsewhere changes nothing and keeps the loop free of branches.
    const float k = len2 > 1.0f ? 0.999f / std::sqrt(len2) : 1.0f;
    nx *= k;
    ny *= k;
    const float zz = (1.0f - nx * nx) - ny * ny;
    const float nz = std::sqrt(zz > 0.0f ? zz : 0.0f);  // NaN gives 0
    out[3 * x + 0] = to_byte(((nx + 1.0f) * 0.5f) * 255.0f);
    out[3 * x + 1] = to_byte(((ny + 1.0f) * 0.5f) * 255.0f);
    out[3 * x + 2] = to_byte(nz * 255.0f);
  }
}

}  // namespace

std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                     std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0 || field.size() < n) return {};
  const std::size_t w = width;
  std::vector<float> out(static_cast<std::size_t>(n));
  for (std::size_t y = 0; y < height; ++y) {
    const auto [t, m, b] = rows_around(field.data(), w, height, y);
    float* o = out.data() + y * w;
    for_columns(w, [&](std::size_t x, std::size_t xl, std::size_t xr) {
      const float sum = 2.0f * t[x] + t[xl] + t[xr] + 2.0f * m[xl] + 4.0f * m[x] + 2.0f * m[xr] + b[xl] +
                        2.0f * b[x] + b[xr];
      o[x] = sum * 0.0625f;
    });
  }
  return out;
}

std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float strength) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  const auto field = gradient_source(rgba.data(), width, height, n);
  const std::size_t w = width;
  std::vector<std::uint8_t> out(n * 3);
  std::vector<float> gx(w), gy(w);
  for (std::size_t y = 0; y < height; ++y) {
    sobel_row(rows_around(field.data(), w, height, y), w, gx.data(), gy.data());
    normal_row(gx.data(), gy.data(), w, strength, out.data() + y * w * 3);
  }
  return out;
}

std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, float scale) {
  const std::size_t n = usable_pixels(rgba, width, height);
  if (n == 0) return {};
  const auto field = gradient_source(rgba.data(), width, height, n);
  const std::size_t w = width;
  std::vector<float> h(n);
  std::vector<float> gx(w);
  for (std::size_t y = 0; y < height; ++y) {
    sobel_row_x(rows_around(field.data(), w, height, y), w, gx.data());
    // h(0) = 0; h(x) = h(x−1) + gx(x)·scale. The gradient of column 0 is never used.
    float* row = h.data() + y * w;
    float acc = 0.0f;
    row[0] = 0.0f;
    for (std::size_t x = 1; x < w; ++x) {
      acc += gx[x] * scale;
      row[x] = acc;
    }
  }
  // NaN never becomes the minimum or the maximum: its comparisons are false.
  float lo = INFINITY;
  float hi = -INFINITY;
  for (const float v : h) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  const float range = hi - lo;
  if (!std::isfinite(range) || range < 1e-6f) return {};
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = to_byte(((h[i] - lo) / range) * 255.0f);
  return out;
}

}  // namespace vantrel::dat
