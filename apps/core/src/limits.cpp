#include "vantrel/app/limits.hpp"

#include <limits>

#include <fmt/format.h>

#include "vantrel/app/json_shapes.hpp"

namespace vantrel::app {

namespace {

// The text of the shortest triangle in a list: every number 0, one-sided ("true" is shorter
// than "false"), with the comma that separates it from the next.
std::uint64_t shortest_tri_bytes() {
  static const std::uint64_t bytes = [] {
    JsonWriter w;
    write_tri(w, web::Tri{}, true);
    return static_cast<std::uint64_t>(w.take().size()) + 1;
  }();
  return bytes;
}

// A float list of n numbers: "0" and a comma each.
std::uint64_t float_list_bytes(std::uint64_t n) { return 2 * n; }

std::uint64_t base64_bytes(std::uint64_t n) { return (n + 2) / 3 * 4; }

}  // namespace

std::uint64_t result_bytes_of_mb(std::uint64_t mb) noexcept {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return mb > (most >> 20) ? most : mb << 20;
}

web::Diagnosis fetch_budget_spent(std::string_view what, std::uint64_t max_bytes) {
  return web::Diagnosis{web::Diagnosis::Kind::Unusable, fmt::format("{}: fetch budget of {} bytes spent", what, max_bytes)};
}

std::optional<web::Diagnosis> too_many_overlays(std::uint32_t did, std::size_t overlays) {
  if (overlays <= max_overlays) return std::nullopt;
  return web::Diagnosis{web::Diagnosis::Kind::Unusable,
                        fmt::format("0x{:08X}: {} overlays, more than the {} a request may carry", did, overlays,
                                    max_overlays)};
}

std::optional<web::Diagnosis> result_too_large(std::string_view what, std::uint64_t at_least,
                                               std::uint64_t max_bytes) {
  if (at_least <= max_bytes) return std::nullopt;
  return web::Diagnosis{web::Diagnosis::Kind::Unusable,
                        fmt::format("{}: the answer would be at least {} bytes, more than the {} allowed "
                                    "(--max-result-mb)",
                                    what, at_least, max_bytes)};
}

std::optional<web::Diagnosis> result_too_large(std::uint32_t did, std::uint64_t at_least, std::uint64_t max_bytes) {
  if (at_least <= max_bytes) return std::nullopt;
  return result_too_large(fmt::format("0x{:08X}", did), at_least, max_bytes);
}

std::uint64_t tri_list_json_bytes_at_least(std::uint64_t tris) { return tris * shortest_tri_bytes(); }

std::uint64_t keyframes_json_bytes_at_least(const web::EntityAnimationKeyframesInner& k) {
  std::uint64_t bytes = 0;
  for (const auto& bucket : k.part_tris) bytes += tri_list_json_bytes_at_least(bucket.size());
  bytes += float_list_bytes(k.rest_origins.size()) + float_list_bytes(k.rest_orientations.size());
  bytes += float_list_bytes(k.part_frames.size());
  for (const auto& h : k.hooks) bytes += base64_bytes(h.data.size());
  return bytes;
}

std::uint64_t surface_json_bytes_at_least(const web::SurfacePixels& s) {
  return base64_bytes(s.pixels.size()) + base64_bytes(s.normal_pixels.size()) + base64_bytes(s.height_pixels.size());
}

}  // namespace vantrel::app
