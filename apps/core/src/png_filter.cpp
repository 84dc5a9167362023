/*
 * Computes every predicting PNG filter of one row in a single pass, together with a per-filter
 * cost that the encoder compares. filter_byte does the per-byte work; filter_row_start feeds it
 * the first pixel with the left and upper-left neighbours as 0, and filter_row_rest feeds it the
 * remaining bytes. filter_row_portable chains those two, and filter_row picks the AVX2 path or the
 * portable one at run time.
 */
#include "png_filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "vantrel/dat/simd_level.hpp"

namespace vantrel::app::png_detail {

namespace {

// |r| of a residual read as a signed byte: 0..128.
[[gnu::always_inline]] inline unsigned magnitude(std::uint8_t r) { return r < 128 ? r : 256u - r; }

// Paeth predictor on unsigned bytes; for example a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so
// c is chosen.
[[gnu::always_inline]] inline std::uint8_t paeth(unsigned a, unsigned b, unsigned c) {
  // a + b - c can be negative or above 255, so the distances are taken in int.
  const int p = static_cast<int>(a + b) - static_cast<int>(c);
  const int pa = std::abs(p - static_cast<int>(a));
  const int pb = std::abs(p - static_cast<int>(b));
  const int pc = std::abs(p - static_cast<int>(c));
  // Ties go to a first, then b, as PNG requires; the AVX2 paeth must keep this order for both
  // paths to agree.
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// One byte x of every filter, from its neighbours a (left), b (above), c (above left).
[[gnu::always_inline]] inline void filter_byte(std::size_t i, unsigned x, unsigned a, unsigned b, unsigned c,
                                               const FilteredRows& out, std::array<std::uint64_t, filter_count>& cost) {
  // The casts wrap each residual modulo 256; (a + b) >> 1 is taken in unsigned, so a=200, b=100
  // gives 150 with no overflow.
  const std::uint8_t r[filter_count - 1] = {
      static_cast<std::uint8_t>(x - a), static_cast<std::uint8_t>(x - b),
      static_cast<std::uint8_t>(x - ((a + b) >> 1)), static_cast<std::uint8_t>(x - paeth(a, b, c))};
  // None stores nothing because the row itself is its output, but its cost still counts x as a
  // residual.
  cost[0] += magnitude(static_cast<std::uint8_t>(x));
  for (int f = 0; f < filter_count - 1; ++f) {
    out.rows[f][i] = r[f];
    cost[f + 1] += magnitude(r[f]);
  }
}

}  // namespace

void filter_row_start(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, const FilteredRows& out,
                      std::array<std::uint64_t, filter_count>& cost) {
  // For the first pixel, Sub and Average reduce to x and x - b/2, and Paeth always predicts b (if
  // b is 0 then a is too).
  for (std::size_t i = 0; i < from; ++i) filter_byte(i, row[i], 0, prev[i], 0, out, cost);
}

void filter_row_rest(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t n,
                     unsigned bpp, const FilteredRows& out, std::array<std::uint64_t, filter_count>& cost) {
  for (std::size_t i = from; i < n; ++i) filter_byte(i, row[i], row[i - bpp], prev[i], prev[i - bpp], out, cost);
}

std::array<std::uint64_t, filter_count> filter_row_portable(const std::uint8_t* row, const std::uint8_t* prev,
                                                            std::size_t n, unsigned bpp, const FilteredRows& out) {
  std::array<std::uint64_t, filter_count> cost{};
  // Rows shorter than one pixel (n < bpp) are handled entirely by the start loop, and the rest
  // loop then runs empty.
  const std::size_t first = std::min<std::size_t>(bpp, n);
  filter_row_start(row, prev, first, out, cost);
  filter_row_rest(row, prev, first, n, bpp, out, cost);
  return cost;
}

std::array<std::uint64_t, filter_count> filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                                                   unsigned bpp, const FilteredRows& out) {
  // The AVX2 path is taken only when the level check allows it; otherwise the plain loop runs.
  if (dat::active_simd_level() >= dat::SimdLevel::Avx2) return filter_row_avx2(row, prev, n, bpp, out);
  return filter_row_portable(row, prev, n, bpp, out);
}

}  // namespace vantrel::app::png_detail
