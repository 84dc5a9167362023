#pragma once
// PNG row filters for the fast encoder: every filter of a row at once, with a cost estimate per
// filter so that the encoder keeps the cheapest. Internal to the PNG writer.
//
// A filter replaces each byte x of a row by x minus a prediction from its neighbours: a the byte
// one pixel to the left, b the byte above, c the byte above and to the left (0 outside the
// image). None predicts 0, Sub a, Up b, Average floor((a + b) / 2), Paeth whichever of a, b, c is
// nearest to a + b - c (ties in that order). The residuals are taken modulo 256.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::app::png_detail {

inline constexpr int filter_count = 5;  // None, Sub, Up, Average, Paeth (the PNG filter-type byte)

// Where a row filtered by Sub, Up, Average and Paeth goes (None is the row itself), each as long
// as the row.
struct FilteredRows {
  std::array<std::uint8_t*, filter_count - 1> rows{};
};

// Filters the n bytes of `row` with Sub, Up, Average and Paeth into out (bpp bytes per pixel;
// prev is the row above, all zeros for the first row) and returns, per filter type, the sum of
// the residuals' magnitudes as signed bytes (|r| for r in -128..127), the estimate of how well a
// row compresses. Every processor gives the same bytes and sums: the AVX2 path is chosen at run
// time (vantrel::dat::active_simd_level) and the portable one everywhere else.
std::array<std::uint64_t, filter_count> filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                                                   unsigned bpp, const FilteredRows& out);

// The same, in plain C++ and in AVX2 (the latter only where the processor has it).
std::array<std::uint64_t, filter_count> filter_row_portable(const std::uint8_t* row, const std::uint8_t* prev,
                                                            std::size_t n, unsigned bpp, const FilteredRows& out);
std::array<std::uint64_t, filter_count> filter_row_avx2(const std::uint8_t* row, const std::uint8_t* prev,
                                                        std::size_t n, unsigned bpp, const FilteredRows& out);

// The filters of the first `from` bytes of a row (the first pixel: no left neighbour), added to
// cost; shared by both paths.
void filter_row_start(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, const FilteredRows& out,
                      std::array<std::uint64_t, filter_count>& cost);
// The filters of bytes [from, n) in plain C++, added to cost.
void filter_row_rest(const std::uint8_t* row, const std::uint8_t* prev, std::size_t from, std::size_t n,
                     unsigned bpp, const FilteredRows& out, std::array<std::uint64_t, filter_count>& cost);

}  // namespace vantrel::app::png_detail
