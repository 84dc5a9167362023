#pragma once
// Images as lossless WebP files: a surface's pixels (RGBA) or normal map (RGB), for browsers that
// cannot sample a block-compressed texture and for every texture that is not stored in blocks.
// Typically a third to a half of the fast PNG encoder's file for the same image.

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

}  // namespace vantrel::app
