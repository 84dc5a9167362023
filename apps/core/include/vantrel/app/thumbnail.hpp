#pragma once
// Small images of a surface for lists: the RGBA pixels box-filtered down so that the longer side
// is at most thumbnail_side pixels, the proportions kept.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::app {

// The longest side of a thumbnail, in pixels.
inline constexpr std::uint32_t thumbnail_side = 128;

struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width x height x 4, top row first
};

// The image of width x height RGBA pixels (top row first) shrunk so that neither side passes
// max_side (at least 1 pixel a side; an image that already fits is copied as it is). Each target
// pixel is the mean of the source pixels its box covers, colours weighted by their alpha so that
// the colour of fully clear pixels does not bleed into the visible ones. Pixels shorter than
// width x height x 4 bytes, a zero side or a max_side of 0 give an empty thumbnail.
[[nodiscard]] Thumbnail box_thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t max_side = thumbnail_side);

}  // namespace vantrel::app
