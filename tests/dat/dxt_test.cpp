// DXT1/3/5 block decoding: endpoint widening, both DXT1 modes, both DXT5 alpha modes, pixel
// placement, clipped edge blocks, early end of data, data too sparse for its image and the output
// limit.
#include "vantrel/dat/file_type/dxt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/simd_levels.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::colour_block;
using vantrel::test::concat;
using vantrel::test::dxt3_alpha;
using vantrel::test::dxt5_alpha;
using vantrel::test::rgb565;
using vantrel::test::same_alpha_index;
using vantrel::test::same_colour_index;

namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba at(const std::vector<std::uint8_t>& img, std::uint32_t width, std::uint32_t x,
        std::uint32_t y) {
  const std::size_t o = (std::size_t{y} * width + x) * 4;
  return {img[o], img[o + 1], img[o + 2], img[o + 3]};
}

// The 16 pixels of a single 4x4 image, pixel l at index l.
std::vector<Rgba> pixels(const std::vector<std::uint8_t>& img) {
  std::vector<Rgba> out;
  for (std::uint32_t l = 0; l < 16; ++l) out.push_back(at(img, 4, l % 4, l / 4));
  return out;
}

}  // namespace

TEST(DxtEndpoints, WidenWithTheSystemsRounding) {
  struct Case {
    std::uint32_t v;
    std::uint8_t want;
  };
  // Neither bit replication (3 -> 24) nor exact rounding (20 -> 165).
  for (const Case c : {Case{0, 0}, Case{3, 25}, Case{20, 164}, Case{31, 255}}) {
    EXPECT_EQ(expand_5bit(c.v), c.want) << c.v;
  }
  for (const Case c : {Case{0, 0}, Case{53, 214}, Case{63, 255}}) {
    EXPECT_EQ(expand_6bit(c.v), c.want) << c.v;
  }
}

TEST(Dxt1, WhiteToBlackIndexTwoIsTruncatedGrey) {
  const auto block = colour_block(0xFFFF, 0x0000, same_colour_index(2));
  const auto img = decompress_dxt1(block, 4, 4).value();
  for (const Rgba& p : pixels(img)) EXPECT_EQ(p, (Rgba{170, 170, 170, 255}));
}

TEST(Dxt1, BothModesGiveTheirFourColours) {
  // e0 = (25, 214, 164) from (3, 53, 20); e1 = (255, 0, 66) from (31, 0, 8).
  const std::uint16_t a = rgb565(3, 53, 20);
  const std::uint16_t b = rgb565(31, 0, 8);
  struct Case {
    std::uint16_t c0, c1;
    std::array<Rgba, 4> want;
  };
  const Case cases[] = {
      // c0 > c1: four opaque colours, thirds truncated.
      {b, a, {{{255, 0, 66, 255}, {25, 214, 164, 255}, {178, 71, 98, 255}, {101, 142, 131, 255}}}},
      // c0 < c1: the half-way colour and transparent black.
      {a, b, {{{25, 214, 164, 255}, {255, 0, 66, 255}, {140, 107, 115, 255}, {0, 0, 0, 0}}}},
      // c0 == c1 is three-colour mode too.
      {a, a, {{{25, 214, 164, 255}, {25, 214, 164, 255}, {25, 214, 164, 255}, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c0 << " " << c.c1);
    // Pixel l uses index l % 4, so each colour appears once per row.
    const auto img = decompress_dxt1(colour_block(c.c0, c.c1, 0xE4E4E4E4), 4, 4).value();
    const auto px = pixels(img);
    for (std::size_t l = 0; l < 16; ++l) EXPECT_EQ(px[l], c.want[l % 4]) << l;
  }
}

TEST(Dxt1, PixelIndexMapsToRowAndColumn) {
  // Only pixel 6 (row 1, column 2) takes index 1 (black); the rest index 0 (white).
  const auto img = decompress_dxt1(colour_block(0xFFFF, 0x0000, 1u << 12), 4, 4).value();
  for (std::uint32_t l = 0; l < 16; ++l) {
    const std::uint8_t v = l == 6 ? 0 : 255;
    EXPECT_EQ(at(img, 4, l % 4, l / 4), (Rgba{v, v, v, 255})) << l;
  }
}

TEST(Dxt3, KeepsFourOpaqueColoursAndNibbleAlpha) {
  std::array<std::uint8_t, 16> alpha4{};
  for (std::uint8_t l = 0; l < 16; ++l) alpha4[l] = l;
  // c0 < c1 would be three-colour mode in DXT1; DXT3 still interpolates thirds.
  const auto block = concat({dxt3_alpha(alpha4), colour_block(0x0000, 0xFFFF, 0xE4E4E4E4)});
  const auto px = pixels(decompress_dxt3(block, 4, 4).value());
  const std::uint8_t grey[] = {0, 255, 85, 170};
  for (std::uint8_t l = 0; l < 16; ++l) {
    const std::uint8_t g = grey[l % 4];
    EXPECT_EQ(px[l], (Rgba{g, g, g, static_cast<std::uint8_t>(l * 17)})) << int{l};
  }
}

TEST(Dxt5, BothAlphaModesGiveTheirEightValues) {
  struct Case {
    std::uint8_t a0, a1;
    std::array<std::uint8_t, 8> want;
  };
  const Case cases[] = {
      {200, 10, {200, 10, 172, 145, 118, 91, 64, 37}},  // sevenths, truncated
      {10, 200, {10, 200, 48, 86, 124, 162, 0, 255}},   // fifths, then 0 and 255
      {90, 90, {90, 90, 90, 90, 90, 90, 0, 255}},       // equal ends: six-value mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.a0} << " " << int{c.a1});
    // Pixel l uses alpha index l % 8; every colour index is 0, black.
    std::uint64_t idx = 0;
    for (unsigned l = 0; l < 16; ++l) idx |= std::uint64_t{l % 8} << (3 * l);
    const auto block = concat({dxt5_alpha(c.a0, c.a1, idx), colour_block(0, 0xFFFF, 0)});
    const auto px = pixels(decompress_dxt5(block, 4, 4).value());
    for (std::size_t l = 0; l < 16; ++l) EXPECT_EQ(px[l], (Rgba{0, 0, 0, c.want[l % 8]})) << l;
  }
}

TEST(Dxt5, UsesFourColourModeWhateverTheEndpointOrder) {
  const auto block = concat({dxt5_alpha(255, 0, same_alpha_index(0)),
                             colour_block(0x0000, 0xFFFF, same_colour_index(3))});
  for (const Rgba& p : pixels(decompress_dxt5(block, 4, 4).value())) {
    EXPECT_EQ(p, (Rgba{170, 170, 170, 255}));
  }
}

TEST(Dxt, EdgeBlocksAreClippedAndShortDataLeavesZeros) {
  // 5x5 needs a 2x2 grid of blocks: red, green, blue, white.
  const Bytes blocks = concat({colour_block(rgb565(31, 0, 0), 0, 0), colour_block(rgb565(0, 63, 0), 0, 0),
                               colour_block(rgb565(0, 0, 31), 0, 0), colour_block(0xFFFF, 0, 0)});
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  const Rgba white{255, 255, 255, 255}, none{0, 0, 0, 0};
  struct Case {
    std::size_t bytes;
    Rgba bottom_right;
  };
  for (const Case c : {Case{32, white}, Case{24, none}, Case{40, white}}) {
    SCOPED_TRACE(c.bytes);
    Bytes data = blocks;
    data.resize(c.bytes, 0xAB);  // 40: surplus bytes after the last block are ignored
    const auto img = decompress_dxt1(data, 5, 5).value();
    ASSERT_EQ(img.size(), 5u * 5u * 4u);
    for (std::uint32_t y = 0; y < 5; ++y) {
      for (std::uint32_t x = 0; x < 5; ++x) {
        const Rgba want = y < 4 ? (x < 4 ? red : green) : (x < 4 ? blue : c.bottom_right);
        EXPECT_EQ(at(img, 5, x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(Dxt, EmptyOrDegenerateImages) {
  using Decoder = DxtResult (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
  const Bytes one_block(16, 0xFF);
  for (Decoder decode : {&decompress_dxt1, &decompress_dxt3, &decompress_dxt5}) {
    EXPECT_EQ(decode({}, 6, 3).value(), Bytes(6 * 3 * 4, 0));  // no data: all zero
    EXPECT_TRUE(decode(one_block, 0, 7).value().empty());
    EXPECT_TRUE(decode(one_block, 7, 0).value().empty());
    EXPECT_TRUE(decode({}, 0xFFFFFFFF, 0).value().empty());
  }
}

TEST(Dxt, RefusesOutputAboveOneGibibyte) {
  // 16384 x 16384 x 4 is exactly the limit; one more row is refused before allocating.
  EXPECT_EQ(max_rgba_output_bytes, std::uint64_t{16384} * 16384 * 4);
  EXPECT_EQ(decompress_dxt1({}, 16384, 16385).error(), DxtError::OutputTooLarge);
  EXPECT_EQ(decompress_dxt3({}, 0xFFFFFFFF, 0xFFFFFFFF).error(), DxtError::OutputTooLarge);
  EXPECT_EQ(decompress_dxt5({}, 0x80000000, 1).error(), DxtError::OutputTooLarge);
}

TEST(Dxt, RefusesDataCoveringLessThanHalfOfALargeImage) {
  using Decode = DxtResult (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
  using Into = DxtIntoResult (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                                 std::span<std::uint8_t>, std::size_t);
  struct Format {
    std::size_t block_bytes;
    Decode decode;
    Into into;
  };
  // 132 x 128 needs 33 x 32 = 1056 blocks, just past the 1024 (128 x 128) decoded whatever the
  // data holds; 528 blocks are half of it.
  struct Case {
    std::uint32_t w, h;
    std::size_t blocks;  // whole blocks of data
    std::size_t extra;   // bytes of a block cut short after them
    bool refused;
  };
  const Case cases[] = {
      {128, 128, 0, 0, false},   {132, 128, 0, 0, true},     {132, 128, 527, 7, true},
      {132, 128, 528, 0, false}, {132, 128, 1056, 0, false}, {16384, 16384, 0, 0, true},
      {6, 3, 0, 0, false},       {1, 40000, 4999, 0, true},  {1, 40000, 5000, 0, false},
  };
  for (const Format& f : {Format{8, &decompress_dxt1, &decompress_dxt1_into},
                          Format{16, &decompress_dxt3, &decompress_dxt3_into},
                          Format{16, &decompress_dxt5, &decompress_dxt5_into}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << f.block_bytes << "-byte blocks, " << c.w << "x" << c.h << ", "
                                      << c.blocks << " blocks");
      const Bytes data(c.blocks * f.block_bytes + c.extra, 0x00);
      EXPECT_EQ(dxt_data_sufficient(data.size(), f.block_bytes, c.w, c.h), !c.refused);
      const auto image = f.decode(data, c.w, c.h);
      if (c.refused) {
        EXPECT_EQ(image.error(), DxtError::TooFewBlocks);
      } else {
        // Held blocks of zeros decode to opaque black, the missing ones stay transparent.
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->size(), std::size_t{c.w} * c.h * 4);
      }
      if (std::uint64_t{c.w} * c.h > 1u << 20) continue;  // no buffer for the largest
      Bytes buffer(std::size_t{c.w} * c.h * 4, 0xEE);
      const auto into = f.into(data, c.w, c.h, buffer, std::size_t{c.w} * 4);
      EXPECT_EQ(into.has_value(), !c.refused);
      if (c.refused) {
        EXPECT_EQ(into.error(), DxtError::TooFewBlocks);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xEE; }));  // untouched
      } else {
        EXPECT_EQ(buffer, *image);
      }
    }
  }
  // The output limit is checked first.
  EXPECT_EQ(decompress_dxt1({}, 16384, 16385).error(), DxtError::OutputTooLarge);
  EXPECT_EQ(dxt_blocks_needed(5, 5), 4u);
  EXPECT_EQ(dxt_blocks_needed(0xFFFFFFFF, 0xFFFFFFFF), std::uint64_t{1} << 60);
}

namespace {

using vantrel::test::dxt5_alpha;
using vantrel::test::ForcedSimdLevel;
using vantrel::test::runnable_simd_levels;

using Into = DxtIntoResult (*)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
                               std::span<std::uint8_t>, std::size_t);
struct Decoder {
  const char* name;
  std::size_t block_bytes;
  DxtResult (*decode)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
  Into into;
};
const Decoder decoders[] = {{"DXT1", 8, &decompress_dxt1, &decompress_dxt1_into},
                            {"DXT3", 16, &decompress_dxt3, &decompress_dxt3_into},
                            {"DXT5", 16, &decompress_dxt5, &decompress_dxt5_into}};

// Blocks cycling through every kind: colour endpoints c0 > c1, c0 < c1, c0 == c1 (DXT1's two
// modes, and orders that DXT3/5 must ignore), DXT5 alpha a0 > a1, a0 < a1, a0 == a1 and the
// extremes; indices and DXT3 alpha random.
Bytes every_kind_of_block(std::size_t block_bytes, std::size_t count, std::mt19937& rng) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto c0 = static_cast<std::uint16_t>(rng()), c1 = static_cast<std::uint16_t>(rng());
    const std::uint16_t ends[][2] = {{std::max(c0, c1), std::min(c0, c1)}, {std::min(c0, c1), std::max(c0, c1)},
                                     {c0, c0}, {0xFFFF, 0}, {0, 0xFFFF}, {c0, c1}};
    const auto& e = ends[i % 6];
    if (block_bytes == 16) {
      const std::uint64_t idx = (std::uint64_t{rng()} << 32 | rng()) & 0xFFFFFFFFFFFF;
      const auto a0 = static_cast<std::uint8_t>(rng()), a1 = static_cast<std::uint8_t>(rng());
      const std::uint8_t alphas[][2] = {{std::max(a0, a1), std::min(a0, a1)}, {std::min(a0, a1), std::max(a0, a1)},
                                        {a0, a0}, {255, 0}, {0, 255}, {a0, a1}, {255, 255}};
      const auto& a = alphas[(i / 6) % 7];
      const auto alpha = dxt5_alpha(a[0], a[1], idx);
      out.insert(out.end(), alpha.begin(), alpha.end());
    }
    const auto colour = colour_block(e[0], e[1], static_cast<std::uint32_t>(rng()));
    out.insert(out.end(), colour.begin(), colour.end());
  }
  return out;
}

}  // namespace

TEST(DxtLevels, EveryLevelDecodesEveryBlockKindLikeThePortablePath) {
  // Widths give runs of whole blocks longer and shorter than a wide step (8 or 16 blocks), with
  // and without a clipped last column; heights with and without a clipped last block row.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {4, 4}, {1, 1}, {32, 4}, {64, 8}, {95, 13}, {127, 6}, {130, 3}, {257, 17}, {68, 70}};
  std::mt19937 rng(4242);
  for (const Decoder& d : decoders) {
    for (const auto& [w, h] : sizes) {
      const std::size_t blocks = std::size_t{(w + 3) / 4} * ((h + 3) / 4);
      const Bytes data = every_kind_of_block(d.block_bytes, blocks, rng);
      // The whole image, then data ending inside a block and after a few whole blocks.
      for (const std::size_t size : {data.size(), data.size() / 2 + 3, d.block_bytes * 19}) {
        const std::span<const std::uint8_t> part(data.data(), std::min(size, data.size()));
        SCOPED_TRACE(testing::Message() << d.name << " " << w << "x" << h << " from " << part.size() << " bytes");
        Bytes want;
        {
          const ForcedSimdLevel portable(SimdLevel::Portable);
          want = d.decode(part, w, h).value();
        }
        for (const SimdLevel level : runnable_simd_levels()) {
          SCOPED_TRACE(simd_level_name(level));
          const ForcedSimdLevel forced(level);
          EXPECT_EQ(d.decode(part, w, h).value(), want);
          // Into a buffer of wider rows full of other bytes: the image is the same, the bytes
          // between rows stay as they were.
          const std::size_t pitch = std::size_t{w} * 4 + 12;
          Bytes buffer(pitch * h, 0xCD);
          EXPECT_EQ(d.into(part, w, h, buffer, pitch).value(), std::min(blocks, part.size() / d.block_bytes));
          for (std::uint32_t y = 0; y < h; ++y) {
            const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * pitch);
            ASSERT_TRUE(std::equal(row, row + w * 4, want.begin() + static_cast<std::ptrdiff_t>(y * w * 4))) << y;
            ASSERT_TRUE(std::all_of(row + w * 4, row + static_cast<std::ptrdiff_t>(pitch), [](auto b) { return b == 0xCD; }));
          }
        }
      }
    }
  }
}

TEST(DxtLevels, LargeImagesWrittenPastTheCacheAreTheSame) {
  // Over 8 MiB of output with rows of whole cache lines: the wide kernels stream their stores,
  // after a few blocks one at a time where the buffer does not start on a cache line. A pitch of
  // 16 more bytes than a cache-line multiple does not stream.
  std::mt19937 rng(99);
  for (const Decoder& d : decoders) {
    const std::uint32_t w = 1536, h = 1404;
    const Bytes data = every_kind_of_block(d.block_bytes, std::size_t{w / 4} * (h / 4), rng);
    Bytes want;
    {
      const ForcedSimdLevel portable(SimdLevel::Portable);
      want = d.decode(data, w, h).value();
    }
    for (const SimdLevel level : runnable_simd_levels()) {
      for (const std::size_t offset : {std::size_t{0}, std::size_t{16}, std::size_t{48}}) {
        for (const std::size_t pitch : {std::size_t{w} * 4, std::size_t{w} * 4 + 16}) {
          SCOPED_TRACE(testing::Message() << d.name << " " << simd_level_name(level) << " offset " << offset << " pitch " << pitch);
          const ForcedSimdLevel forced(level);
          Bytes buffer(pitch * h + 128, 0xCD);
          // A start on a cache line plus offset.
          const std::size_t skew = (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64) % 64 + offset;
          const std::span<std::uint8_t> image(buffer.data() + skew, pitch * h);
          ASSERT_TRUE(d.into(data, w, h, image, pitch).has_value());
          for (std::uint32_t y = 0; y < h; ++y) {
            ASSERT_TRUE(std::equal(image.begin() + static_cast<std::ptrdiff_t>(y * pitch),
                                   image.begin() + static_cast<std::ptrdiff_t>(y * pitch + w * 4),
                                   want.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4)))
                << y;
          }
        }
      }
    }
  }
}

TEST(DxtInto, RefusesBuffersThatCannotHoldTheImage) {
  const Bytes block(16, 0x5A);
  for (const Decoder& d : decoders) {
    SCOPED_TRACE(d.name);
    Bytes buffer(4 * 4 * 4, 0xEE);
    struct Case {
      std::size_t size, pitch;
    };
    // Rows narrower than the image, a buffer one byte short (the last row needs only w x 4
    // bytes, not a whole pitch), a pitch whose multiple overflows.
    for (const Case c : {Case{64, 15}, Case{63, 16}, Case{64, SIZE_MAX / 2}}) {
      EXPECT_EQ(d.into(block, 4, 4, std::span(buffer).first(c.size), c.pitch).error(), DxtError::OutputTooSmall);
    }
    EXPECT_EQ(buffer, Bytes(64, 0xEE));  // nothing written
    Bytes tight(20 * 3 + 16, 0);
    EXPECT_EQ(d.into(block, 4, 4, tight, 20).value(), 1u);
    // An empty image needs no buffer at all.
    EXPECT_EQ(d.into(block, 0, 4, {}, 0).value(), 0u);
  }
}
