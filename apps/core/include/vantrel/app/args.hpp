#pragma once
// The numbers and lists that users type, on the command line and in the HTTP API's paths and
// query strings, parsed by one set of rules so that both accept the same texts.
//
//   number    "0x" followed by 1 to 8 hexadecimal digits, or decimal digits up to 4294967295
//   PART      a number from 0 to 255 (a model part index)
//   --sub     PART:MESH          draw mesh MESH in place of part PART
//   --swap    PART:OLD:NEW       surface NEW in place of surface OLD on part PART
//   --overlay PALETTE:OFFSET:LENGTH   splice LENGTH colours of PALETTE from index OFFSET (0-255)
//
// Signs, spaces, empty fields and extra fields are refused (nullopt); callers say what was
// expected in their own words.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

// A DID or other 32-bit number.
[[nodiscard]] std::optional<std::uint32_t> parse_did(std::string_view text) noexcept;
// A number no larger than max.
[[nodiscard]] std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) noexcept;

[[nodiscard]] std::optional<web::PartSubstitution> parse_substitution(std::string_view text) noexcept;
[[nodiscard]] std::optional<web::TextureSwap> parse_swap(std::string_view text) noexcept;
[[nodiscard]] std::optional<web::PaletteOverlay> parse_overlay(std::string_view text) noexcept;

// K/N (1 <= K <= N <= 65535): the K-th of N disjoint parts of a world's records, {K-1, N}.
struct Shard {
  std::uint32_t index = 0;  // 0-based
  std::uint32_t count = 1;
};
[[nodiscard]] std::optional<Shard> parse_shard(std::string_view text) noexcept;
// Whether did falls in shard: a 32-bit mix of the DID alone, modulo N, so N runs on N machines
// split a source the same way whatever else it holds and in whichever order it lists it.
[[nodiscard]] bool in_shard(std::uint32_t did, const Shard& shard) noexcept;

// The processors this process may run on (its affinity mask, so `taskset -c 0` means one): the
// default number of jobs of a command that runs many computations at once.
[[nodiscard]] unsigned usable_processors() noexcept;

// The parameters of a query string (what follows '?'), in order, as written (escapes not decoded):
// each "name=value" between '&'s, empty ones skipped; a pair without '=' has an empty value.
struct QueryPair {
  std::string_view text;  // the whole pair
  std::string_view name;
  std::string_view value;
};
[[nodiscard]] std::vector<QueryPair> split_query(std::string_view query);

// The forms as help texts show them.
inline constexpr std::string_view substitution_form = "PART:MESH";
inline constexpr std::string_view swap_form = "PART:OLD:NEW";
inline constexpr std::string_view overlay_form = "PALETTE:OFFSET:LENGTH (OFFSET and LENGTH 0-255)";

}  // namespace vantrel::app
