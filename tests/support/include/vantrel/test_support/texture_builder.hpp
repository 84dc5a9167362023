#pragma once
// The texture-chain records (Palette, SurfaceTexture, Surface, Texture) as bytes, and DXT
// blocks, so that tests, fuzz seeds and benchmarks build their inputs in code.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::test {

using dat::Bytes;

// Record bytes as the library's writers pack them. A record the writer refuses (a texture whose
// length disagrees with its data, a surface whose flags disagree with its branch, ...) throws
// std::invalid_argument with the refusal's text: tests that need such bytes write them by hand.
[[nodiscard]] Bytes encode(const dat::Palette& p);
[[nodiscard]] Bytes encode(const dat::SurfaceTexture& st);
[[nodiscard]] Bytes encode(const dat::Surface& s);
[[nodiscard]] Bytes encode(const dat::Texture& t);

// An in-memory texture with `length` matching the data.
[[nodiscard]] dat::Texture make_texture(dat::PixelFormatKind format, std::int32_t width,
                                        std::int32_t height, Bytes data,
                                        std::optional<std::uint32_t> palette_id = std::nullopt);

// A 5:6:5 colour word from 5-, 6- and 5-bit channels.
[[nodiscard]] constexpr std::uint16_t rgb565(std::uint32_t r5, std::uint32_t g6, std::uint32_t b5) {
  return static_cast<std::uint16_t>(r5 << 11 | g6 << 5 | b5);
}

// 8-byte colour block: c0, c1 little-endian, then 2-bit indices (pixel l at bits 2l..2l+1).
[[nodiscard]] std::array<std::uint8_t, 8> colour_block(std::uint16_t c0, std::uint16_t c1,
                                                       std::uint32_t indices);
// 8-byte DXT3 alpha half from sixteen 4-bit values, pixel 0 first.
[[nodiscard]] std::array<std::uint8_t, 8> dxt3_alpha(std::span<const std::uint8_t, 16> alpha4);
// 8-byte DXT5 alpha half: a0, a1, then a 48-bit index field (pixel l at bits 3l..3l+2).
[[nodiscard]] std::array<std::uint8_t, 8> dxt5_alpha(std::uint8_t a0, std::uint8_t a1,
                                                     std::uint64_t indices48);
// Sixteen equal 2-bit (or 3-bit) indices packed into a field.
[[nodiscard]] constexpr std::uint32_t same_colour_index(std::uint32_t i) {
  std::uint32_t v = 0;
  for (unsigned l = 0; l < 16; ++l) v |= (i & 3) << (2 * l);
  return v;
}
[[nodiscard]] constexpr std::uint64_t same_alpha_index(std::uint64_t i) {
  std::uint64_t v = 0;
  for (unsigned l = 0; l < 16; ++l) v |= (i & 7) << (3 * l);
  return v;
}

}  // namespace vantrel::test
