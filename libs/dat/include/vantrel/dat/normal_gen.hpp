#pragma once
// Bump data derived from a colour image: a tangent-space normal map and a grey height map, both
// from the image's luminance gradient. Everything is computed in single precision in a fixed
// order of operations, so the bytes are the same on every target and with every optimisation
// level. The generators run on the calling thread.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::dat {

// The 3x3 Gaussian blur (weights 1 2 1 / 2 4 2 / 1 2 1, times 1/16) of a row-major float field
// of width x height values, with neighbours clamped to the image edges. Returns width x height
// values; an empty field (width or height 0) or one holding fewer than width x height values
// yields an empty list.
[[nodiscard]] std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                                   std::uint32_t height);

// The tangent-space normal map of an RGBA8 image (4 bytes per pixel, row-major, top row first):
// 3 bytes (x, y, z) per pixel, from the Sobel gradient of the luminance scaled by strength.
// Images at most 64 pixels wide or high are blurred first. A flat image gives (128, 128, 255)
// everywhere. Returns an empty list when width x height is 0 or at least 2^62, or when rgba
// holds fewer than 4 x width x height bytes.
[[nodiscard]] std::vector<std::uint8_t> normal_from_luminance(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width, std::uint32_t height,
                                                              float strength);

// The height map of an RGBA8 image: 1 byte per pixel, each row the running sum from the left of
// the horizontal luminance gradient times scale (the left column is height 0), normalised over
// the whole image to 0-255. Returns an empty list for the unusable input described above and
// also when the heights are flat (their range is below 1e-6 or not finite).
[[nodiscard]] std::vector<std::uint8_t> height_from_luminance(std::span<const std::uint8_t> rgba,
                                                              std::uint32_t width, std::uint32_t height,
                                                              float scale);

}  // namespace vantrel::dat
