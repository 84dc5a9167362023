/*
 * Turns a megabyte setting into a byte budget and turns limits that are reached into Unusable
 * diagnoses. Each message names the item, the measured amount and the limit.
 */
#include "vantrel/app/limits.hpp"

#include <limits>

#include <fmt/format.h>

namespace vantrel::app {

std::uint64_t result_bytes_of_mb(std::uint64_t mb) noexcept {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Shifting 20 bits turns megabytes into bytes. Any mb above max>>20 would lose high bits, so it
  // saturates to the maximum; e.g. 64 gives 67,108,864.
  return mb > (most >> 20) ? most : mb << 20;
}

web::Diagnosis fetch_budget_spent(std::string_view what, std::uint64_t max_bytes) {
  return web::Diagnosis{web::Diagnosis::Kind::Unusable, fmt::format("{}: fetch budget of {} bytes spent", what, max_bytes)};
}

std::optional<web::Diagnosis> too_many_overlays(std::uint32_t did, std::size_t overlays) {
  // Exactly max_overlays is still allowed.
  if (overlays <= max_overlays) return std::nullopt;
  return web::Diagnosis{web::Diagnosis::Kind::Unusable,
                        fmt::format("0x{:08X}: {} overlays, more than the {} a request may carry", did, overlays,
                                    max_overlays)};
}

std::optional<web::Diagnosis> result_too_large(std::string_view what, std::uint64_t at_least,
                                               std::uint64_t max_bytes) {
  // Returns nullopt within budget, so callers can write if (auto e = ...) and return early.
  if (at_least <= max_bytes) return std::nullopt;
  return web::Diagnosis{web::Diagnosis::Kind::Unusable,
                        fmt::format("{}: the answer would be at least {} bytes, more than the {} allowed "
                                    "(--max-result-mb)",
                                    what, at_least, max_bytes)};
}

// This overload only formats the DID as 0x plus eight hex digits before reusing the text version.
std::optional<web::Diagnosis> result_too_large(std::uint32_t did, std::uint64_t at_least, std::uint64_t max_bytes) {
  if (at_least <= max_bytes) return std::nullopt;
  return result_too_large(fmt::format("0x{:08X}", did), at_least, max_bytes);
}

}  // namespace vantrel::app
