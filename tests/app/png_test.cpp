#include "vantrel/app/png.hpp"

#include <gtest/gtest.h>
#include <spng.h>
#include <stb/stb_image.h>

#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "png_deflate.hpp"
#include "vantrel/test_support/simd_levels.hpp"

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

// Every file the encoders write is read back by two independent decoders (libspng, which checks
// CRCs and the Adler-32, and stb_image) with exactly the pixels put in.
namespace {

struct Decoded {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;
};

Decoded decode_spng(const std::vector<std::uint8_t>& png) {
  Decoded out;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0) return out;
  out.pixels.resize(size);
  if (const int r = spng_decode_image(ctx.get(), out.pixels.data(), size, SPNG_FMT_PNG, 0); r != 0) {
    ADD_FAILURE() << "libspng: " << spng_strerror(r);
    return {};
  }
  out.width = ihdr.width;
  out.height = ihdr.height;
  out.colour_type = ihdr.color_type;
  return out;
}

std::vector<std::uint8_t> decode_stb(const std::vector<std::uint8_t>& png, int channels) {
  int w = 0, h = 0, n = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> p(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, channels), &stbi_image_free);
  if (!p) return {};
  return {p.get(), p.get() + std::size_t(w) * h * channels};
}

// Images of the kinds the encoders must keep exactly: flat, smooth, noisy, and mixtures whose
// rows favour different filters and block codes.
enum class Fill { Flat, Gradient, Noise, Bands, Sparse, Skewed };

std::vector<std::uint8_t> make_image(Fill fill, std::uint32_t w, std::uint32_t h, int channels, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * channels);
  std::uint32_t s = seed * 2654435761u + 1;
  const auto next = [&] { return s = s * 1664525u + 1013904223u, static_cast<std::uint8_t>(s >> 24); };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::uint8_t v = 0;
        switch (fill) {
          case Fill::Flat: v = static_cast<std::uint8_t>(0x5A + c); break;
          case Fill::Gradient: v = static_cast<std::uint8_t>((x * 3 + y * 5) / 4 + c * 40 + (x * y) / 97); break;
          case Fill::Noise: v = next(); break;
          case Fill::Bands: v = (y / 7) % 3 == 0 ? next() : (y / 7) % 3 == 1 ? std::uint8_t(x / 5) : std::uint8_t(200); break;
          case Fill::Sparse: v = next() < 8 ? next() : 0; break;
          // Byte k about twice as frequent as byte k + 1: deep Huffman trees.
          case Fill::Skewed: v = static_cast<std::uint8_t>(std::countl_zero(std::uint32_t{next()} << 24 | 1u)); break;
        }
        px[(std::size_t(y) * w + x) * channels + c] = v;
      }
    }
  }
  return px;
}

void expect_round_trip(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h, int channels,
                       app::PngSettings settings = app::png_settings) {
  const auto png = app::encode_png(pixels, w, h, channels, settings);
  ASSERT_TRUE(png.has_value()) << png.error();
  const Decoded d = decode_spng(*png);
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  EXPECT_EQ(d.colour_type, (std::array{0, 4, 2, 6}[channels - 1]));
  EXPECT_TRUE(d.pixels == pixels) << "libspng decodes other pixels";
  EXPECT_TRUE(decode_stb(*png, channels) == pixels) << "stb_image decodes other pixels";
}

}  // namespace

TEST(EncodePng, DecodersReadBackExactlyThePixelsOfEveryShapeAndKind) {
  struct Shape {
    std::uint32_t w;
    std::uint32_t h;
  };
  // 1 x 1, odd sizes, widths on either side of the 32-byte SIMD step, one long row, one column.
  const Shape shapes[] = {{1, 1}, {3, 7}, {31, 2}, {33, 5}, {65, 9}, {4099, 1}, {1, 300}, {97, 61}};
  for (const Fill fill : {Fill::Flat, Fill::Gradient, Fill::Noise, Fill::Bands, Fill::Sparse, Fill::Skewed}) {
    for (int channels = 1; channels <= 4; ++channels) {
      for (const Shape s : shapes) {
        SCOPED_TRACE(testing::Message() << "fill " << int(fill) << ", " << channels << " channels, " << s.w << " x " << s.h);
        expect_round_trip(make_image(fill, s.w, s.h, channels, s.w ^ s.h), s.w, s.h, channels);
      }
    }
  }
}

// Large images span many deflate blocks; each kind decides between its codes and stored blocks
// on its own.
TEST(EncodePng, LargeImagesOfMixedContentRoundTrip) {
  for (const Fill fill : {Fill::Bands, Fill::Gradient, Fill::Noise}) {
    for (const int channels : {1, 3, 4}) {
      SCOPED_TRACE(testing::Message() << "fill " << int(fill) << ", " << channels << " channels");
      expect_round_trip(make_image(fill, 1531, 1029, channels, 7), 1531, 1029, channels);
    }
  }
}

// What the fast encoder is for: flat and smooth images shrink to a small part of their pixels,
// and noise stays within a few bytes per 64 KiB of its raw size (stored blocks).
TEST(EncodePng, FlatImagesShrinkAndNoiseIsStored) {
  const std::uint32_t side = 512;
  const auto flat = app::encode_png(make_image(Fill::Flat, side, side, 4, 1), side, side, 4);
  ASSERT_TRUE(flat.has_value());
  EXPECT_LT(flat->size(), 20000u);  // 1 MiB of pixels: runs of 258 bytes cost about 3 bits each
  const auto noise = app::encode_png(make_image(Fill::Noise, side, side, 3, 1), side, side, 3);
  ASSERT_TRUE(noise.has_value());
  const std::size_t raw = std::size_t(side) * (side * 3 + 1);
  EXPECT_LT(noise->size(), raw + raw / 1000 + 100);
}

TEST(EncodePng, EveryInstructionSetWritesTheSameBytes) {
  const auto pixels = make_image(Fill::Bands, 203, 77, 3, 3);
  const auto widest = app::encode_png(pixels, 203, 77, 3);
  ASSERT_TRUE(widest.has_value());
  for (const auto level : test::runnable_simd_levels()) {
    SCOPED_TRACE(dat::simd_level_name(level));
    const test::ForcedSimdLevel forced(level);
    EXPECT_TRUE(app::encode_png(pixels, 203, 77, 3) == widest);
  }
}

TEST(EncodePng, TheZlibEncoderStaysSelectable) {
  app::PngSettings settings;
  settings.encoder = app::PngEncoder::Zlib;
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    expect_round_trip(make_image(Fill::Bands, 45, 31, channels, 5), 45, 31, channels, settings);
  }
}

// The block code: every symbol gets a code of at most 14 bits (four codes fit the writer's word)
// and the code is complete, however skewed the counts (here Fibonacci counts, whose optimal code
// is 40 levels deep).
TEST(PngBlockPlan, CodesStayWithinFourteenBitsAndComplete) {
  app::png_detail::SymbolCounts counts;
  std::uint64_t a = 1, b = 1;
  for (int s = 0; s < 60; ++s) counts.litlen[s] = a, a = std::exchange(b, a + b);
  const auto plan = app::png_detail::plan_block(counts);
  ASSERT_EQ(plan.type, app::png_detail::BlockType::Dynamic);
  double kraft = 0;
  for (int s = 0; s < app::png_detail::litlen_symbols; ++s) {
    ASSERT_GE(plan.litlen_lengths[s], 1) << s;
    ASSERT_LE(plan.litlen_lengths[s], 14) << s;
    kraft += std::ldexp(1.0, -plan.litlen_lengths[s]);
  }
  EXPECT_EQ(kraft, 1.0);
}
