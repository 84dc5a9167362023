#pragma once
// Images as lossless WebP files: a surface's pixels (RGBA) or normal map (RGB), for browsers that
// cannot sample a block-compressed texture and for every texture that is not stored in blocks.
// Typically a third to a half of the fast PNG encoder's file for the same image. The normal map
// also as a small lossy file, for the viewer.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// The largest side a WebP file can hold.
inline constexpr std::uint32_t webp_max_side = 16383;

// The lossless WebP file of a width x height image of channels 3 (RGB) or 4 (RGBA) bytes a pixel,
// top row first; decoding it gives these bytes exactly (the colour under a transparent pixel
// included). Fails, naming why, for a side of 0 or above webp_max_side, pixels that are not
// width x height x channels bytes, or the encoder's failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels);

// A lossy WebP file of the same images at quality 0-100 (clamped): colour as luma and chroma at
// half resolution, smaller and inexact. The same failures as encode_webp_lossless.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossy(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels, int quality);

// The normal map (RGB) as the viewer's lossy WebP file: encode_webp_lossy at normal_map_quality.
// On 200 models of the large world (scripts/bench-compact.sh) a tenth of the lossless files' bytes,
// decoding to a mean error of 3.3 of 255 per channel and 2.8 degrees of direction; single pixels
// at sharp edges are far off (chroma is stored at half resolution).
inline constexpr int normal_map_quality = 80;
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_normal_map_webp(
    std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height);

}  // namespace vantrel::app
