// Box-filtered thumbnails (thumbnail.hpp).
#include "vantrel/app/thumbnail.hpp"

#include <algorithm>
#include <array>

namespace vantrel::app {

Thumbnail box_thumbnail(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                        std::uint32_t max_side) {
  const std::uint64_t count = std::uint64_t{width} * height;
  if (width == 0 || height == 0 || max_side == 0 || rgba.size() < count * 4) return {};
  if (width <= max_side && height <= max_side) {
    return {width, height, std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(count * 4))};
  }
  // The longer side becomes max_side, the other its share of it (at least one pixel).
  const std::uint64_t longer = std::max(width, height);
  Thumbnail t;
  t.width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{width} * max_side / longer));
  t.height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::uint64_t{height} * max_side / longer));
  t.rgba.resize(std::size_t{t.width} * t.height * 4);
  for (std::uint32_t ty = 0; ty < t.height; ++ty) {
    // Target row ty covers source rows [y0, y1): the boxes tile the source without gaps.
    const std::uint32_t y0 = static_cast<std::uint32_t>(std::uint64_t{ty} * height / t.height);
    const std::uint32_t y1 = static_cast<std::uint32_t>(std::uint64_t{ty + 1} * height / t.height);
    for (std::uint32_t tx = 0; tx < t.width; ++tx) {
      const std::uint32_t x0 = static_cast<std::uint32_t>(std::uint64_t{tx} * width / t.width);
      const std::uint32_t x1 = static_cast<std::uint32_t>(std::uint64_t{tx + 1} * width / t.width);
      // Sums of alpha-weighted colour, of alpha, and of plain colour (for a box with no alpha).
      std::array<std::uint64_t, 3> weighted{}, plain{};
      std::uint64_t alpha = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::uint8_t* row = rgba.data() + (std::size_t{y} * width + x0) * 4;
        for (std::uint32_t x = x0; x < x1; ++x, row += 4) {
          for (std::size_t c = 0; c < 3; ++c) {
            weighted[c] += std::uint64_t{row[c]} * row[3];
            plain[c] += row[c];
          }
          alpha += row[3];
        }
      }
      const std::uint64_t n = std::uint64_t{x1 - x0} * (y1 - y0);
      std::uint8_t* out = t.rgba.data() + (std::size_t{ty} * t.width + tx) * 4;
      // Rounded means: (sum + n/2) / n.
      for (std::size_t c = 0; c < 3; ++c) {
        out[c] = static_cast<std::uint8_t>(alpha != 0 ? (weighted[c] + alpha / 2) / alpha : (plain[c] + n / 2) / n);
      }
      out[3] = static_cast<std::uint8_t>((alpha + n / 2) / n);
    }
  }
  return t;
}

}  // namespace vantrel::app
