/*
 * Packs the DXT1 or DXT5 blocks of a texture into a KTX2 file with one Zstandard-compressed level.
 * block_texture_of validates a texture and copies its blocks, padding short data with transparent
 * blocks. fetch_surface_texture follows a surface record to its texture list. encode_ktx2 writes
 * the header, reserves the index, appends the data format descriptor, key/value data and
 * compressed level, and then patches their offsets and lengths into the index.
 */
#include "vantrel/app/texture_ktx2.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>
#include <zstd.h>

#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"

namespace vantrel::app {

namespace {

constexpr std::array<std::uint8_t, 12> ktx2_identifier{0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32,
                                                       0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
// Level 19 takes about as long as decoding the image once and keeps 5-10 % more than level 9.
constexpr int zstd_level = 19;

// A DXT1 block that decodes to transparent black: both endpoints 0 (three-colour mode), every
// index 3. A DXT5 block of zeros does: alpha endpoints 0 and 0, every index 0, colour black.
constexpr std::array<std::uint8_t, 8> transparent_dxt1{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};

// Appends little-endian, as every KTX2 field is.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that must already exist, so the index has to be reserved before it is patched.
void put_u32_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One sample of the basic descriptor block: 64 bits of a block from bit_offset, of channel.
void put_sample(std::vector<std::uint8_t>& out, std::uint16_t bit_offset, std::uint8_t channel) {
  // The 16-bit bit offset goes in low byte first.
  out.push_back(static_cast<std::uint8_t>(bit_offset));
  out.push_back(static_cast<std::uint8_t>(bit_offset >> 8));
  out.push_back(63);       // bitLength - 1
  out.push_back(channel);  // channelType: no qualifiers
  put_u32(out, 0);         // samplePosition 0, 0, 0, 0
  put_u32(out, 0);         // sampleLower
  put_u32(out, 0xFFFFFFFF);  // sampleUpper
}

// The data format descriptor: its total size, then the basic block.
void put_dfd(std::vector<std::uint8_t>& out, bool bc3) {
  constexpr std::uint8_t model_bc1a = 128, model_bc3 = 130;
  constexpr std::uint8_t channel_bc1a_alpha = 1, channel_bc3_alpha = 15, channel_bc3_color = 0;
  constexpr std::uint8_t primaries_bt709 = 1, transfer_srgb = 2;
  // The block size is 40 bytes for BC1 and 56 for BC3, so the leading total is 44 or 60.
  const std::uint32_t samples = bc3 ? 2 : 1;
  const std::uint32_t block_size = 24 + 16 * samples;
  put_u32(out, 4 + block_size);
  put_u32(out, 0);                    // vendorId 0 (Khronos), descriptorType 0 (basic)
  put_u32(out, 2u | block_size << 16);  // versionNumber 2, descriptorBlockSize
  out.insert(out.end(), {bc3 ? model_bc3 : model_bc1a, primaries_bt709, transfer_srgb, 0});  // flags: straight alpha
  out.insert(out.end(), {3, 3, 0, 0});  // texel block 4 x 4 (each dimension less one)
  out.insert(out.end(), 8, 0);          // bytesPlane0-7: 0 for supercompressed data
  // A BC3 block holds 64 bits of alpha followed by 64 bits of colour, hence two samples at offsets
  // 0 and 64.
  if (bc3) {
    put_sample(out, 0, channel_bc3_alpha);
    put_sample(out, 64, channel_bc3_color);
  } else {
    put_sample(out, 0, channel_bc1a_alpha);
  }
}

// The length counts the key, value and both NULs but not the padding; for the writer entry that is
// 9+1+7+1 = 18. Padding is computed from out's absolute size, so entries land 4-aligned within the
// file.
void put_key_value(std::vector<std::uint8_t>& out, std::string_view key, std::string_view value) {
  put_u32(out, static_cast<std::uint32_t>(key.size() + 1 + value.size() + 1));
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(0);
  while (out.size() % 4 != 0) out.push_back(0);
}

}  // namespace

// Returns nullopt for any format other than DXT1 or DXT5, for non-positive sides, for an RGBA size
// over the limit, or when the data check fails.
std::optional<BlockTexture> block_texture_of(const dat::Texture& texture) {
  const dat::PixelFormatKind kind = texture.format().kind;
  if (kind != dat::PixelFormatKind::Dxt1 && kind != dat::PixelFormatKind::Dxt5) return std::nullopt;
  if (texture.width <= 0 || texture.height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(texture.width);
  const auto h = static_cast<std::uint32_t>(texture.height);
  // The product is taken in 64 bits so that large sides cannot wrap before the comparison.
  if (std::uint64_t{w} * h * 4 > dat::max_rgba_output_bytes) return std::nullopt;
  const std::uint64_t block_bytes = kind == dat::PixelFormatKind::Dxt1 ? 8 : 16;
  if (!dat::dxt_data_sufficient(texture.source_data.size(), block_bytes, w, h)) return std::nullopt;
  const std::uint64_t need = dat::dxt_blocks_needed(w, h) * block_bytes;
  BlockTexture out{kind, w, h, {}};
  // Source bytes beyond the full block count are dropped; a shorter source is copied whole and
  // padded below.
  const std::size_t have = std::min<std::uint64_t>(need, texture.source_data.size());
  out.blocks.assign(texture.source_data.begin(), texture.source_data.begin() + static_cast<std::ptrdiff_t>(have));
  out.blocks.reserve(static_cast<std::size_t>(need));
  // Missing blocks are appended as whole transparent blocks until the size reaches need.
  while (out.blocks.size() < need) {
    if (block_bytes == 8) {
      out.blocks.insert(out.blocks.end(), transparent_dxt1.begin(), transparent_dxt1.end());
    } else {
      out.blocks.insert(out.blocks.end(), 16, 0);
    }
  }
  return out;
}

// Chain is surface, then its SurfaceTexture list by orig_texture_id, then the list's last texture;
// any missing link gives nullopt.
std::optional<dat::Texture> fetch_surface_texture(const dat::ResourceSource& source, std::uint32_t surface_did) {
  const auto surface = dat::fetch_record<dat::Surface>(source, surface_did);
  if (!surface || !surface->texture_refs) return std::nullopt;
  const auto list = dat::fetch_record<dat::SurfaceTexture>(source, surface->texture_refs->orig_texture_id);
  if (!list || list->textures.empty()) return std::nullopt;
  auto texture = dat::fetch_record<dat::Texture>(source, list->textures.back());
  if (!texture) return std::nullopt;
  return *std::move(texture);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_ktx2(const BlockTexture& t) {
  const bool bc3 = t.format == dat::PixelFormatKind::Dxt5;
  std::vector<std::uint8_t> out(ktx2_identifier.begin(), ktx2_identifier.end());
  // The vkFormat field is followed by typeSize, pixel sizes, layer, face and level counts, and the
  // supercompression scheme, all 32-bit.
  put_u32(out, bc3 ? vk_format_bc3_srgb : vk_format_bc1_rgba_srgb);
  put_u32(out, 1);  // typeSize: block formats
  put_u32(out, t.width);
  put_u32(out, t.height);
  put_u32(out, 0);  // pixelDepth
  // A layerCount of 0 marks a texture that is not an array.
  put_u32(out, 0);  // layerCount
  put_u32(out, 1);  // faceCount
  put_u32(out, 1);  // levelCount
  put_u32(out, ktx2_supercompression_zstd);
  const std::size_t index_at = out.size();
  // 80 bytes: four 32-bit DFD/KVD offsets and lengths, two 64-bit SGD fields, then level 0's byte
  // offset, byte length and uncompressed length.
  out.resize(out.size() + 4 * 4 + 2 * 8 + 3 * 8, 0);  // index and level 0, filled in below

  const std::size_t dfd_at = out.size();
  put_dfd(out, bc3);
  const std::size_t kvd_at = out.size();
  put_key_value(out, "KTXwriter", "vantrel");
  const std::size_t level_at = out.size();

  // Growing out to the compress bound lets Zstandard write straight after the key/value data; the
  // vector is shrunk to the real size next.
  const std::size_t bound = ZSTD_compressBound(t.blocks.size());
  out.resize(level_at + bound);
  const std::size_t packed = ZSTD_compress(out.data() + level_at, bound, t.blocks.data(), t.blocks.size(), zstd_level);
  // On failure the partly built file is discarded and only the error name is returned.
  if (ZSTD_isError(packed) != 0) return std::unexpected(fmt::format("zstd: {}", ZSTD_getErrorName(packed)));
  out.resize(level_at + packed);

  // Offsets count from the start of the file; the KVD length includes its trailing padding because
  // it spans up to level_at.
  put_u32_at(out, index_at, static_cast<std::uint32_t>(dfd_at));
  put_u32_at(out, index_at + 4, static_cast<std::uint32_t>(kvd_at - dfd_at));
  put_u32_at(out, index_at + 8, static_cast<std::uint32_t>(kvd_at));
  put_u32_at(out, index_at + 12, static_cast<std::uint32_t>(level_at - kvd_at));
  // sgdByteOffset and sgdByteLength stay 0: Zstandard has no global data.
  put_u64_at(out, index_at + 32, level_at);
  put_u64_at(out, index_at + 40, packed);
  // The uncompressed length is the padded block data that was compressed.
  put_u64_at(out, index_at + 48, t.blocks.size());
  return out;
}

}  // namespace vantrel::app
