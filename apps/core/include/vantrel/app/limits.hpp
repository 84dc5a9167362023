#pragma once
// What one answer of the tool or the server may cost. Records are the callers' input, and a few
// bytes of them can name gigabytes of work (one mesh drawn by a hundred thousand parts, a palette
// named by hundreds of overlays, a model whose triangles or keyframes fill the library's own
// bounds); each operation therefore reads its records through a fetch budget and refuses an
// answer larger than the result limit, before the answer is built where its size is known.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

// The default of --max-result-mb: answers larger than this many MiB are refused.
inline constexpr std::uint64_t default_max_result_mb = 256;
// The record bytes one operation may read (a FetchBudget each).
inline constexpr std::uint64_t default_fetch_budget_bytes = std::uint64_t{256} << 20;
// The palette overlays one surface request may carry.
inline constexpr std::size_t max_overlays = 64;

// No limit on an answer's size.
inline constexpr std::uint64_t no_result_limit = std::numeric_limits<std::uint64_t>::max();

struct OperationLimits {
  std::uint64_t fetch_budget_bytes = default_fetch_budget_bytes;
  std::uint64_t max_result_bytes = default_max_result_mb << 20;
};

// --max-result-mb N as bytes (N MiB; the largest 64-bit count for a number too large to multiply).
[[nodiscard]] std::uint64_t result_bytes_of_mb(std::uint64_t mb) noexcept;

// "<what>: fetch budget of N bytes spent" (Unusable): the records that the answer for what (a
// DID as "0x0200A001", or the command) needs add up to more than the operation may read.
[[nodiscard]] web::Diagnosis fetch_budget_spent(std::string_view what, std::uint64_t max_bytes);

// "0x<DID>: N overlays, more than the 64 a request may carry" (Unusable) when there are too many.
[[nodiscard]] std::optional<web::Diagnosis> too_many_overlays(std::uint32_t did, std::size_t overlays);

// "<what>: the answer would be at least N bytes, more than the M allowed (--max-result-mb)"
// (Unusable) when at_least passes max_bytes; nothing otherwise. The DID form names it "0x<DID>".
[[nodiscard]] std::optional<web::Diagnosis> result_too_large(std::string_view what, std::uint64_t at_least,
                                                             std::uint64_t max_bytes);
[[nodiscard]] std::optional<web::Diagnosis> result_too_large(std::uint32_t did, std::uint64_t at_least,
                                                             std::uint64_t max_bytes);

// Lower bounds of the JSON documents (json_shapes.hpp), from the sizes alone, so that an answer
// sure to pass the limit is refused before its text is made: every number written in its
// shortest form ("0"), every list at its shortest.
[[nodiscard]] std::uint64_t tri_list_json_bytes_at_least(std::uint64_t tris);
[[nodiscard]] std::uint64_t keyframes_json_bytes_at_least(const web::EntityAnimationKeyframesInner& k);
// The surface document's base64 buffers, exactly.
[[nodiscard]] std::uint64_t surface_json_bytes_at_least(const web::SurfacePixels& s);

// op(source) on a fresh FetchBudget over source; the budget's refusal when it ran out, whatever
// op made of the records it was refused (a walk leaves out a part whose mesh it cannot fetch).
template <class Op>
auto within_fetch_budget(const dat::ResourceSource& source, std::uint64_t max_bytes, std::uint32_t did, Op&& op)
    -> std::expected<typename std::invoke_result_t<Op, const dat::ResourceSource&>::value_type, web::Diagnosis> {
  const dat::FetchBudget budget(source, max_bytes);
  auto result = std::forward<Op>(op)(static_cast<const dat::ResourceSource&>(budget));
  if (budget.exceeded()) return std::unexpected(fetch_budget_spent(fmt::format("0x{:08X}", did), max_bytes));
  return result;
}

}  // namespace vantrel::app
