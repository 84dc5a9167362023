#pragma once
// A surface's block-compressed texture served as it is stored: its DXT1 or DXT5 blocks in a
// KTX 2.0 file (one level, Zstandard-supercompressed), which a GPU with S3TC samples without
// decoding. Everything else (palette, direct, DXT3 textures) is served as decoded pixels instead
// (texture_webp.hpp).
//
// File layout written (all little-endian):
//   offset  0  identifier  AB 4B 54 58 20 32 30 BB 0D 0A 1A 0A ("«KTX 20»\r\n\x1A\n")
//          12  vkFormat u32, typeSize u32 (1), pixelWidth, pixelHeight, pixelDepth (0),
//              layerCount (0), faceCount (1), levelCount (1), supercompressionScheme (2: zstd)
//          48  dfdByteOffset u32, dfdByteLength u32, kvdByteOffset u32, kvdByteLength u32,
//              sgdByteOffset u64 (0), sgdByteLength u64 (0)
//          80  level 0: byteOffset u64, byteLength u64, uncompressedByteLength u64
//         104  data format descriptor: total size u32, then one basic descriptor block (colour
//              model BC1A or BC3, BT.709 primaries, sRGB transfer, 4x4 texel blocks, bytesPlane
//              0 as supercompressed data requires, one sample per 64-bit half)
//              key/value data: "KTXwriter" = "vantrel", padded to 4 bytes
//              level 0: the Zstandard frame of the blocks

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

// Vulkan format numbers of the blocks as KTX 2.0 names them.
inline constexpr std::uint32_t vk_format_bc1_rgba_srgb = 134;  // DXT1: 8-byte blocks, 1-bit alpha
inline constexpr std::uint32_t vk_format_bc3_srgb = 138;       // DXT5: 16-byte blocks
inline constexpr std::uint32_t ktx2_supercompression_zstd = 2;

// A texture's blocks, row of blocks by row, ceil(width / 4) a row, every block of the image present.
struct BlockTexture {
  dat::PixelFormatKind format = dat::PixelFormatKind::Dxt1;  // Dxt1 or Dxt5
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> blocks;
};

// The blocks of a DXT1 or DXT5 texture that the library decodes (its data covers enough of the
// image, see dat::dxt_data_sufficient): the first blocks of its data, and where the data ends
// early, blocks that decode to transparent black as the library's missing blocks do. Nothing for
// any other format, an image without pixels or one the library refuses.
[[nodiscard]] std::optional<BlockTexture> block_texture_of(const dat::Texture& texture);

// The texture a textured surface draws (the last of its surface texture's list), fetched through
// its chain; nothing for a solid colour or when any record of the chain cannot be had or read.
[[nodiscard]] std::optional<dat::Texture> fetch_surface_texture(const dat::ResourceSource& source,
                                                               std::uint32_t surface_did);

// The KTX 2.0 file of the blocks (layout above), or the compressor's failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_ktx2(const BlockTexture& texture);

}  // namespace vantrel::app
