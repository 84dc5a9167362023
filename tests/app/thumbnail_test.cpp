#include "vantrel/app/thumbnail.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

using namespace vantrel;

namespace {

// An RGBA image of w x h whose pixel (x, y) is pixel(x, y).
template <typename F>
std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, F pixel) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 4> p = pixel(x, y);
      out.insert(out.end(), p.begin(), p.end());
    }
  }
  return out;
}

}  // namespace

TEST(BoxThumbnail, KeepsProportionsWithinTheLongestSide) {
  struct Case {
    std::uint32_t w, h, max_side, want_w, want_h;
  };
  for (const Case& c : {Case{1024, 1024, 128, 128, 128}, Case{1024, 512, 128, 128, 64}, Case{64, 256, 128, 32, 128},
                        Case{4000, 3, 128, 128, 1}, Case{100, 80, 128, 100, 80}, Case{300, 7, 128, 128, 2}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto pixels = image(c.w, c.h, [](std::uint32_t x, std::uint32_t y) {
      return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
    });
    const app::Thumbnail t = app::box_thumbnail(pixels, c.w, c.h, c.max_side);
    EXPECT_EQ(t.width, c.want_w);
    EXPECT_EQ(t.height, c.want_h);
    ASSERT_EQ(t.rgba.size(), std::size_t{t.width} * t.height * 4);
    // An image that fits comes back as it is.
    if (c.w <= c.max_side && c.h <= c.max_side) {
      EXPECT_EQ(t.rgba, pixels);
    }
  }
}

TEST(BoxThumbnail, EachPixelIsTheRoundedMeanOfItsBox) {
  // 4 x 2 shrunk to 2 x 1: each target pixel averages a 2 x 2 box.
  const std::vector<std::uint8_t> pixels{
      10, 0, 0, 255,   20, 0, 0, 255,   100, 0, 0, 255, 200, 0, 0, 255,  // row 0
      30, 0, 0, 255,   41, 0, 0, 255,   100, 0, 0, 255, 201, 0, 0, 255,  // row 1
  };
  const app::Thumbnail t = app::box_thumbnail(pixels, 4, 2, 2);
  ASSERT_EQ(t.width, 2u);
  ASSERT_EQ(t.height, 1u);
  // (10 + 20 + 30 + 41) / 4 = 25.25 -> 25; (100 + 200 + 100 + 201) / 4 = 150.25 -> 150
  EXPECT_EQ(t.rgba, (std::vector<std::uint8_t>{25, 0, 0, 255, 150, 0, 0, 255}));
}

TEST(BoxThumbnail, ClearPixelsLendNoColour) {
  // A red opaque pixel beside a clear green one, and a box that is clear throughout.
  const std::vector<std::uint8_t> pixels{
      255, 0, 0, 255,  0, 255, 0, 0,    // box 0: red and clear green
      0, 0, 90, 0,     0, 0, 110, 0,    // box 1: clear only
  };
  const app::Thumbnail t = app::box_thumbnail(pixels, 4, 1, 2);
  ASSERT_EQ(t.width, 2u);
  // Box 0 keeps the red at half coverage; box 1 has no alpha to weigh by and takes the plain mean.
  EXPECT_EQ(t.rgba, (std::vector<std::uint8_t>{255, 0, 0, 128, 0, 0, 100, 0}));
}

TEST(BoxThumbnail, RefusesPixelsThatDoNotMatchTheSize) {
  const std::vector<std::uint8_t> short_pixels(4 * 4 * 4 - 1, 0);
  EXPECT_TRUE(app::box_thumbnail(short_pixels, 4, 4, 2).rgba.empty());
  EXPECT_TRUE(app::box_thumbnail({}, 0, 4, 2).rgba.empty());
  const std::vector<std::uint8_t> pixels(16, 0);
  EXPECT_TRUE(app::box_thumbnail(pixels, 2, 2, 0).rgba.empty());
}
