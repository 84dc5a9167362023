// Normal and height maps and surface statistics on arbitrary small images: width and height come
// from the first two bytes (0-63 each, so both the blurred and the edge paths run), the strength
// from the next four, pixels from the rest (often too few). Outputs have exactly the promised
// sizes, the same input gives the same bytes, the combined analysis gives what the separate
// functions give, and the portable path gives the same bytes as the widest one.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "vantrel/dat/normal_gen.hpp"
#include "vantrel/dat/simd_level.hpp"
#include "vantrel/dat/surface_classify.hpp"

using namespace vantrel::dat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  // Bit 6 of a dimension byte stretches it past the blur limit of 64 pixels.
  const auto dim = [](std::uint8_t b) { return static_cast<std::uint32_t>((b & 0x3F) + ((b & 0x40) ? 64 : 0)); };
  const std::uint32_t w = dim(data[0]);
  const std::uint32_t h = dim(data[1]);
  std::uint32_t bits;
  std::memcpy(&bits, data + 2, 4);
  const float strength = std::bit_cast<float>(bits);
  const std::span<const std::uint8_t> rgba(data + 6, size - 6);
  const std::size_t n = std::size_t{w} * h;
  const bool usable = n != 0 && rgba.size() >= 4 * n;

  const auto normals = normal_from_luminance(rgba, w, h, strength);
  if (normals.size() != (usable ? 3 * n : 0)) std::abort();
  if (normal_from_luminance(rgba, w, h, strength) != normals) std::abort();

  const auto heights = height_from_luminance(rgba, w, h, strength);
  if (!heights.empty() && heights.size() != n) std::abort();
  if (!usable && !heights.empty()) std::abort();
  if (height_from_luminance(rgba, w, h, strength) != heights) std::abort();
  if (!heights.empty()) {
    // Normalised over the image: the lowest height is 0 and the highest 255, unless NaNs hide
    // them.
    bool has0 = false, has255 = false;
    for (const auto v : heights) has0 |= v == 0, has255 |= v == 255;
    if (!has0) std::abort();
    if (!has255) std::abort();
  }

  const auto stats = compute_stats(rgba, w, h);
  if (usable) {
    for (float v : {stats.mean_r, stats.mean_g, stats.mean_b, stats.std_r, stats.std_g, stats.std_b, stats.lum_mean, stats.sat}) {
      if (!(v >= 0.0f && v <= 1.0f + 1e-6f)) std::abort();
    }
    if (!(stats.hue >= 0.0f && stats.hue <= 360.0f)) std::abort();
  } else if (stats != SurfaceStats{}) {
    std::abort();
  }
  if (static_cast<std::uint8_t>(classify(stats, bits)) > 12) std::abort();

  ImageAnalysisWorkspace ws;
  std::vector<std::uint8_t> normal_out, height_out;
  if (analyse_image(rgba, w, h, BumpMapSettings{strength, strength}, normal_out, height_out, ws) != stats) std::abort();
  if (normal_out != normals || height_out != heights) std::abort();

  force_simd_level(SimdLevel::Portable);
  const bool same = normal_from_luminance(rgba, w, h, strength) == normals &&
                    height_from_luminance(rgba, w, h, strength) == heights;
  force_simd_level(std::nullopt);
  if (!same) std::abort();
  return 0;
}
