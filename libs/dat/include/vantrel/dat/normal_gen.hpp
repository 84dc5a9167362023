#pragma once
// Bump data derived from a colour image: a tangent-space normal map and a grey height map, both
// from the image's luminance gradient. Everything is computed in single precision in a fixed
// order of operations, so the bytes are the same on every target, with every optimisation level
// and at every instruction-set level of simd_level.hpp. The generators run on the calling thread.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/dat/surface_classify.hpp"

namespace vantrel::dat {

// The 3x3 Gaussian blur (weights 1 2 1 / 2 4 2 / 1 2 1, times 1/16) of a row-major float field
// of width x height values, with neighbours clamped to the image edges. Returns width x height
// values; an empty field (width or height 0) or one holding fewer than width x height values
// yields an empty list.
[[nodiscard]] std::vector<float> gaussian_blur_3x3(std::span<const float> field, std::uint32_t width,
                                                   std::uint32_t height);

// The same blur into a caller's buffer (which must not overlap the field), so that repeated
// blurs reuse one allocation. Returns false, writing nothing, for the unusable fields above or
// when out holds fewer than width x height values.
[[nodiscard]] bool gaussian_blur_3x3_into(std::span<const float> field, std::uint32_t width, std::uint32_t height,
                                          std::span<float> out);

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

// Per-row scratch that analyse_image reuses from call to call (a few rows of floats of the image
// width), so that a worker analysing many images allocates only when an image is wider than
// any before. Not shared between threads.
class ImageAnalysisWorkspace {
 public:
  ImageAnalysisWorkspace() = default;

 private:
  friend struct ImageAnalysisScratch;
  std::vector<float> rows_;
};

struct BumpMapSettings {
  float strength = 1.0f;  // of the normal map
  float scale = 1.0f;     // of the height map
};

// The statistics of an RGBA8 image and, when maps is set, its normal and height maps: exactly
// compute_stats(rgba, width, height), normal_from_luminance(..., maps->strength) and
// height_from_luminance(..., maps->scale), computed in two passes over the image. The first pass
// computes the luminance and the Sobel sums once for both maps, the height range and the first
// statistics sums; the second recomputes the horizontal gradient row by row for the height
// bytes (no image-sized float buffer) beside the deviation sums. The maps go into normal_out
// (3 bytes per pixel) and height_out (1 byte per pixel), resized in place so that their capacity
// is reused; each is left empty where the single function returns an empty list, and both are
// emptied when maps is not set.
[[nodiscard]] SurfaceStats analyse_image(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height, std::optional<BumpMapSettings> maps,
                                         std::vector<std::uint8_t>& normal_out, std::vector<std::uint8_t>& height_out,
                                         ImageAnalysisWorkspace& workspace);

}  // namespace vantrel::dat
