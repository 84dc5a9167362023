/*
 * Checks the image-derived maps: a 3x3 Gaussian blur of a float field, a 3-byte-per-pixel normal
 * map and a 1-byte-per-pixel height map built from RGBA luminance, and analyse_image, which
 * returns surface statistics and fills both maps into caller buffers. Hand-built images pin down
 * edge clamping, flat and steep cases, NaN and the size rule for blurring. A plain per-pixel
 * Reference gives the exact expected bytes. Every runnable SIMD level is then forced in turn and
 * must match the bytes computed at the Portable level.
 */
#include "vantrel/dat/normal_gen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "vantrel/dat/surface_classify.hpp"
#include "vantrel/test_support/simd_levels.hpp"

using namespace vantrel::dat;

namespace {

using Pixels = std::vector<std::uint8_t>;

// A grey RGBA image whose value at (x, y) is value(x, y); alpha 255.
Pixels grey_image(std::uint32_t w, std::uint32_t h, const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value) {
  Pixels px;
  // Widening w to size_t before multiplying keeps w * h * 4 from wrapping in 32 bits.
  px.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t v = value(x, y);
      // Appends one RGBA pixel with all three colour channels set to v.
      px.insert(px.end(), {v, v, v, 255});
    }
  }
  return px;
}

// The normal bytes (x, y, z) of pixel (x, y).
std::array<std::uint8_t, 3> normal_at(const Pixels& map, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  // Normal maps are row-major with three bytes per pixel, so pixel (x, y) starts at (y * w + x) *
  // 3.
  const std::size_t i = (std::size_t{y} * w + x) * 3;
  return {map[i], map[i + 1], map[i + 2]};
}

}  // namespace

TEST(GaussianBlur, SpreadsAPointByTheKernelWeights) {
  // A unit impulse in the centre of a 3x3 field; the expected output is the 1-2-1 kernel outer
  // product over 16: corners 1/16, edges 2/16, centre 4/16.
  const std::vector<float> point{0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(gaussian_blur_3x3(point, 3, 3),
            (std::vector<float>{0.0625f, 0.125f, 0.0625f, 0.125f, 0.25f, 0.125f, 0.0625f, 0.125f, 0.0625f}));
  // Edge pixels reuse themselves as neighbours: a single value stays itself.
  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{0.3f}, 1, 1), std::vector<float>{0.3f});
  // Clamped rows: a 2x1 field [0, 1] blurs to [4/16, 12/16].
  EXPECT_EQ(gaussian_blur_3x3(std::vector<float>{0.0f, 1.0f}, 2, 1), (std::vector<float>{0.25f, 0.75f}));
}

TEST(GaussianBlur, UnusableFieldsGiveNothing) {
  // Three values cannot fill a 2x2 field, and a zero width leaves nothing to blur; both give an
  // empty result.
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>{1, 2, 3}, 2, 2).empty());
  EXPECT_TRUE(gaussian_blur_3x3(std::vector<float>{}, 0, 5).empty());
}

TEST(NormalFromLuminance, FlatImagesPointStraightUpAndHaveNoHeight) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t value;
  };
  // Sizes cover a single pixel, a blurred small image, a 70x66 image (both sides above 64, so
  // unblurred) and a 65x1 strip (blurred because its height is at most 64).
  for (const Case& c : {Case{1, 1, 0}, Case{3, 2, 77}, Case{70, 66, 200}, Case{65, 1, 255}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto img = grey_image(c.w, c.h, [&](auto, auto) { return c.value; });
    const auto normals = normal_from_luminance(img, c.w, c.h, 1.0f);
    ASSERT_EQ(normals.size(), std::size_t{c.w} * c.h * 3);
    // With zero gradient the normal is (0, 0, 1): x and y map to round(0.5 * 255) = 128 and z to
    // 255.
    for (std::size_t i = 0; i < normals.size(); i += 3) {
      ASSERT_EQ(normals[i], 128);
      ASSERT_EQ(normals[i + 1], 128);
      ASSERT_EQ(normals[i + 2], 255);
    }
    // Every height is 0, so the min-to-max range is zero and no height map is produced.
    EXPECT_TRUE(height_from_luminance(img, c.w, c.h, 1.0f).empty());
  }
}

TEST(NormalFromLuminance, UnusableInputGivesEmptyMaps) {
  const Pixels four(4 * 4 * 4, 9);
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
  };
  // Zero width, zero height, one byte short of the 64 a 4x4 image needs, and dimensions far too
  // large for 64 bytes.
  for (const Case& c : {Case{0, 4, 64}, Case{4, 0, 64}, Case{4, 4, 63}, Case{0xFFFFFFFF, 0xFFFFFFFF, 64}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.bytes << " bytes");
    // Takes the first c.bytes bytes of the 64-byte buffer as the image.
    const Pixels img(four.begin(), four.begin() + static_cast<std::ptrdiff_t>(c.bytes));
    EXPECT_TRUE(normal_from_luminance(img, c.w, c.h, 1.0f).empty());
    EXPECT_TRUE(height_from_luminance(img, c.w, c.h, 1.0f).empty());
  }
}

TEST(NormalFromLuminance, RampBrighteningToTheRightTiltsNormalsLeftAndRaisesHeights) {
  constexpr std::uint32_t w = 8, h = 3;
  // Grey values 0, 30, ..., 210 across 8 columns; 8x3 is blurred, and every row is identical.
  const auto img = grey_image(w, h, [](std::uint32_t x, auto) { return static_cast<std::uint8_t>(x * 30); });
  const auto normals = normal_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(normals.size(), std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto n = normal_at(normals, w, x, y);
      // Luminance rises to the right, so gx > 0 and nx = -gx * strength is negative, which maps
      // below 128.
      EXPECT_LT(n[0], 128) << x << "," << y;
      EXPECT_EQ(n[1], 128) << x << "," << y;  // rows are equal: no vertical gradient
    }
  }
  const auto heights = height_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(heights.size(), std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = heights.data() + y * w;
    // Heights accumulate gx along each row from 0 and are stretched to 0..255 by the overall
    // minimum and maximum, so the left end is 0 and the right end 255.
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[w - 1], 255);
    for (std::uint32_t x = 1; x < w; ++x) EXPECT_GT(row[x], row[x - 1]) << x << "," << y;
  }
  // A negative scale turns the slope over.
  const auto falling = height_from_luminance(img, w, h, -1.0f);
  ASSERT_EQ(falling.size(), std::size_t{w} * h);
  // With scale -1 the accumulated sums fall, so the first column holds the maximum and the last
  // the minimum.
  EXPECT_EQ(falling[0], 255);
  EXPECT_EQ(falling[w - 1], 0);
}

TEST(NormalFromLuminance, SteepGradientsAreRescaledToLength0999) {
  // A black-to-white step: |gx| = 4 at the edge, far above 1.
  constexpr std::uint32_t w = 70, h = 70;
  // The image is 70x70, so no blur; luminance is 0 for columns below 35 and 1.0 from 35 on, since
  // the three weights sum to 1.
  const auto img = grey_image(w, h, [](std::uint32_t x, auto) { return x < 35 ? 0 : 255; });
  const auto normals = normal_from_luminance(img, w, h, 1.0f);
  ASSERT_EQ(normals.size(), std::size_t{w} * h * 3);
  // Rescaling caps the xy length at 0.999, so no z byte can fall below the 11 of the steepest
  // case.
  for (std::size_t i = 0; i < normals.size(); i += 3) ASSERT_GE(normals[i + 2], 11);
  // nx = -0.999: x = round(0.0005 x 255) = 0, z = round(sqrt(1 - 0.998001) x 255) = 11.
  for (std::uint32_t x : {34u, 35u}) {
    EXPECT_EQ(normal_at(normals, w, x, 10), (std::array<std::uint8_t, 3>{0, 128, 11})) << x;
  }
}

// Sizes above 64 in both dimensions are not blurred; at most 64 in either one is.
TEST(NormalFromLuminance, BlursOnlyImagesAtMost64PixelsWideOrHigh) {
  // A vertical step between columns 32 and 33: unblurred, column 31 sees no gradient; blurred,
  // the step bleeds into column 32 and column 31 tilts.
  struct Case {
    std::uint32_t w, h;
    bool blurred;
  };
  for (const Case& c : {Case{65, 65, false}, Case{65, 64, true}, Case{64, 65, true}, Case{200, 65, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Columns 0..32 are black and 33 on are white, so unblurred, column 31's neighbours 30 and 32
    // are both 0 and it sees no gradient.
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
  // Values x * y * 9 on a 4x4 grid, so the image has a real gradient and only the NaN strength can
  // explain the output.
  const auto img = grey_image(4, 4, [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(x * y * 9); });
  const auto normals = normal_from_luminance(img, 4, 4, std::numeric_limits<float>::quiet_NaN());
  ASSERT_EQ(normals.size(), 48u);
  // With a NaN strength every byte of the normal map comes out 0, and the height map is empty.
  for (const auto b : normals) EXPECT_EQ(b, 0);
  EXPECT_TRUE(height_from_luminance(img, 4, 4, std::numeric_limits<float>::quiet_NaN()).empty());
}

namespace {

// The maps computed pixel by pixel the plain way: clamped neighbours, std::round, std::clamp.
// The library's row kernels (vectorised, several instruction sets) must give the same bytes.
struct Reference {
  // Field of luminance values, blurred under the same size rule as the library.
  std::uint32_t w, h;
  std::vector<float> f;
  float at(std::int64_t x, std::int64_t y) const {
    // Clamping to the border makes out-of-range neighbours reuse the edge pixel; signed 64-bit
    // coordinates let x - 1 at column 0 go to -1 before clamping.
    x = std::clamp<std::int64_t>(x, 0, w - 1);
    y = std::clamp<std::int64_t>(y, 0, h - 1);
    return f[static_cast<std::size_t>(y * w + x)];
  }
  Reference(const Pixels& px, std::uint32_t w_, std::uint32_t h_) : w(w_), h(h_) {
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
      // Luminance is 0.299 R + 0.587 G + 0.114 B on values scaled to 0..1; the parentheses fix the
      // order of float additions, which matters because the comparison is byte for byte.
      f.push_back((px[4 * i] / 255.0f * 0.299f + px[4 * i + 1] / 255.0f * 0.587f) + px[4 * i + 2] / 255.0f * 0.114f);
    }
    // Blurred when either side is at most 64, the rule BlursOnlyImagesAtMost64PixelsWideOrHigh
    // checks.
    if (w <= 64 || h <= 64) f = gaussian_blur_3x3(f, w, h);
  }
  std::pair<float, float> grad(std::int64_t x, std::int64_t y) const {
    // Sobel gradients: gx is the right column minus the left, and gy the lower row minus the
    // upper, each weighted 1-2-1.
    const float gx = ((at(x + 1, y - 1) + 2 * at(x + 1, y)) + at(x + 1, y + 1)) -
                     ((at(x - 1, y - 1) + 2 * at(x - 1, y)) + at(x - 1, y + 1));
    const float gy = ((at(x - 1, y + 1) + 2 * at(x, y + 1)) + at(x + 1, y + 1)) -
                     ((at(x - 1, y - 1) + 2 * at(x, y - 1)) + at(x + 1, y - 1));
    return {gx, gy};
  }
  // Rounds to nearest, then clamps into 0..255 before narrowing to a byte.
  static std::uint8_t byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }
  Pixels normals(float strength) const {
    Pixels out;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        auto [gx, gy] = grad(x, y);
        float nx = -gx * strength, ny = -gy * strength;
        // Only vectors longer than 1 are shortened, to length 0.999; so z stays positive, e.g. nx
        // = -0.999 gives nz = sqrt(1 - 0.998001), about 0.0447, byte 11.
        if (nx * nx + ny * ny > 1) {
          const float k = 0.999f / std::sqrt(nx * nx + ny * ny);
          nx *= k, ny *= k;
        }
        // The max with 0 guards against a slightly negative radicand from float rounding.
        const float nz = std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny));
        // Maps each component from -1..1 to 0..255.
        out.insert(out.end(), {byte((nx + 1) * 0.5f * 255), byte((ny + 1) * 0.5f * 255), byte(nz * 255)});
      }
    }
    return out;
  }
  Pixels heights(float scale) const {
    std::vector<float> hs;
    for (std::uint32_t y = 0; y < h; ++y) {
      // Each row integrates independently: column 0 is 0, and each later column adds its own gx
      // times scale to the running sum.
      float acc = 0;
      hs.push_back(0);
      for (std::uint32_t x = 1; x < w; ++x) hs.push_back(acc += grad(x, y).first * scale);
    }
    const auto [lo, hi] = std::minmax_element(hs.begin(), hs.end());
    // Written as a negated comparison so that a NaN range also yields an empty map, as a range
    // below 1e-6 does.
    if (!(*hi - *lo >= 1e-6f)) return {};
    Pixels out;
    // Normalises to 0..255 using the minimum and maximum of the whole map, not of each row.
    for (float v : hs) out.push_back(byte((v - *lo) / (*hi - *lo) * 255));
    return out;
  }
};

}  // namespace

TEST(NormalFromLuminance, MatchesThePlainPerPixelComputation) {
  struct Case {
    std::uint32_t w, h;
    float strength;
  };
  std::uint32_t seed = 7;
  // Mixes blurred and unblurred sizes, strengths that do and do not trigger rescaling, and a
  // one-pixel-wide image.
  for (const Case& c : {Case{37, 5, 1.0f}, Case{70, 66, 1.0f}, Case{131, 67, 3.5f}, Case{66, 90, 0.25f}, Case{1, 9, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " strength " << c.strength);
    Pixels px(std::size_t{c.w} * c.h * 4);
    // Each byte is the top 8 bits of a linear congruential step, so the test data is deterministic
    // for a given seed.
    for (auto& b : px) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    const Reference ref(px, c.w, c.h);
    EXPECT_EQ(normal_from_luminance(px, c.w, c.h, c.strength), ref.normals(c.strength));
    EXPECT_EQ(height_from_luminance(px, c.w, c.h, c.strength), ref.heights(c.strength));
  }
}

namespace {

using vantrel::test::ForcedSimdLevel;
using vantrel::test::runnable_simd_levels;

// Same generator as in MatchesThePlainPerPixelComputation, with the seed passed in per image.
Pixels random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Pixels px(std::size_t{w} * h * 4);
  for (auto& b : px) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  return px;
}

}  // namespace

TEST(ImageKernelLevels, EveryLevelGivesThePortableBytes) {
  // Blurred and unblurred sizes, widths around the 16-pixel vectors and the 64-column spans,
  // a steep strength (rescaled normals), a NaN and a negative scale.
  struct Case {
    std::uint32_t w, h;
    float strength;
  };
  const Case cases[] = {{1, 1, 1.0f}, {2, 70, 1.0f}, {17, 3, 2.0f}, {63, 65, 1.0f}, {65, 65, 1.0f},
                        {129, 66, 5.0f}, {200, 67, -1.0f}, {66, 1, 1.0f}, {70, 70, std::numeric_limits<float>::quiet_NaN()}};
  std::uint32_t seed = 99;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " strength " << c.strength);
    const Pixels px = random_image(c.w, c.h, ++seed);
    std::vector<float> field(std::size_t{c.w} * c.h);
    // A float field with negative values: byte * 0.37 - 20 spans -20 to about 74.35, so the blur
    // is checked off the image path too.
    for (std::size_t i = 0; i < field.size(); ++i) field[i] = static_cast<float>(px[i]) * 0.37f - 20.0f;
    Pixels normals, heights;
    std::vector<float> blurred;
    {
      // Expected results are taken with the level forced to Portable inside this block.
      const ForcedSimdLevel portable(SimdLevel::Portable);
      normals = normal_from_luminance(px, c.w, c.h, c.strength);
      heights = height_from_luminance(px, c.w, c.h, c.strength);
      blurred = gaussian_blur_3x3(field, c.w, c.h);
    }
    // Each runnable level is forced in turn and must reproduce the Portable bytes exactly.
    for (const SimdLevel level : runnable_simd_levels()) {
      SCOPED_TRACE(simd_level_name(level));
      const ForcedSimdLevel forced(level);
      EXPECT_EQ(normal_from_luminance(px, c.w, c.h, c.strength), normals);
      EXPECT_EQ(height_from_luminance(px, c.w, c.h, c.strength), heights);
      EXPECT_EQ(gaussian_blur_3x3(field, c.w, c.h), blurred);
    }
  }
}

TEST(AnalyseImage, GivesTheSingleFunctionsResultsAndReusesItsBuffers) {
  // One workspace and one pair of outputs through images of changing sizes; a flat image has no
  // height map; without maps both outputs are emptied.
  ImageAnalysisWorkspace ws;
  // Both outputs start non-empty and of the wrong size, so each call must replace or empty them.
  Pixels normal_out(5, 1), height_out(7, 1);
  struct Case {
    std::uint32_t w, h;
    bool flat, maps;
  };
  std::uint32_t seed = 5;
  // Sizes change between cases to exercise workspace reuse; 8x8 is flat, and 9x9 asks for no maps.
  for (const Case& c : {Case{70, 66, false, true}, Case{300, 5, false, true}, Case{8, 8, true, true},
                        Case{131, 67, false, true}, Case{9, 9, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Pixels px = c.flat ? grey_image(c.w, c.h, [](auto, auto) { return std::uint8_t{90}; })
                             : random_image(c.w, c.h, ++seed);
    for (const SimdLevel level : runnable_simd_levels()) {
      SCOPED_TRACE(simd_level_name(level));
      const ForcedSimdLevel forced(level);
      // As the comparisons below show, the first setting is the normal strength and the second the
      // height scale.
      const auto maps = c.maps ? std::optional(BumpMapSettings{1.5f, 0.75f}) : std::nullopt;
      const SurfaceStats stats = analyse_image(px, c.w, c.h, maps, normal_out, height_out, ws);
      EXPECT_EQ(stats, compute_stats(px, c.w, c.h));
      EXPECT_EQ(normal_out, c.maps ? normal_from_luminance(px, c.w, c.h, 1.5f) : Pixels{});
      EXPECT_EQ(height_out, c.maps ? height_from_luminance(px, c.w, c.h, 0.75f) : Pixels{});
      // The height output is empty exactly when the image is flat or no maps were requested.
      EXPECT_EQ(height_out.empty(), c.flat || !c.maps);
    }
  }
  // Unusable input: statistics 0 and no maps.
  EXPECT_EQ(analyse_image(Pixels(10), 4, 4, BumpMapSettings{}, normal_out, height_out, ws), SurfaceStats{});
  EXPECT_TRUE(normal_out.empty());
  EXPECT_TRUE(height_out.empty());
}
