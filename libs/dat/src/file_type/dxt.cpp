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

using BlockPixels = std::array<Pixel, 16>;

void decode_dxt1_block(const std::uint8_t* block, BlockPixels& px) noexcept {
  const auto pal = colour_palette(block, true);
  const std::uint32_t idx = load_u32(block + 4);
  for (unsigned l = 0; l < 16; ++l) px[l] = pal[(idx >> (2 * l)) & 3];
}

void decode_dxt3_block(const std::uint8_t* block, BlockPixels& px) noexcept {
  auto pal = colour_palette(block + 8, false);
  for (Pixel& p : pal) p &= ~alpha_mask;
  const std::uint32_t idx = load_u32(block + 12);
  // Pixel l: byte l / 2 of the alpha half, low nibble for even l; the nibble times 17.
  for (unsigned l = 0; l < 16; ++l) {
    const std::uint32_t a = (block[l / 2] >> (4 * (l & 1))) & 0xF;
    px[l] = pal[(idx >> (2 * l)) & 3] | (a * 17) << alpha_shift;
  }
}

void decode_dxt5_block(const std::uint8_t* block, BlockPixels& px) noexcept {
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
  // 48-bit little-endian alpha index field, 3 bits per pixel.
  std::uint64_t aidx = 0;
  for (unsigned i = 0; i < 6; ++i) aidx |= std::uint64_t{block[2 + i]} << (8 * i);
  const std::uint32_t idx = load_u32(block + 12);
  for (unsigned l = 0; l < 16; ++l) {
    px[l] = pal[(idx >> (2 * l)) & 3] | alpha[(aidx >> (3 * l)) & 7];
  }
}

// Copies the block's pixels into the image at dst (row pitch in bytes), clipped to cols x rows.
void store_block(const BlockPixels& px, std::uint8_t* dst, std::size_t pitch, std::size_t cols,
                 std::size_t rows) noexcept {
  if (cols == 4 && rows == 4) {
    for (std::size_t y = 0; y < 4; ++y) std::memcpy(dst + y * pitch, &px[4 * y], 16);
    return;
  }
  for (std::size_t y = 0; y < rows; ++y) std::memcpy(dst + y * pitch, &px[4 * y], cols * 4);
}

template <std::size_t block_bytes, void (*decode_block)(const std::uint8_t*, BlockPixels&)>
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
  BlockPixels px;
  for (std::size_t by = 0; by < h; by += 4) {
    const std::size_t rows = h - by < 4 ? h - by : 4;
    std::uint8_t* row = out.data() + by * pitch;
    for (std::size_t bx = 0; bx < w; bx += 4) {
      if (left < block_bytes) return out;  // the first incomplete block ends decoding
      decode_block(src, px);
      src += block_bytes;
      left -= block_bytes;
      store_block(px, row + bx * 4, pitch, w - bx < 4 ? w - bx : 4, rows);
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
