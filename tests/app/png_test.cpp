#include "vantrel/app/png.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

TEST(EncodePng, WritesSignatureAndHeaderForEachChannelCount) {
  // channels -> PNG colour type
  for (const auto& [channels, colour_type] : {std::pair{1, 0}, {2, 4}, {3, 2}, {4, 6}}) {
    SCOPED_TRACE(channels);
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(5 * 3 * channels), 0x7F);
    const auto png = app::encode_png(pixels, 5, 3, channels);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GT(png->size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(png->begin(), png->begin() + 8),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    EXPECT_EQ(std::string(png->begin() + 12, png->begin() + 16), "IHDR");
    EXPECT_EQ(be32(*png, 16), 5u);
    EXPECT_EQ(be32(*png, 20), 3u);
    EXPECT_EQ((*png)[24], 8);  // bit depth
    EXPECT_EQ((*png)[25], colour_type);
    EXPECT_EQ(std::string(png->end() - 8, png->end() - 4), "IEND");
  }
}

TEST(EncodePng, RefusesShapesThatDoNotMatchThePixels) {
  const std::vector<std::uint8_t> pixels(16, 0);
  struct Case {
    std::size_t bytes;
    std::uint32_t width;
    std::uint32_t height;
    int channels;
    const char* want;
  };
  for (const Case& c : {Case{16, 2, 2, 0, "encode_png: 0 channels (want 1 to 4)"},
                        Case{16, 2, 2, 5, "encode_png: 5 channels (want 1 to 4)"},
                        Case{16, 0, 4, 4, "encode_png: bad size 0 x 4"},
                        Case{16, 0x80000000u, 1, 1, "encode_png: bad size 2147483648 x 1"},
                        Case{15, 2, 2, 4, "encode_png: have 15 pixel bytes, want 16"},
                        Case{16, 0xFFFFFFF, 0xFFFFFFF, 4, "encode_png: have 16 pixel bytes, want 288230374004228100"}}) {
    SCOPED_TRACE(c.want);
    const auto png = app::encode_png(std::span(pixels).first(c.bytes), c.width, c.height, c.channels);
    ASSERT_FALSE(png.has_value());
    EXPECT_EQ(png.error(), c.want);
  }
}
