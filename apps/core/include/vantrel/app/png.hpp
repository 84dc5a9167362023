#pragma once
// PNG encoding of 8-bit images, for the tool's and the server's image output.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// The deflate level of the PNGs the tool and the server write: the knee of size against time,
// measured on the sample world's colour, normal and height maps (bench/png_bench.cpp). Level 4
// gives files 12 % smaller than level 1 at 1.3x its time; the encoder's default (6) saves under
// 3 % more at 1.8x the time of level 4, level 9 under 5 % more at 10x.
inline constexpr int png_compression_level = 4;

// The PNG file bytes of an 8-bit image, rows top first, `channels` bytes per pixel: 1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA, deflated at `level` (0 stored ... 9 smallest). Fails with a
// message, encoding nothing, when channels is not 1 to 4, level not 0 to 9, width or height is 0
// or above 2^31 - 1, pixels does not hold exactly width x height x channels bytes, or the encoder
// reports an error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels,
    int level = png_compression_level);

}  // namespace vantrel::app
