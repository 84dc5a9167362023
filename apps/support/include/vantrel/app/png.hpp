#pragma once
// PNG encoding of 8-bit images, for the tools' --png output and the glTF export's textures.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// The PNG file of a width x height image with `channels` bytes per pixel (1 grey, 3 RGB, 4 RGBA),
// rows top first. Fails with a text, writing nothing, when the pixel count does not match
// width x height x channels (computed in 64 bits), when a dimension is 0 or above the format's
// limit, or when the encoder fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
    std::uint32_t channels);

}  // namespace vantrel::app
