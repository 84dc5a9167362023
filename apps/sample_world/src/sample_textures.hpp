#pragma once
// The sample world's textures and palettes: procedural images (stone, bricks, planks, bark,
// roof tiles, leaves, water, metal, sand, snow, dirt, cloth), each stored in one of the pixel
// formats the library converts, so that every format appears at least once.

#include <cstdint>
#include <vector>

#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/texture.hpp"

namespace vantrel::app::detail {

// Texture DIDs; the surface texture of texture 0x0600A0nn is 0x0500A0nn.
inline constexpr std::uint32_t texture_stone = 0x0600A001;   // DXT1, opaque, 256 x 256
inline constexpr std::uint32_t texture_leaves = 0x0600A002;  // DXT1 with transparent pixels
inline constexpr std::uint32_t texture_roof = 0x0600A003;    // DXT3
inline constexpr std::uint32_t texture_water = 0x0600A004;   // DXT5, partly transparent
inline constexpr std::uint32_t texture_cloth = 0x0600A005;   // P8
inline constexpr std::uint32_t texture_dirt = 0x0600A006;    // INDEX16
inline constexpr std::uint32_t texture_planks = 0x0600A007;  // A8R8G8B8
inline constexpr std::uint32_t texture_brick = 0x0600A008;   // R8G8B8
inline constexpr std::uint32_t texture_metal = 0x0600A009;   // A8
inline constexpr std::uint32_t texture_sand = 0x0600A00A;    // 243 (R G B)
inline constexpr std::uint32_t texture_snow = 0x0600A00B;    // 244 (grey)
inline constexpr std::uint32_t texture_bark = 0x0600A00C;    // R8G8B8, 64 x 128

[[nodiscard]] constexpr std::uint32_t surface_texture_of(std::uint32_t texture_did) {
  return (texture_did & 0x00FFFFFF) | 0x05000000;
}

struct SampleTextures {
  std::vector<dat::Texture> textures;  // ascending DID
  std::vector<dat::Palette> palettes;  // ascending DID
};

[[nodiscard]] SampleTextures make_sample_textures();

}  // namespace vantrel::app::detail
