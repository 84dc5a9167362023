#pragma once
// A coarse material category for a surface, guessed from its decoded pixels: summary statistics
// of the image, then an ordered list of hand-tuned rules over them and the surface's flag word.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::dat {

// Material categories; the numeric codes are stable and the labels are their text form.
enum class SurfaceCategory : std::uint8_t {
  Stone = 0,
  Wood = 1,
  Metal = 2,
  Sand = 3,
  Lava = 4,
  Water = 5,
  Foliage = 6,
  Cloth = 7,
  Dirt = 8,
  Snow = 9,
  Brick = 10,
  Tile = 11,
  Generic = 12,
};

// The code that stands for "no category" where a category is optional; never a classification.
inline constexpr std::uint8_t surface_category_none = 13;
inline constexpr std::size_t surface_category_count = 13;

// "Stone", "Wood", ... "Generic"; "" for a value outside the thirteen codes.
[[nodiscard]] std::string_view category_label(SurfaceCategory c) noexcept;

// The category whose label equals text byte for byte (case-sensitive), or nothing.
[[nodiscard]] std::optional<SurfaceCategory> parse_category(std::string_view text) noexcept;

// Summary of an RGBA image, every value from 0 to 1 except hue (degrees, 0 to 360).
struct SurfaceStats {
  float mean_r = 0.0f;
  float mean_g = 0.0f;
  float mean_b = 0.0f;
  float std_r = 0.0f;
  float std_g = 0.0f;
  float std_b = 0.0f;
  float lum_mean = 0.0f;
  float lum_variance = 0.0f;
  float hue = 0.0f;
  float sat = 0.0f;
  friend bool operator==(const SurfaceStats&, const SurfaceStats&) = default;
};

// Channel means and standard deviations, luminance mean and variance (sums in double precision),
// then the HSV hue and saturation of the mean colour. Alpha is ignored. An empty image (width or
// height 0), one of 2^62 pixels or more, or rgba shorter than 4 x width x height bytes gives all
// fields 0.
[[nodiscard]] SurfaceStats compute_stats(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height) noexcept;

// The category of a surface with these statistics and this flag word, by the first matching
// rule; Generic when none matches. NaN statistics fail every comparison. Pure.
[[nodiscard]] SurfaceCategory classify(const SurfaceStats& s, std::uint32_t flags) noexcept;

}  // namespace vantrel::dat
