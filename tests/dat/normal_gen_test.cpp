#include "vantrel/dat/normal_gen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

using namespace vantrel::dat;

namespace {

using Pixels = std::vector<std::uint8_t>;

// A grey RGBA image whose value at (x, y) is value(x, y); alpha 255.
Pixels grey_image(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value) {
  Pixels px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v = value(x, y);
      px.insert(px.end(), {v, v, v, 255});
    }
  }
  return px;
}

// The normal bytes (x, y, z) of pixel (x, y).
std::array<std::uint8_t, 3> normal_at(const Pixels& map, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * w + x) * 3;
  return {map[i], map[i + 1], map[i + 2]};
}

}  // namespace

TEST(GaussianBlur, SpreadsAPointByTheKernelWeights) {
  const std::vector<float> point{0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(gaussian_blur_3x3(point, 3, 3),
            (std::vector<float>{0.0625f, 0.125f, 0.0625f, 0.125f, 0.25f, 0.125f, 0.0625f, 0.125f, 0.0625f}));
  // Edge pixels reuse themselves as neighbours: a single value stays itself.
  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{0.3f}, 1, 1), std::vector<float>{0.3f});
  // Clamped rows: a 2x1 field [0, 1] blurs to [4/16, 12/16].
  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{0.0f, 1.0f}, 2, 1), (std::vector<float>{0.25f, 0.75f}));
}

TEST(GaussianBlur, UnusableFieldsGiveNothing) {
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>{1, 2, 3}, 2, 2).empty());
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>{}, 0, 5).empty());
}

TEST(NormalFromLuminance, FlatImagesPointStraightUpAndHaveNoHeight) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t value;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{3, 2, 77}, Case{70, 66, 200}, Case{65, 1, 255}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto img = grey_image(c.w, c.h, [&](auto, auto) { return c.value; });
    const auto normals = normal_from_luminance(img, c.w, c.h, 1.0f);
    ASSERT_EQ(normals.size(), std::size_t{c.w} * c.h * 3);
    for (std::size_t i = 0; i < normals.size(); i += 3) {
      ASSERT_EQ(normals[i], 128);
      ASSERT_EQ(normals[i + 1], 128);
      ASSERT_EQ(normals[i + 2], 255);
    }
    EXPECT_TRUE(height_from_luminance(img, c.w, c.h, 1.0f).empty());
  }
}

TEST(NormalFromLuminance, UnusableInputGivesEmptyMaps) {
  const Pixels four(4 * 4 * 4, 9);
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
  };
  for (const Case& c : {Case{0, 4, 64}, Case{4, 0, 64}, Case{4, 4, 63}, Case{0xFFFFFFFF, 0xFFFFFFFF, 64}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.bytes << " bytes");
    const Pixels img(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(c.bytes));
    EXPECT_TRUE(normal_from_luminance(img, c.w, c.h, 1.0f).empty());
    EXPECT_TRUE(height_from_luminance(img, c.w, c.h, 1.0f).empty());
  }
}

TEST(NormalFromLuminance, RampBrighteningToTheRightTiltsNormalsLeftAndRaisesHeights) {
  constexpr std::uint32_t w = 8, h = 3;
  const auto img = grey_image(w, h, [](std::uint32_t x, auto) { return static_cast<std::uint8_t>(x * 30); });
  const auto normals = normal_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(normals.size(), std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto n = normal_at(normals, w, x, y);
      EXPECT_LT(n[0], 128) << x << "," << y;
      EXPECT_EQ(n[1], 128) << x << "," << y;  // rows are equal: no vertical gradient
    }
  }
  const auto heights = height_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(heights.size(), std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = heights.data() + y * w;
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[w - 1], 255);
    for (std::uint32_t x = 1; x < w; ++x) EXPECT_GT(row[x], row[x - 1]) << x << "," << y;
  }
  // A negative scale turns the slope over.
  const auto falling = height_from_luminance(img, w, h, -1.0f);
  ASSERT_EQ(falling.size(), std::size_t{w} * h);
  EXPECT_EQ(falling[0], 255);
  EXPECT_EQ(falling[w - 1], 0);
}

TEST(NormalFromLuminance, SteepGradientsAreRescaledToLength0999) {
  // A black-to-white step: |gx| = 4 at the edge, far above 1.
  constexpr std::uint32_t w = 70, h = 70;
  const auto img = grey_image(w, h, [](std::uint32_t x, auto) { return x < 35 ? 0 : 255; });
  const auto normals = normal_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(normals.size(), std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < normals.size(); i += 3) ASSERT_GE(normals[i + 2], 11);
  // nx = -0.999: x = round(0.0005 x 255) = 0, z = round(sqrt(1 - 0.998001) x 255) = 11.
  for (std::uint32_t x : {34u, 35u}) {
    EXPECT_EQ(normal_at(normals, w, x, 10), (std::array<std::uint8_t, 3>{0, 128, 11})) << x;
  }
}

TEST(NormalFromLuminance, BlursOnlyImagesAtMost64PixelsWideOrHigh) {
  // A vertical step between columns 32 and 33: unblurred, column 31 sees no gradient; blurred,
  // the step bleeds into column 32 and column 31 tilts.
  struct Case {
    std::uint32_t w, h;
    bool blurred;
  };
  for (const Case& c : {Case{65, 65, false}, Case{65, 64, true}, Case{64, 65, true}, Case{200, 65, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto img = grey_image(c.w, c.h, [](std::uint32_t x, auto) { return x <= 32 ? 0 : 255; });
    const auto normals = normal_from_luminance(img, c.w, c.h, 1.0f);
    ASSERT_EQ(normals.size(), std::size_t{c.w} * c.h * 3);
    const auto n = normal_at(normals, c.w, 31, 20);
    if (c.blurred) {
      EXPECT_LT(n[0], 128);
    } else {
      EXPECT_EQ(n, (std::array<std::uint8_t, 3>{128, 128, 255}));
    }
  }
}

TEST(NormalFromLuminance, NanStrengthGivesZeroBytes) {
  const auto img = grey_image(4, 4, [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(x * y * 9); });
  const auto normals = normal_from_luminance(img, 4, 4, std::numeric_limits<float>::quiet_NaN());
  ASSERT_EQ(normals.size(), 48u);
  for (const auto b : normals) EXPECT_EQ(b, 0);
  EXPECT_TRUE(height_from_luminance(img, 4, 4, std::numeric_limits<float>::quiet_NaN()).empty());
}
