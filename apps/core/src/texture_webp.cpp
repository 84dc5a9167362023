/*
 * Encodes 8-bit RGB or RGBA pixels as WebP through libwebp. Each public function builds a
 * WebPConfig (a lossless preset, or lossy at a clamped quality; normal maps are lossy RGB at a
 * fixed quality) and hands it to encode_webp. That function checks the image's shape, imports the
 * pixels into a WebPPicture, and gathers the encoder's output into a vector through
 * write_to_vector.
 */
#include "vantrel/app/texture_webp.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <webp/encode.h>

namespace vantrel::app {

namespace {

// libwebp may call this several times with consecutive pieces; returning 1 tells it to continue.
// custom_ptr is set to the output vector before encoding.
int write_to_vector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// The image checked, imported and encoded with config.
std::expected<std::vector<std::uint8_t>, std::string> encode_webp(std::span<const std::uint8_t> pixels,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  int channels, const WebPConfig& config) {
  if (width == 0 || height == 0 || width > webp_max_side || height > webp_max_side) {
    return std::unexpected(fmt::format("WebP: a {} x {} image cannot be a WebP file (sides 1 to {})", width, height,
                                       webp_max_side));
  }
  // The expected size is computed in 64 bits so it cannot wrap; 1- and 2-channel images are
  // refused.
  if ((channels != 3 && channels != 4) || pixels.size() != std::uint64_t{width} * height * channels) {
    return std::unexpected(fmt::format("WebP: {} bytes are not a {} x {} image of {} channels", pixels.size(), width,
                                       height, channels));
  }
  // Every return after a successful import must free the picture, because importing allocates its
  // buffers.
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) return std::unexpected(std::string("WebP: the picture could not be set up"));
  // Lossless encodes from ARGB, and the import then fills whichever buffer this selects.
  picture.use_argb = config.lossless;  // the lossy encoder works on YUV
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  const int stride = static_cast<int>(width) * channels;
  const int imported = channels == 4 ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                                     : WebPPictureImportRGB(&picture, pixels.data(), stride);
  // The picture is freed even when the import fails, since the import may have allocated before
  // failing.
  if (imported == 0) {
    WebPPictureFree(&picture);
    return std::unexpected(std::string("WebP: out of memory importing the image"));
  }
  std::vector<std::uint8_t> out;
  picture.writer = write_to_vector;
  picture.custom_ptr = &out;
  const int ok = WebPEncode(&config, &picture);
  // The error code is read before WebPPictureFree, which releases the picture.
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  if (ok == 0) return std::unexpected(fmt::format("WebP: the encoder failed (error {})", static_cast<int>(error)));
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossless(std::span<const std::uint8_t> pixels,
                                                                           std::uint32_t width, std::uint32_t height,
                                                                           int channels) {
  WebPConfig config;
  // Preset 1 of 0-9: within a few percent of the default's size at a fraction of its time.
  if (WebPConfigInit(&config) == 0 || WebPConfigLosslessPreset(&config, 1) == 0) {
    return std::unexpected(std::string("WebP: the encoder library does not match its header"));
  }
  config.exact = 1;  // keep the colour under transparent pixels: the file decodes to these bytes
  return encode_webp(pixels, width, height, channels, config);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_webp_lossy(std::span<const std::uint8_t> pixels,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        int channels, int quality) {
  WebPConfig config;
  // The quality is clamped before use, so 150 encodes as 100 and -5 as 0.
  if (WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(std::clamp(quality, 0, 100))) == 0) {
    return std::unexpected(std::string("WebP: the encoder library does not match its header"));
  }
  // Full-resolution chroma: a normal map's x and y live in what would be subsampled colour.
  config.use_sharp_yuv = 1;
  // libwebp's methods run from 0 (fastest) to 6 (smallest output).
  config.method = 4;
  return encode_webp(pixels, width, height, channels, config);
}

// Normal maps are always lossy RGB at normal_map_quality; their alpha, if any, is not taken.
std::expected<std::vector<std::uint8_t>, std::string> encode_normal_map_webp(std::span<const std::uint8_t> rgb,
                                                                             std::uint32_t width,
                                                                             std::uint32_t height) {
  return encode_webp_lossy(rgb, width, height, 3, normal_map_quality);
}

}  // namespace vantrel::app
