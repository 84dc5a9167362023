// Our DXT decoders against the squish library's, pixel by pixel, on random and structured blocks
// at several image sizes (including sizes that are not multiples of 4).
//
// The two may differ only where the widening of 5- and 6-bit endpoints differs: ours computes
// t = v*255 + 16; (t + (t >> 5)) >> 5 (resp. +32, >> 6), which can land one above or below other
// widenings, and interpolation carries that difference of at most one through a truncating
// division. So a colour channel may differ by at most 1; alpha (never widened) and the
// transparent-black fourth colour of DXT1's three-colour mode must agree exactly.
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::colour_block;
using vantrel::test::dxt5_alpha;

namespace {

struct Format {
  const char* name;
  int squish_flag;
  std::size_t block_bytes;
  DxtResult (*decode)(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
};

const Format formats[] = {{"DXT1", squish::kDxt1, 8, &decompress_dxt1},
                          {"DXT3", squish::kDxt3, 16, &decompress_dxt3},
                          {"DXT5", squish::kDxt5, 16, &decompress_dxt5}};

// Blocks that exercise every mode: equal, ascending and descending endpoints, the extremes, both
// DXT5 alpha modes; then random blocks.
Bytes make_blocks(const Format& f, std::size_t count, std::mt19937& rng) {
  const std::uint16_t ends[][2] = {{0xFFFF, 0x0000}, {0x0000, 0xFFFF}, {0x1234, 0x1234},
                                   {0xF800, 0x07E0}, {0x001F, 0xF81F}, {0x8410, 0x8411}};
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes block(f.block_bytes);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    if (i < std::size(ends) * 2) {
      const auto* e = ends[i % std::size(ends)];
      const auto colour = colour_block(e[0], e[1], static_cast<std::uint32_t>(rng()));
      std::copy(colour.begin(), colour.end(), block.end() - 8);
      if (f.block_bytes == 16 && i >= std::size(ends)) {
        const std::uint8_t a = static_cast<std::uint8_t>(rng());
        const std::uint64_t idx = (std::uint64_t{rng()} << 32 | rng()) & 0xFFFFFFFFFFFF;
        const auto alpha = i % 2 ? dxt5_alpha(a, a, idx) : dxt5_alpha(255, 0, idx);
        std::copy(alpha.begin(), alpha.end(), block.begin());
      }
    }
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

}  // namespace

TEST(DxtPeer, AgreesWithSquishWithinEndpointWidening) {
  std::mt19937 rng(20240611);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},  {4, 4},   {5, 5},   {7, 3},
                                                           {16, 16}, {33, 17}, {64, 64}, {130, 6}};
  for (const Format& f : formats) {
    int largest = 0;
    std::size_t differing = 0, channels = 0;
    for (const auto& [w, h] : sizes) {
      SCOPED_TRACE(testing::Message() << f.name << " " << w << "x" << h);
      const std::size_t blocks = std::size_t{(w + 3) / 4} * ((h + 3) / 4);
      const Bytes data = make_blocks(f, std::max<std::size_t>(blocks, 64), rng);
      const Bytes ours = f.decode(data, w, h).value();
      Bytes theirs(ours.size(), 0);
      squish::DecompressImage(theirs.data(), static_cast<int>(w), static_cast<int>(h), data.data(),
                              f.squish_flag);
      ASSERT_EQ(ours.size(), std::size_t{w} * h * 4);
      for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int{ours[i]} - int{theirs[i]});
        const bool alpha = i % 4 == 3;
        ASSERT_LE(d, alpha ? 0 : 1) << "byte " << i << " ours " << int{ours[i]} << " theirs "
                                    << int{theirs[i]};
        largest = std::max(largest, d);
        differing += d != 0;
        channels += !alpha;
      }
    }
    std::printf("%s: largest difference %d, %zu of %zu colour channels differ\n", f.name, largest,
                differing, channels);
  }
}
