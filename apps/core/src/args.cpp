/*
 * Turns text typed by users into values: numbers in decimal or 0x hexadecimal below a given bound,
 * colon-separated override parts built from those numbers, a "k/n" shard and the pairs of a query
 * string. The field parsers split the text first, then parse each field through parse_number, so
 * every field takes either base and one bad field refuses the whole text. Also counts the
 * processors this process may use and decides which shard a DID falls in.
 */
#include "vantrel/app/args.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <thread>

namespace vantrel::app {

namespace {

// from_chars takes no sign, space or prefix, so "+5", " 5" and "5x" fail on the full-length check,
// and a value beyond 32 bits fails with an error code before max is compared.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) noexcept {
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc{} || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// Splits "a:b:c" into exactly N fields; nullopt for any other number of fields.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_fields(std::string_view text) noexcept {
  std::array<std::string_view, N> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t colon = text.find(':', start);
    const bool last = i + 1 == N;
    // A field before the last must end at a colon and the last must find none: "1:2:3" with N = 2
    // fails because the second field still finds a colon. Empty fields pass here and are refused
    // later by the number parsers.
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    out[i] = text.substr(start, last ? std::string_view::npos : colon - start);
    start = colon + 1;
  }
  return out;
}

std::optional<std::uint8_t> parse_byte(std::string_view text) noexcept {
  // Goes through parse_number, so "0xFF" and "255" both give 255, and "0x100" is refused.
  const auto v = parse_number(text, 255);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

}  // namespace

std::optional<std::uint32_t> parse_did(std::string_view text) noexcept {
  return parse_number(text, UINT32_MAX);
}

std::optional<std::uint32_t> parse_number(std::string_view text, std::uint32_t max) noexcept {
  // Only text longer than "0x" takes the hexadecimal branch; "0x" alone falls to the decimal
  // parser and fails there.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view hex = text.substr(2);
    // More than eight digits is refused even when leading zeros would keep the value in range.
    if (hex.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (ec != std::errc{} || end != hex.data() + hex.size() || v > max) return std::nullopt;
    return v;
  }
  return parse_decimal(text, max);
}

std::optional<web::PartSubstitution> parse_substitution(std::string_view text) noexcept {
  const auto f = split_fields<2>(text);
  if (!f) return std::nullopt;
  const auto part = parse_byte((*f)[0]);
  const auto mesh = parse_did((*f)[1]);
  if (!part || !mesh) return std::nullopt;
  return web::PartSubstitution{*part, *mesh};
}

std::optional<web::TextureSwap> parse_swap(std::string_view text) noexcept {
  const auto f = split_fields<3>(text);
  if (!f) return std::nullopt;
  const auto part = parse_byte((*f)[0]);
  const auto old_did = parse_did((*f)[1]);
  const auto new_did = parse_did((*f)[2]);
  if (!part || !old_did || !new_did) return std::nullopt;
  return web::TextureSwap{*part, *old_did, *new_did};
}

std::optional<web::PaletteOverlay> parse_overlay(std::string_view text) noexcept {
  const auto f = split_fields<3>(text);
  if (!f) return std::nullopt;
  const auto palette = parse_did((*f)[0]);
  const auto offset = parse_byte((*f)[1]);
  const auto length = parse_byte((*f)[2]);
  if (!palette || !offset || !length) return std::nullopt;
  return web::PaletteOverlay{*palette, *offset, *length};
}

std::optional<Shard> parse_shard(std::string_view text) noexcept {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // A missing or unparsable side becomes 0, which the next check refuses; "2/4" gives Shard{1, 4},
  // the index counted from zero.
  const auto k = parse_number(text.substr(0, slash), 0xFFFF).value_or(0);
  const auto n = parse_number(text.substr(slash + 1), 0xFFFF).value_or(0);
  if (k == 0 || k > n) return std::nullopt;
  return Shard{k - 1, n};
}

bool in_shard(std::uint32_t did, const Shard& shard) noexcept {
  // Mixes the DID's bits with shifts and multiplications so that neighbouring DIDs spread over the
  // shards instead of falling in runs into one; count is at least 1 for any shard parse_shard
  // returns.
  std::uint32_t x = did;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x % shard.count == shard.index;
}

unsigned usable_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this process may be scheduled on, which can be
  // fewer than the machine has.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<QueryPair> split_query(std::string_view query) {
  std::vector<QueryPair> out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The returned views point into query's text, which must outlive them; nothing is
    // percent-decoded.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces, as between the ampersands of "a=1&&b", are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // The key ends at the first '=', so "a=b=c" has the value "b=c"; a pair without '=' has an
    // empty value.
    out.push_back(QueryPair{pair, pair.substr(0, eq),
                            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1)});
  }
  return out;
}

}  // namespace vantrel::app
