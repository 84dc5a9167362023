#pragma once
// PNG encoding of 8-bit images, for the tool's and the server's image output.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// Which encoder writes the file.
enum class PngEncoder : std::uint8_t {
  // Written here for speed: each row filtered by the filter of least estimated cost (SIMD where
  // the processor has it), deflated as literals and runs of the byte before with a Huffman code
  // per block of rows. Ignores level, filters and deflate.
  Fast,
  // libspng with zlib, under level, filters and deflate: smaller files, several times slower.
  Zlib,
};

// Which row filters the zlib encoder may choose from, per row, before deflating.
enum class PngFilters : std::uint8_t {
  All,    // tries all five filters on every row and keeps the best guess
  Paeth,  // the Paeth predictor on every row
  Up,     // the row above subtracted
  Sub,    // the pixel to the left subtracted
  None,   // rows deflated as they are
};

// How the zlib encoder looks for repeats: the general match search, or runs of the previous byte
// only.
enum class PngDeflate : std::uint8_t { Matches, RunLength };

struct PngSettings {
  int level = 4;  // 0 stored ... 9 smallest (the zlib encoder)
  PngFilters filters = PngFilters::Paeth;
  PngDeflate deflate = PngDeflate::RunLength;
  PngEncoder encoder = PngEncoder::Fast;
};

// The settings of the PNGs the tool and the server write: the fast encoder
// (bench/png_bench.cpp compares it with the zlib encoder, zlib and libdeflate). The zlib
// encoder's settings were chosen from size against time on the sample world's colour, normal and
// height maps: Paeth rows deflated as runs take 0.38x the time of every filter tried per row with
// the match search at level 4, for files 4 % larger; the maps are smooth, so after the Paeth
// predictor most of what is left is runs of small differences.
inline constexpr PngSettings png_settings{};

// The PNG file bytes of an 8-bit image, rows top first, `channels` bytes per pixel: 1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA. Fails with a message, encoding nothing, when channels is not
// 1 to 4, the level not 0 to 9, width or height is 0 or above 2^31 - 1, pixels does not hold
// exactly width x height x channels bytes, or the encoder reports an error (the fast encoder's
// only error is "encode_png: out of memory"). Both encoders write standard PNG: 8-bit samples,
// no interlacing, a zlib stream in IDAT.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels,
    PngSettings settings = png_settings);

}  // namespace vantrel::app
