#pragma once
// PNG encoding of 8-bit images, for the tool's and the server's image output.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantrel::app {

// The PNG file bytes of an 8-bit image, rows top first, `channels` bytes per pixel: 1 grey,
// 2 grey and alpha, 3 RGB, 4 RGBA. Fails with a message, encoding nothing, when channels is not
// 1 to 4, width or height is 0 or above 2^31 - 1, pixels does not hold exactly width x height x
// channels bytes, or the encoder reports an error.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels);

}  // namespace vantrel::app
