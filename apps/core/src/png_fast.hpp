#pragma once
// The fast PNG writer behind encode_png (png_fast.cpp). Internal to the PNG writer.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::app::png_detail {

// The PNG file of an 8-bit image whose shape encode_png has checked (1-4 channels, sides 1 to
// 2^31 - 1, exactly width x height x channels bytes). Throws only std::bad_alloc.
[[nodiscard]] std::vector<std::uint8_t> encode_png_fast(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                        std::uint32_t height, int channels);

}  // namespace vantrel::app::png_detail
