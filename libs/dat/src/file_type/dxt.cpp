#include "vantrel/dat/file_type/dxt.hpp"

#include <bit>
#include <cstring>

#include "dxt_kernels.hpp"
#include "vantrel/dat/memory_pages.hpp"
#include "vantrel/dat/simd_level.hpp"

namespace vantrel::dat {

namespace {

// A pixel as one word whose bytes in memory are R, G, B, A on any host.
using Pixel = std::uint32_t;
constexpr bool little = std::endian::native == std::endian::little;
constexpr unsigned alpha_shift = little ? 24 : 0;
constexpr Pixel alpha_mask = Pixel{0xFF} << alpha_shift;

constexpr Pixel pixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) noexcept {
  return little ? (r | g << 8 | b << 16 | a << 24) : (r << 24 | g << 16 | b << 8 | a);
}

constexpr auto make_table(std::uint8_t (*expand)(std::uint32_t), std::size_t n) {
  std::array<std::uint8_t, 64> t{};
  for (std::size_t v = 0; v < n; ++v) t[v] = expand(static_cast<std::uint32_t>(v));
  return t;
}
constexpr auto expand5 = make_table(expand_5bit, 32);
constexpr auto expand6 = make_table(expand_6bit, 64);

std::uint32_t load_u16(const std::uint8_t* p) noexcept { return p[0] | std::uint32_t{p[1]} << 8; }
std::uint32_t load_u32(const std::uint8_t* p) noexcept {
  return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The four colours of a colour block. Three-colour mode (transparent black at index 3) applies
// only to DXT1 blocks with c0 <= c1.
[[gnu::always_inline]] inline std::array<Pixel, 4> colour_palette(const std::uint8_t* block,
                                                            bool allow_three_colour) noexcept {
  const std::uint32_t c0 = load_u16(block);
  const std::uint32_t c1 = load_u16(block + 2);
  const std::uint32_t r0 = expand5[c0 >> 11], g0 = expand6[(c0 >> 5) & 63], b0 = expand5[c0 & 31];
  const std::uint32_t r1 = expand5[c1 >> 11], g1 = expand6[(c1 >> 5) & 63], b1 = expand5[c1 & 31];
  std::array<Pixel, 4> pal{pixel(r0, g0, b0, 255), pixel(r1, g1, b1, 255), 0, 0};
  if (allow_three_colour && c0 <= c1) {
    pal[2] = pixel((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2, 255);
    pal[3] = pixel(0, 0, 0, 0);
  } else {
    pal[2] = pixel((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
    pal[3] = pixel((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
  }
  return pal;
}

std::uint64_t load_u64(const std::uint8_t* p) noexcept {
  return load_u32(p) | std::uint64_t{load_u32(p + 4)} << 32;
}

// Writes one block row of four pixels (16 bytes) at dst.
void put_row(std::uint8_t* dst, Pixel p0, Pixel p1, Pixel p2, Pixel p3) noexcept {
  const Pixel row[4] = {p0, p1, p2, p3};
  std::memcpy(dst, row, sizeof row);
}

void decode_dxt1_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  const auto pal = colour_palette(block, true);
  const std::uint32_t idx = load_u32(block + 4);
  for (unsigned y = 0; y < 4; ++y) {
    const std::uint32_t ci = idx >> (8 * y);  // one row: one byte of colour indices
    put_row(dst + y * pitch, pal[ci & 3], pal[(ci >> 2) & 3], pal[(ci >> 4) & 3], pal[(ci >> 6) & 3]);
  }
}

void decode_dxt3_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  auto pal = colour_palette(block + 8, false);
  for (Pixel& p : pal) p &= ~alpha_mask;
  const std::uint32_t idx = load_u32(block + 12);
  // 64-bit little-endian alpha field, 4 bits per pixel (byte l / 2, low nibble for even l); the
  // nibble times 17, which is the nibble repeated: (n << 4) | n. One row is one byte of colour
  // indices and 16 bits of alpha.
  const std::uint64_t alpha = load_u64(block);
  for (unsigned y = 0; y < 4; ++y) {
    const std::uint32_t ci = idx >> (8 * y);
    const auto a = static_cast<std::uint32_t>(alpha >> (16 * y));
    const auto px = [&](unsigned x) {
      const std::uint32_t n = (a >> (4 * x)) & 0xF;
      return pal[(ci >> (2 * x)) & 3] | (n << 4 | n) << alpha_shift;
    };
    put_row(dst + y * pitch, px(0), px(1), px(2), px(3));
  }
}

void decode_dxt5_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  const std::uint32_t a0 = block[0];
  const std::uint32_t a1 = block[1];
  // Each entry is written once, already in its pixel position: a second pass over the table
  // would reload it with wider loads than the stores that wrote it, which stalls.
  std::array<Pixel, 8> alpha;
  alpha[0] = a0 << alpha_shift;
  alpha[1] = a1 << alpha_shift;
  if (a0 > a1) {
    for (std::uint32_t i = 2; i < 8; ++i) alpha[i] = ((8 - i) * a0 + (i - 1) * a1) / 7 << alpha_shift;
  } else {
    for (std::uint32_t i = 2; i < 6; ++i) alpha[i] = ((6 - i) * a0 + (i - 1) * a1) / 5 << alpha_shift;
    alpha[6] = 0;
    alpha[7] = Pixel{255} << alpha_shift;
  }

  auto pal = colour_palette(block + 8, false);
  for (Pixel& p : pal) p &= ~alpha_mask;
  // 48-bit little-endian alpha index field (bytes 2-7), 3 bits per pixel. One row is one byte
  // of colour indices and 12 bits of alpha indices.
  const std::uint64_t aidx = load_u64(block) >> 16;
  const std::uint32_t idx = load_u32(block + 12);
  for (unsigned y = 0; y < 4; ++y) {
    const std::uint32_t ci = idx >> (8 * y);
    const auto ai = static_cast<std::uint32_t>(aidx >> (12 * y));
    const auto px = [&](unsigned x) { return pal[(ci >> (2 * x)) & 3] | alpha[(ai >> (3 * x)) & 7]; };
    put_row(dst + y * pitch, px(0), px(1), px(2), px(3));
  }
}

using DecodeBlock = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

struct Format {
  std::size_t block_bytes;
  DecodeBlock decode_block;
  dxt_kernels::BlockRun avx2;
  dxt_kernels::BlockRun avx512;
};

constexpr Format dxt1{8, decode_dxt1_block, dxt_kernels::dxt1_avx2, dxt_kernels::dxt1_avx512};
constexpr Format dxt3{16, decode_dxt3_block, dxt_kernels::dxt3_avx2, dxt_kernels::dxt3_avx512};
constexpr Format dxt5{16, decode_dxt5_block, dxt_kernels::dxt5_avx2, dxt_kernels::dxt5_avx512};

// The run kernel of the active level, or null for one block at a time.
dxt_kernels::BlockRun run_kernel(const Format& f) {
  switch (active_simd_level()) {
    case SimdLevel::Avx512:
      return f.avx512;
    case SimdLevel::Avx2:
      return f.avx2;
    case SimdLevel::Portable:
      break;
  }
  return nullptr;
}

// Images larger than this are written by the wide kernels with stores that bypass the cache: the
// processor need not read in the lines it overwrites, and the image would not stay cached anyway.
constexpr std::uint64_t stream_output_bytes = std::uint64_t{8} << 20;
constexpr std::uintptr_t stream_alignment = 64;

// Decodes block row after block row into out (rows pitch bytes apart). Blocks wholly inside the
// image go straight into it, runs of them through the wide kernel; edge blocks are decoded into
// a 4x4 scratch block and only the cols x rows inside the image are copied. The first block the
// data does not hold completely ends decoding; it and every later pixel are set to zero.
std::uint64_t decode(const Format& f, std::span<const std::uint8_t> data, std::size_t w, std::size_t h,
                     std::uint8_t* out, std::size_t pitch) {
  const dxt_kernels::BlockRun run = run_kernel(f);
  // Streaming stores need aligned rows: a pitch of whole cache lines, and a run that starts on
  // one (a few blocks one at a time get it there when the image starts on a 16-byte boundary).
  const bool stream = run != nullptr && std::uint64_t{h} * pitch > stream_output_bytes && pitch % stream_alignment == 0 &&
                      reinterpret_cast<std::uintptr_t>(out) % 16 == 0;
  const std::size_t row_blocks = (w + 3) / 4;
  const std::size_t whole_columns = w / 4;
  const std::uint8_t* src = data.data();
  std::size_t blocks_left = data.size() / f.block_bytes;
  std::uint64_t decoded = 0;
  std::uint8_t scratch[64];
  for (std::size_t by = 0; by < h; by += 4) {
    const std::size_t rows = h - by < 4 ? h - by : 4;
    std::uint8_t* row = out + by * pitch;
    const std::size_t held = blocks_left < row_blocks ? blocks_left : row_blocks;
    std::size_t bx = 0;
    if (rows == 4) {
      const std::size_t whole = held < whole_columns ? held : whole_columns;
      if (stream) {
        for (; bx < whole && reinterpret_cast<std::uintptr_t>(row + bx * 16) % stream_alignment != 0; ++bx) {
          f.decode_block(src + bx * f.block_bytes, row + bx * 16, pitch);
        }
      }
      if (run != nullptr) bx += run(src + bx * f.block_bytes, whole - bx, row + bx * 16, pitch, stream);
      for (; bx < whole; ++bx) f.decode_block(src + bx * f.block_bytes, row + bx * 16, pitch);
    }
    for (; bx < held; ++bx) {
      const std::size_t cols = w - bx * 4 < 4 ? w - bx * 4 : 4;
      f.decode_block(src + bx * f.block_bytes, scratch, 16);
      for (std::size_t y = 0; y < rows; ++y) std::memcpy(row + y * pitch + bx * 16, scratch + 16 * y, cols * 4);
    }
    src += held * f.block_bytes;
    blocks_left -= held;
    decoded += held;
    if (held < row_blocks) {
      for (std::size_t y = 0; y < rows; ++y) std::memset(row + y * pitch + held * 16, 0, (w - held * 4) * 4);
      for (std::size_t y = by + rows; y < h; ++y) std::memset(out + y * pitch, 0, w * 4);
      break;
    }
  }
  if (stream) dxt_kernels::stream_fence();
  return decoded;
}

DxtResult decompress(const Format& f, std::span<const std::uint8_t> data, std::uint32_t width,
                     std::uint32_t height) {
  const std::uint64_t size = std::uint64_t{width} * height * 4;
  if (size > max_rgba_output_bytes) return std::unexpected(DxtError::OutputTooLarge);
  if (!dxt_data_sufficient(data.size(), f.block_bytes, width, height)) return std::unexpected(DxtError::TooFewBlocks);
  std::vector<std::uint8_t> out;
  resize_populated(out, static_cast<std::size_t>(size));
  if (size != 0) (void)decode(f, data, width, height, out.data(), std::size_t{width} * 4);
  return out;
}

DxtIntoResult decompress_into(const Format& f, std::span<const std::uint8_t> data, std::uint32_t width,
                              std::uint32_t height, std::span<std::uint8_t> out, std::size_t pitch) {
  if (width == 0 || height == 0) return 0;
  const std::size_t row_bytes = std::size_t{width} * 4;
  std::size_t last_row = 0;
  if (pitch < row_bytes || __builtin_mul_overflow(std::size_t{height} - 1, pitch, &last_row) ||
      out.size() < row_bytes || out.size() - row_bytes < last_row) {
    return std::unexpected(DxtError::OutputTooSmall);
  }
  if (!dxt_data_sufficient(data.size(), f.block_bytes, width, height)) return std::unexpected(DxtError::TooFewBlocks);
  return decode(f, data, width, height, out.data(), pitch);
}

}  // namespace

DxtResult decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  return decompress(dxt1, data, width, height);
}

DxtResult decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  return decompress(dxt3, data, width, height);
}

DxtResult decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height) {
  return decompress(dxt5, data, width, height);
}

DxtIntoResult decompress_dxt1_into(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                   std::span<std::uint8_t> out, std::size_t pitch) {
  return decompress_into(dxt1, data, width, height, out, pitch);
}

DxtIntoResult decompress_dxt3_into(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                   std::span<std::uint8_t> out, std::size_t pitch) {
  return decompress_into(dxt3, data, width, height, out, pitch);
}

DxtIntoResult decompress_dxt5_into(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height,
                                   std::span<std::uint8_t> out, std::size_t pitch) {
  return decompress_into(dxt5, data, width, height, out, pitch);
}

}  // namespace vantrel::dat
