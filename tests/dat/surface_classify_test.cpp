/*
 * Tests surface category labels, compute_stats over RGBA8 pixels and the ordered rules of
 * classify, which takes stats and a flags word. solid builds opaque pixel buffers for end-to-end
 * cases. stats fills a SurfaceStats directly, so classify's thresholds can be probed without
 * finding pixels that produce them. Zero or NaN statistics must fall through to Generic.
 */
#include "vantrel/dat/surface_classify.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace vantrel::dat;
using C = SurfaceCategory;

namespace {

// Each pixel is four bytes r, g, b, 255, the RGBA8 layout compute_stats reads.
std::vector<std::uint8_t> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::size_t pixels = 1) {
  std::vector<std::uint8_t> px;
  for (std::size_t i = 0; i < pixels; ++i) px.insert(px.end(), {r, g, b, 255});
  return px;
}

// Sets only the means, luminance and hue fields; the std fields keep their defaults.
SurfaceStats stats(float r, float g, float b, float lum, float var, float hue, float sat) {
  SurfaceStats s;
  s.mean_r = r;
  s.mean_g = g;
  s.mean_b = b;
  s.lum_mean = lum;
  s.lum_variance = var;
  s.hue = hue;
  s.sat = sat;
  return s;
}

}  // namespace

TEST(SurfaceCategory, LabelsRoundTripAndParseCaseSensitively) {
  // Every code below surface_category_count must label and parse back to itself.
  for (std::uint8_t code = 0; code < surface_category_count; ++code) {
    const auto c = static_cast<SurfaceCategory>(code);
    EXPECT_EQ(parse_category(category_label(c)), c) << int{code};
  }
  EXPECT_EQ(category_label(C::Foliage), "Foliage");
  EXPECT_EQ(category_label(static_cast<SurfaceCategory>(surface_category_none)), "");
  // Parsing is exact: no case folding and no trimming.
  for (const char* bad : {"stone", "STONE", "", "Stone ", "Plasma"}) EXPECT_EQ(parse_category(bad), std::nullopt) << bad;
}

TEST(ComputeStats, UnusableImagesGiveZeroStatistics) {
  const auto px = solid(200, 100, 50, 4);
  EXPECT_EQ(compute_stats(px, 0, 4), SurfaceStats{});
  EXPECT_EQ(compute_stats(px, 4, 0), SurfaceStats{});
  // A 5 x 1 image needs 20 bytes but the buffer holds 16, so the result is all zero rather than a
  // read past the data.
  EXPECT_EQ(compute_stats(px, 5, 1), SurfaceStats{});  // 20 bytes wanted, 16 held
  // All-zero stats with flags 0 match no rule and fall through to Generic.
  EXPECT_EQ(classify(SurfaceStats{}, 0), C::Generic);
}

TEST(ComputeStats, SummarisesMeansSpreadAndMeanColour) {
  // Black and white pixels: means 0.5, deviation 0.5, luminance variance 0.25; grey, so no hue.
  auto px = solid(0, 0, 0);
  const auto white = solid(255, 255, 255);
  px.insert(px.end(), white.begin(), white.end());
  const auto s = compute_stats(px, 2, 1);
  EXPECT_FLOAT_EQ(s.mean_r, 0.5f);
  // Every channel value is 0 or 1 around a mean of 0.5, so the population deviation is 0.5 and the
  // variance is 0.25.
  EXPECT_FLOAT_EQ(s.std_g, 0.5f);
  EXPECT_FLOAT_EQ(s.lum_mean, 0.5f);
  EXPECT_FLOAT_EQ(s.lum_variance, 0.25f);
  EXPECT_EQ(s.hue, 0.0f);
  EXPECT_EQ(s.sat, 0.0f);

  // Orange: hue 60 x (128/255) / 1 ~ 30.1 degrees; blue-ish purple lands past 240.
  const auto orange = compute_stats(solid(255, 128, 0), 1, 1);
  EXPECT_NEAR(orange.hue, 30.118f, 1e-3);
  EXPECT_FLOAT_EQ(orange.sat, 1.0f);
  // Red is largest: 60 x (0 - 128) / 255 is about -30.12, and adding 360 gives 329.88.
  EXPECT_NEAR(compute_stats(solid(255, 0, 128), 1, 1).hue, 329.88f, 1e-2);  // negative h wraps
  // Blue is largest: 240 + 60 x (64 - 0) / 255 is about 255.06.
  EXPECT_NEAR(compute_stats(solid(64, 0, 255), 1, 1).hue, 255.06f, 1e-2);
  // Green is largest: 120 + 60 x (128 - 0) / 255 is about 150.12.
  EXPECT_NEAR(compute_stats(solid(0, 255, 128), 1, 1).hue, 150.12f, 1e-2);
}

TEST(Classify, SolidColoursFromPixels) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint32_t flags;
    SurfaceCategory want;
  };
  // Pure red needs flag 0x40 and pure blue needs 0x10; adding 0x10 to 0x40 turns red back to
  // Generic, while green is Foliage under any flags.
  for (const Case& c : {Case{255, 255, 255, 0, C::Snow}, Case{255, 0, 0, 0, C::Generic}, Case{255, 0, 0, 0x40, C::Lava},
                        Case{255, 0, 0, 0x50, C::Generic}, Case{0, 0, 255, 0, C::Generic},
                        Case{0, 0, 255, 0x10, C::Water}, Case{0, 235, 0, 0, C::Foliage},
                        Case{0, 235, 0, 0xFFFFFFFF, C::Foliage}}) {
    SCOPED_TRACE(testing::Message() << int{c.r} << "," << int{c.g} << "," << int{c.b} << " flags " << c.flags);
    EXPECT_EQ(classify(compute_stats(solid(c.r, c.g, c.b), 1, 1), c.flags), c.want);
  }
  const auto white = compute_stats(solid(255, 255, 255), 1, 1);
  EXPECT_EQ(white.lum_mean, 1.0f);
  EXPECT_EQ(white.lum_variance, 0.0f);
}

TEST(Classify, RulesInOrder) {
  struct Case {
    const char* what;
    SurfaceStats s;
    std::uint32_t flags;
    SurfaceCategory want;
  };
  // Neighbouring cases differ in one value, so each pair pins one threshold, for example variance
  // 0.01 gives Metal and 0.03 gives Stone for the same grey.
  const Case cases[] = {
      {"grey, very even", stats(0.5f, 0.5f, 0.5f, 0.5f, 0.01f, 0, 0), 0, C::Metal},
      {"grey, smooth", stats(0.5f, 0.5f, 0.5f, 0.5f, 0.03f, 0, 0), 0, C::Stone},
      {"grey, rough", stats(0.5f, 0.5f, 0.5f, 0.5f, 0.05f, 0, 0), 0, C::Stone},
      {"grey, too dark for stone", stats(0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0, 0), 0, C::Generic},
      {"near-white, barely bluest, translucent", stats(0.96f, 0.96f, 0.98f, 0.96f, 0, 240, 0.02f), 0x10, C::Water},
      {"green with flag 0x04 needs less saturation", stats(0.3f, 0.4f, 0.3f, 0.35f, 0.05f, 120, 0.25f), 0x04, C::Foliage},
      {"same green without the flag", stats(0.3f, 0.4f, 0.3f, 0.35f, 0.05f, 120, 0.25f), 0, C::Generic},
      {"sand", stats(0.8f, 0.7f, 0.5f, 0.7f, 0.01f, 40, 0.35f), 0, C::Sand},
      {"red-dominant dark is wood", stats(0.5f, 0.3f, 0.2f, 0.3f, 0.2f, 20, 0.6f), 0, C::Wood},
      {"red-dominant bright is dirt even past 0.55", stats(0.9f, 0.5f, 0.3f, 0.6f, 0.2f, 30, 0.7f), 0, C::Dirt},
      {"earthy mid is dirt", stats(0.5f, 0.47f, 0.3f, 0.4f, 0.05f, 50, 0.4f), 0, C::Dirt},
      {"earthy at hue 56 falls through", stats(0.5f, 0.47f, 0.3f, 0.4f, 0.05f, 56, 0.4f), 0, C::Generic},
      {"earthy and bright falls through", stats(0.7f, 0.6f, 0.3f, 0.6f, 0.05f, 30, 0.6f), 0, C::Generic},
      {"lava needs low variance", stats(0.9f, 0.1f, 0.1f, 0.35f, 0.06f, 0, 0.9f), 0x40, C::Generic},
      {"NaN statistics match nothing", stats(NAN, NAN, NAN, NAN, NAN, NAN, NAN), 0xFFFFFFFF, C::Generic},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.s, c.flags), c.want) << c.what;
}
