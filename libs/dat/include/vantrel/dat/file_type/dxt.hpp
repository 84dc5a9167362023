#pragma once
// Block-compressed texture decoding: DXT1, DXT3 and DXT5 (4x4-pixel blocks) into 8-bit RGBA.
//
// Blocks are stored block row by block row, left to right, ceil(width / 4) per row; DXT1 blocks
// are 8 bytes, DXT3 and DXT5 blocks 16 (8 bytes of alpha, then the 8-byte colour block).
//
// Colour block: c0 u16, c1 u16 (5:6:5, red in bits 11-15), then 2-bit indices, pixel l at bits
// 2l..2l+1, pixel l at row l / 4, column l % 4 of the block. Endpoints are widened with
//   5-bit: t = v*255 + 16; (t + (t >> 5)) >> 5      6-bit: t = v*255 + 32; (t + (t >> 6)) >> 6
// and interpolated with truncating division: (2e0 + e1) / 3, (e0 + 2e1) / 3; DXT1 with c0 <= c1
// uses (e0 + e1) / 2 and transparent black instead. DXT3 and DXT5 always use four colours.
// DXT3 alpha is the 4-bit value times 17; DXT5 alpha interpolates a0, a1 in eighths (a0 > a1) or
// fifths with 0 and 255 as indices 6 and 7 (a0 <= a1), divisions truncating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vantrel::dat {

// The largest RGBA image the decoders produce: 1 GiB of output (width x height x 4 bytes). A
// larger image is refused with DxtError::OutputTooLarge instead of being allocated.
inline constexpr std::uint64_t max_rgba_output_bytes = std::uint64_t{1} << 30;

// Block data must cover at least half of its image. Missing blocks decode to transparent black,
// so without this rule a few bytes that claim a large size would cost gigabytes of output (a
// 16384 x 16384 image over no data at all is 1 GiB). Data that ends early by less than half of
// its blocks (a truncated tail) still decodes, its missing blocks left zero, and so does any
// image of at most dxt_unchecked_blocks blocks (128 x 128 pixels, 64 KiB of output), whatever
// its data holds. The output of an accepted image is thus at most 16 times its DXT1 data (8
// times its DXT3 or DXT5 data), or 64 KiB.
inline constexpr std::uint64_t dxt_unchecked_blocks = 1024;

// The blocks a width x height image needs: ceil(width / 4) x ceil(height / 4).
[[nodiscard]] constexpr std::uint64_t dxt_blocks_needed(std::uint32_t width, std::uint32_t height) noexcept {
  return ((std::uint64_t{width} + 3) / 4) * ((std::uint64_t{height} + 3) / 4);
}

// True when data_bytes of blocks of block_bytes (8 or 16) cover enough of a width x height
// image to be decoded (see dxt_unchecked_blocks).
[[nodiscard]] constexpr bool dxt_data_sufficient(std::uint64_t data_bytes, std::uint64_t block_bytes,
                                                 std::uint32_t width, std::uint32_t height) noexcept {
  const std::uint64_t needed = dxt_blocks_needed(width, height);
  return needed <= dxt_unchecked_blocks || data_bytes / block_bytes >= needed - needed / 2;
}

enum class DxtError : std::uint8_t {
  OutputTooLarge,  // width x height x 4 exceeds max_rgba_output_bytes
  OutputTooSmall,  // the caller's buffer or row pitch cannot hold width x height pixels
  TooFewBlocks,    // the data holds fewer than half the blocks of the image (dxt_data_sufficient)
};

using DxtResult = std::expected<std::vector<std::uint8_t>, DxtError>;
// The number of blocks decoded into a caller's buffer, or why nothing was written.
using DxtIntoResult = std::expected<std::uint64_t, DxtError>;

// Each decoder returns width x height x 4 bytes of RGBA, row-major, top row first. The output
// starts zero-filled: decoding stops at the first block that the data does not hold completely,
// leaving that block and every later one transparent black (0, 0, 0, 0); bytes after the last
// block needed are ignored. Pixels of edge blocks outside the image are decoded and dropped.
// Malformed block contents never fail; the errors, each found before anything is allocated, are
// an output above max_rgba_output_bytes (OutputTooLarge) and data that covers less than half of
// a large image (TooFewBlocks, see dxt_data_sufficient).
// Whole blocks are decoded several at a time with the widest instructions the processor has
// (see simd_level.hpp); every level gives the same bytes.
[[nodiscard]] DxtResult decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width,
                                        std::uint32_t height);
[[nodiscard]] DxtResult decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width,
                                        std::uint32_t height);
[[nodiscard]] DxtResult decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width,
                                        std::uint32_t height);

// The same decoding into a caller's buffer, so that repeated decoding reuses one allocation.
// Row y of the image starts at out[y x pitch] and takes width x 4 bytes; the bytes between the
// end of a row and the next row's start are left alone. Every pixel of the image is written:
// pixels of the blocks that the data does not hold completely become (0, 0, 0, 0), so the image
// is byte for byte what the decoders above return, whatever the buffer held before. Returns the
// number of blocks decoded, at most ceil(width / 4) x ceil(height / 4) (fewer when the data ends
// early). An empty image (width or height 0) writes nothing and returns 0. OutputTooSmall, with
// nothing written, when pitch < width x 4 or out is shorter than (height - 1) x pitch + width x 4;
// then TooFewBlocks, with nothing written, for data that covers less than half of a large image.
// There is no size limit: the caller has already allocated the buffer.
[[nodiscard]] DxtIntoResult decompress_dxt1_into(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height, std::span<std::uint8_t> out,
                                                 std::size_t pitch);
[[nodiscard]] DxtIntoResult decompress_dxt3_into(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height, std::span<std::uint8_t> out,
                                                 std::size_t pitch);
[[nodiscard]] DxtIntoResult decompress_dxt5_into(std::span<const std::uint8_t> data, std::uint32_t width,
                                                 std::uint32_t height, std::span<std::uint8_t> out,
                                                 std::size_t pitch);

// Endpoint channel widening, exposed for tests: 5-bit 3 -> 25, 20 -> 164; 6-bit 53 -> 214.
[[nodiscard]] constexpr std::uint8_t expand_5bit(std::uint32_t v) noexcept {
  const std::uint32_t t = v * 255 + 16;
  return static_cast<std::uint8_t>((t + (t >> 5)) >> 5);
}
[[nodiscard]] constexpr std::uint8_t expand_6bit(std::uint32_t v) noexcept {
  const std::uint32_t t = v * 255 + 32;
  return static_cast<std::uint8_t>((t + (t >> 6)) >> 6);
}

}  // namespace vantrel::dat
