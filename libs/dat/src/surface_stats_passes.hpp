#pragma once
// The two passes of the surface statistics, as row helpers, so that compute_stats and the fused
// image analysis run exactly the same operations in the same order.
//
// Both passes are chains of double additions in pixel order: each sum is rounded after every
// pixel, so its result depends on that order and the loops must not be reassociated or split
// into partial sums. (Exact integer sums converted once would differ from these in the last
// bits.) The chains are latency bound; the fused analysis interleaves them with its
// vector work so that the two overlap.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vantrel/dat/surface_classify.hpp"

namespace vantrel::dat::stats_passes {

#if defined(__GNUC__)
#define VANTREL_STATS_HELPER [[gnu::always_inline]] inline
#else
#define VANTREL_STATS_HELPER inline
#endif

// Per channel value v: v / 255 and its luminance term, in double precision; the same values the
// per-pixel formulas give, looked up instead of divided.
struct ChannelTables {
  std::array<double, 256> unit{}, lum_r{}, lum_g{}, lum_b{};
};
constexpr ChannelTables make_channel_tables() {
  ChannelTables t;
  for (int v = 0; v < 256; ++v) {
    const double c = static_cast<double>(v) / 255.0;
    t.unit[v] = c;
    t.lum_r[v] = 0.299 * c;
    t.lum_g[v] = 0.587 * c;
    t.lum_b[v] = 0.114 * c;
  }
  return t;
}
inline constexpr ChannelTables channel_tables = make_channel_tables();

// The first pass: Σr, Σg, Σb, Σl and Σl², l = (0.299 r + 0.587 g) + 0.114 b.
struct FirstSums {
  double r = 0, g = 0, b = 0, l = 0, l2 = 0;
};

VANTREL_STATS_HELPER void first_pass(const std::uint8_t* p, std::size_t count, FirstSums& s) {
  const auto& t = channel_tables;
  double r = s.r, g = s.g, b = s.b, sl = s.l, sl2 = s.l2;
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const double l = (t.lum_r[p[0]] + t.lum_g[p[1]]) + t.lum_b[p[2]];
    r += t.unit[p[0]];
    g += t.unit[p[1]];
    b += t.unit[p[2]];
    sl += l;
    sl2 += l * l;
  }
  s = {r, g, b, sl, sl2};
}

// The means and the squared deviation of every channel value from them.
struct Means {
  double r = 0, g = 0, b = 0, lum = 0, lum_variance = 0;
  std::array<double, 256> dev_r{}, dev_g{}, dev_b{};
};

inline void means_of(const FirstSums& s, std::size_t n, Means& m) {
  const auto dn = static_cast<double>(n);
  m.r = s.r / dn;
  m.g = s.g / dn;
  m.b = s.b / dn;
  m.lum = s.l / dn;
  m.lum_variance = s.l2 / dn - m.lum * m.lum;
  if (m.lum_variance < 0) m.lum_variance = 0;
  const auto& t = channel_tables;
  for (std::size_t v = 0; v < 256; ++v) {
    const double dr = t.unit[v] - m.r, dg = t.unit[v] - m.g, db = t.unit[v] - m.b;
    m.dev_r[v] = dr * dr;
    m.dev_g[v] = dg * dg;
    m.dev_b[v] = db * db;
  }
}

// The second pass: Σ(r - mean_r)² and the same for g and b.
struct SecondSums {
  double r = 0, g = 0, b = 0;
};

VANTREL_STATS_HELPER void second_pass(const std::uint8_t* p, std::size_t count, const Means& m, SecondSums& s) {
  double r = s.r, g = s.g, b = s.b;
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    r += m.dev_r[p[0]];
    g += m.dev_g[p[1]];
    b += m.dev_b[p[2]];
  }
  s = {r, g, b};
}

// The statistics from both passes: single-precision means, deviations, luminance mean and
// variance, then hue and saturation of the mean colour in single precision.
SurfaceStats finish(const Means& m, const SecondSums& s, std::size_t n);

}  // namespace vantrel::dat::stats_passes
