// The fast PNG writer: rows filtered by the cheapest of the five filters (estimated per row),
// deflated as literals and runs with a Huffman code per block of rows, counted on a sample of
// the block's rows. Blocks that would not shrink are stored. The zlib stream goes in one IDAT
// chunk (several beyond 2^31 - 1 bytes); checksums come from libdeflate.
#include "png_fast.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "png_deflate.hpp"
#include "png_filter.hpp"

namespace vantrel::app::png_detail {

namespace {

// About this many filtered bytes per deflate block: large enough that a dynamic code's header
// (60-150 bytes) costs little, small enough that the code follows changes across the image.
constexpr std::size_t block_bytes = std::size_t{1} << 18;
// In blocks of more rows than this, one row in sample_step is filtered ahead and counted.
constexpr std::size_t sample_all_rows = 16;
constexpr std::size_t sample_step = 8;
constexpr std::uint32_t max_chunk = 0x7FFFFFFF;

void put_be32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Appends a chunk: length, type, data, CRC-32 of type and data.
void append_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 12 + n);
  put_be32(out.data() + at, static_cast<std::uint32_t>(n));
  std::memcpy(out.data() + at + 4, type, 4);
  if (n != 0) std::memcpy(out.data() + at + 8, data, n);
  put_be32(out.data() + at + 8 + n, libdeflate_crc32(0, out.data() + at + 4, 4 + n));
}

// The image's rows, filtered one at a time into scratch rows by the filter of least estimated
// cost.
class RowFilter {
 public:
  RowFilter(std::span<const std::uint8_t> pixels, std::size_t stride, unsigned bpp)
      : pixels_(pixels), stride_(stride), bpp_(bpp), scratch_((filter_count - 1) * stride), zeros_(stride, 0) {
    for (int f = 0; f < filter_count - 1; ++f) rows_.rows[f] = scratch_.data() + f * stride;
  }

  struct Row {
    std::uint8_t filter;
    const std::uint8_t* bytes;
  };

  // Row y filtered; valid until the next call.
  Row operator()(std::size_t y) {
    const std::uint8_t* row = pixels_.data() + y * stride_;
    const std::uint8_t* prev = y == 0 ? zeros_.data() : row - stride_;
    const auto cost = filter_row(row, prev, stride_, bpp_, rows_);
    int best = 0;
    for (int f = 1; f < filter_count; ++f) {
      if (cost[f] < cost[best]) best = f;
    }
    return {static_cast<std::uint8_t>(best), best == 0 ? row : rows_.rows[best - 1]};
  }

  [[nodiscard]] const std::uint8_t* raw(std::size_t y) const { return pixels_.data() + y * stride_; }

 private:
  std::span<const std::uint8_t> pixels_;
  std::size_t stride_;
  unsigned bpp_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> zeros_;
  FilteredRows rows_;
};

// Rows [y0, y1) unfiltered in stored blocks.
std::uint32_t store_rows(BitWriter& w, const RowFilter& rows, std::size_t y0, std::size_t y1, std::size_t stride,
                         bool final, std::uint32_t adler) {
  StoredBlocks blocks(w, std::uint64_t{y1 - y0} * (stride + 1), final);
  const std::uint8_t none = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    blocks.add(&none, 1);
    blocks.add(rows.raw(y), stride);
    adler = libdeflate_adler32(adler, &none, 1);
    adler = libdeflate_adler32(adler, rows.raw(y), stride);
  }
  return adler;
}

// The zlib stream of the image's rows from byte `at` of out on; returns its Adler-32.
std::uint32_t deflate_rows(std::vector<std::uint8_t>& out, std::size_t at, std::span<const std::uint8_t> pixels,
                           std::size_t stride, std::size_t height, unsigned bpp) {
  BitWriter w(out, at);
  RowFilter rows(pixels, stride, bpp);
  std::uint32_t adler = 1;
  const std::size_t rows_per_block = std::max<std::size_t>(1, block_bytes / (stride + 1));
  for (std::size_t y0 = 0; y0 < height; y0 += rows_per_block) {
    const std::size_t y1 = std::min(height, y0 + rows_per_block);
    const bool final = y1 == height;
    const std::size_t step = y1 - y0 <= sample_all_rows ? 1 : sample_step;
    SymbolCounts counts;
    for (std::size_t y = y0; y < y1; y += step) {
      const auto row = rows(y);
      count_row(counts, row.filter, row.bytes, stride);
    }
    for (auto& c : counts.litlen) c *= step;
    const BlockPlan plan = plan_block(counts);
    const std::uint64_t raw_bytes = std::uint64_t{y1 - y0} * (stride + 1);
    if (y0 == 0) {  // room for the whole stream at the first block's rate, so that it is rarely moved
      const std::uint64_t blocks = (height + rows_per_block - 1) / rows_per_block;
      const std::uint64_t bytes = std::min(plan.estimated_bits / 8 + 64, raw_bytes + 64) * blocks;
      w.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes + bytes / 8, pixels.size() + 4096)));
    }
    // Stored blocks: 5 header bytes (and up to 7 bits of padding) per 65,535 bytes.
    const std::uint64_t stored_bits = 8 * (raw_bytes + 6 * (raw_bytes / 0xFFFF + 1));
    if (plan.estimated_bits >= stored_bits) {
      adler = store_rows(w, rows, y0, y1, stride, final, adler);
      continue;
    }
    const BitWriter::Mark start = w.mark();
    const std::uint32_t adler_at_start = adler;
    const BlockCode code = start_block(w, plan, final);
    for (std::size_t y = y0; y < y1; ++y) {
      const auto row = rows(y);
      adler = libdeflate_adler32(adler, &row.filter, 1);
      adler = libdeflate_adler32(adler, row.bytes, stride);
      encode_row(w, code, row.filter, row.bytes, stride);
    }
    end_block(w, code);
    if (8 * std::uint64_t{w.size() - start.at} > stored_bits) {  // the sample misled: store instead
      w.rewind(start);
      adler = store_rows(w, rows, y0, y1, stride, final, adler_at_start);
    }
  }
  w.finish();
  return adler;
}

}  // namespace

std::vector<std::uint8_t> encode_png_fast(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                          std::uint32_t height, int channels) {
  static constexpr std::uint8_t colour_types[] = {0, 4, 2, 6};  // grey, grey + alpha, RGB, RGBA
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);

  std::vector<std::uint8_t> out(signature, signature + 8);
  std::array<std::uint8_t, 13> ihdr{};
  put_be32(ihdr.data(), width);
  put_be32(ihdr.data() + 4, height);
  ihdr[8] = 8;  // bits per sample; compression, filter and interlace methods 0
  ihdr[9] = colour_types[channels - 1];
  append_chunk(out, "IHDR", ihdr.data(), ihdr.size());

  // IDAT's length and type, then the zlib header: deflate with a 32 KiB window (0x78), the
  // fastest level and no dictionary (0x01; 0x7801 is a multiple of 31).
  const std::size_t idat = out.size();
  out.resize(idat + 10);
  std::memcpy(out.data() + idat + 4, "IDAT", 4);
  out[idat + 8] = 0x78;
  out[idat + 9] = 0x01;
  const std::uint32_t adler = deflate_rows(out, idat + 10, pixels, stride, height, static_cast<unsigned>(channels));
  const std::size_t end = out.size();
  out.resize(end + 4);
  put_be32(out.data() + end, adler);

  const std::size_t data = out.size() - idat - 8;
  if (data <= max_chunk) {
    put_be32(out.data() + idat, static_cast<std::uint32_t>(data));
    out.resize(out.size() + 4);
    put_be32(out.data() + out.size() - 4, libdeflate_crc32(0, out.data() + idat + 4, 4 + data));
  } else {  // cut the stream into chunks of at most 2^31 - 1 bytes
    std::vector<std::uint8_t> whole(out.begin() + static_cast<std::ptrdiff_t>(idat + 8), out.end());
    out.resize(idat);
    for (std::size_t from = 0; from < whole.size(); from += max_chunk) {
      append_chunk(out, "IDAT", whole.data() + from, std::min<std::size_t>(max_chunk, whole.size() - from));
    }
  }
  append_chunk(out, "IEND", nullptr, 0);
  if (out.capacity() - out.size() > out.size() / 8) out.shrink_to_fit();
  return out;
}

}  // namespace vantrel::app::png_detail
