#include "vantrel/dat/file_type/dxt.hpp"

#include <bit>
#include <cstring>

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
std::array<Pixel, 4> colour_palette(const std::uint8_t* block, bool allow_three_colour) noexcept {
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

// Writes pixel l of a block at row l / 4, column l % 4 of dst (row pitch in bytes).
void put(std::uint8_t* dst, std::size_t pitch, unsigned l, Pixel p) noexcept {
  std::memcpy(dst + (l / 4) * pitch + (l % 4) * 4, &p, 4);
}

void decode_dxt1_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  const auto pal = colour_palette(block, true);
  const std::uint32_t idx = load_u32(block + 4);
  for (unsigned l = 0; l < 16; ++l) put(dst, pitch, l, pal[(idx >> (2 * l)) & 3]);
}

void decode_dxt3_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  auto pal = colour_palette(block + 8, false);
  for (Pixel& p : pal) p &= ~alpha_mask;
  const std::uint32_t idx = load_u32(block + 12);
  // 64-bit little-endian alpha field, 4 bits per pixel (byte l / 2, low nibble for even l); the
  // nibble times 17.
  const std::uint64_t alpha = load_u64(block);
  for (unsigned l = 0; l < 16; ++l) {
    const auto a = static_cast<Pixel>((alpha >> (4 * l)) & 0xF);
    put(dst, pitch, l, pal[(idx >> (2 * l)) & 3] | (a * 17) << alpha_shift);
  }
}

void decode_dxt5_block(const std::uint8_t* block, std::uint8_t* dst, std::size_t pitch) noexcept {
  const std::uint32_t a0 = block[0];
  const std::uint32_t a1 = block[1];
  std::array<Pixel, 8> alpha{a0, a1, 0, 0, 0, 0, 0, 0};
  if (a0 > a1) {
    for (std::uint32_t i = 2; i < 8; ++i) alpha[i] = ((8 - i) * a0 + (i - 1) * a1) / 7;
  } else {
    for (std::uint32_t i = 2; i < 6; ++i) alpha[i] = ((6 - i) * a0 + (i - 1) * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  for (Pixel& a : alpha) a <<= alpha_shift;

  auto pal = colour_palette(block + 8, false);
  for (Pixel& p : pal) p &= ~alpha_mask;
  // 48-bit little-endian alpha index field (bytes 2-7), 3 bits per pixel.
  const std::uint64_t aidx = load_u64(block) >> 16;
  const std::uint32_t idx = load_u32(block + 12);
  for (unsigned l = 0; l < 16; ++l) {
    put(dst, pitch, l, pal[(idx >> (2 * l)) & 3] | alpha[(aidx >> (3 * l)) & 7]);
  }
}

using DecodeBlock = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// Whole blocks are written straight into the image; edge blocks are decoded into a 4x4 scratch
// block and only the cols x rows inside the image are copied.
template <std::size_t block_bytes, DecodeBlock decode_block>
DxtResult decompress(std::span<const std::uint8_t> data, std::uint32_t width,
                     std::uint32_t height) {
  const std::uint64_t size = std::uint64_t{width} * height * 4;
  if (size > max_rgba_output_bytes) return std::unexpected(DxtError::OutputTooLarge);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  if (size == 0) return out;

  const std::size_t w = width;
  const std::size_t h = height;
  const std::size_t pitch = w * 4;
  const std::uint8_t* src = data.data();
  std::size_t left = data.size();
  std::uint8_t scratch[64];
  for (std::size_t by = 0; by < h; by += 4) {
    const std::size_t rows = h - by < 4 ? h - by : 4;
    std::uint8_t* row = out.data() + by * pitch;
    for (std::size_t bx = 0; bx < w; bx += 4) {
      if (left < block_bytes) return out;  // the first incomplete block ends decoding
      const std::size_t cols = w - bx < 4 ? w - bx : 4;
      if (cols == 4 && rows == 4) {
        decode_block(src, row + bx * 4, pitch);
      } else {
        decode_block(src, scratch, 16);
        for (std::size_t y = 0; y < rows; ++y) {
          std::memcpy(row + y * pitch + bx * 4, scratch + 16 * y, cols * 4);
        }
      }
      src += block_bytes;
      left -= block_bytes;
    }
  }
  return out;
}

}  // namespace

DxtResult decompress_dxt1(std::span<const std::uint8_t> data, std::uint32_t width,
                          std::uint32_t height) {
  return decompress<8, decode_dxt1_block>(data, width, height);
}

DxtResult decompress_dxt3(std::span<const std::uint8_t> data, std::uint32_t width,
                          std::uint32_t height) {
  return decompress<16, decode_dxt3_block>(data, width, height);
}

DxtResult decompress_dxt5(std::span<const std::uint8_t> data, std::uint32_t width,
                          std::uint32_t height) {
  return decompress<16, decode_dxt5_block>(data, width, height);
}

}  // namespace vantrel::dat
