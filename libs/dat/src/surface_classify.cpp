#include "vantrel/dat/surface_classify.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include "surface_stats_passes.hpp"

namespace vantrel::dat {

namespace {

constexpr std::array<std::string_view, surface_category_count> labels{
    "Stone", "Wood", "Metal", "Sand", "Lava", "Water", "Foliage",
    "Cloth", "Dirt", "Snow", "Brick", "Tile", "Generic"};

constexpr float epsilon = 1.1920929e-7f;

}  // namespace

std::string_view category_label(SurfaceCategory c) noexcept {
  const auto i = static_cast<std::size_t>(c);
  return i < labels.size() ? labels[i] : std::string_view{};
}

std::optional<SurfaceCategory> parse_category(std::string_view text) noexcept {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i] == text) return static_cast<SurfaceCategory>(i);
  }
  return std::nullopt;
}

SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width,
                           std::uint32_t height) noexcept {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count == 0 || count >= (std::uint64_t{1} << 62) || rgba.size() / 4 < count) return {};
  const auto n = static_cast<std::size_t>(count);
  stats_passes::FirstSums first;
  stats_passes::first_pass(rgba.data(), n, first);
  stats_passes::Means means;
  stats_passes::means_of(first, n, means);
  stats_passes::SecondSums second;
  stats_passes::second_pass(rgba.data(), n, means, second);
  return stats_passes::finish(means, second, n);
}

SurfaceStats stats_passes::finish(const Means& m, const SecondSums& sums, std::size_t n) {
  const auto dn = static_cast<double>(n);
  SurfaceStats s;
  s.mean_r = static_cast<float>(m.r);
  s.mean_g = static_cast<float>(m.g);
  s.mean_b = static_cast<float>(m.b);
  s.std_r = static_cast<float>(std::sqrt(sums.r / dn));
  s.std_g = static_cast<float>(std::sqrt(sums.g / dn));
  s.std_b = static_cast<float>(std::sqrt(sums.b / dn));
  s.lum_mean = static_cast<float>(m.lum);
  s.lum_variance = static_cast<float>(m.lum_variance);

  // HSV hue and saturation of the mean colour, in single precision; fmax ignores a NaN operand.
  const float r = s.mean_r, g = s.mean_g, b = s.mean_b;
  const float v = std::fmax(std::fmax(r, g), b);
  const float mn = std::fmin(std::fmin(r, g), b);
  if (v <= epsilon) return s;
  const float delta = v - mn;
  if (delta <= epsilon) return s;
  s.sat = delta / v;
  float h;
  if (v == r) {
    h = std::fmod((g - b) / delta, 6.0f);  // keeps the sign of the dividend
  } else if (v == g) {
    h = (b - r) / delta + 2.0f;
  } else {
    h = (r - g) / delta + 4.0f;
  }
  float hue = 60.0f * h;
  if (hue < 0.0f) hue += 360.0f;
  s.hue = hue;
  return s;
}

SurfaceCategory classify(const SurfaceStats& s, std::uint32_t flags) noexcept {
  using C = SurfaceCategory;
  const float r = s.mean_r, g = s.mean_g, b = s.mean_b;
  const float lum = s.lum_mean, var = s.lum_variance, hue = s.hue, sat = s.sat;
  const auto flag = [flags](std::uint32_t bit) { return (flags & bit) != 0; };

  // 1: glowing red that is not translucent.
  if (flag(0x40) && r > 0.4f && r > 1.2f * g && !flag(0x10) && r > 1.5f * b && var < 0.05f) return C::Lava;
  // 2: translucent and blue-dominant.
  if (b > 0.2f && b > g && b > r && flag(0x10)) return C::Water;
  // 3 and 4: green-dominant and saturated (less so when flag 0x04 is set).
  if (g > b && g > r && flag(0x04) && sat > 0.15f) return C::Foliage;
  if (g > r && g > b && sat > 0.3f) return C::Foliage;
  // 5: bright, pale and even.
  if (sat < 0.12f && lum > 0.78f && var < 0.02f) return C::Snow;
  // 6: light, even, moderately saturated yellow-orange.
  if (var < 0.06f && lum >= 0.55f && sat >= 0.2f && sat <= 0.5f && hue >= 30.0f && hue <= 60.0f) {
    return C::Sand;
  }
  // 7: strongly red-dominant orange hues always decide.
  if (r > 1.4f * g && r > 1.4f * b && hue >= 5.0f && hue <= 50.0f) return lum < 0.35f ? C::Wood : C::Dirt;
  // 8: earthy hues; too bright to be wood or dirt falls through.
  if (hue >= 15.0f && hue <= 55.0f && var < 0.13f && sat >= 0.1f && sat <= 0.65f) {
    if (lum < 0.35f) return C::Wood;
    if (lum < 0.55f) return C::Dirt;
  }
  // 9: bright, unsaturated, very even.
  if (sat < 0.12f && lum > 0.45f && var < 0.025f) return C::Metal;
  // 10 and 11: smooth and rough stone.
  if (lum >= 0.1f && lum <= 0.65f && sat < 0.2f && var < 0.04f) return C::Stone;
  if (lum >= 0.1f && sat < 0.25f && var >= 0.025f) return C::Stone;
  return C::Generic;
}

}  // namespace vantrel::dat
