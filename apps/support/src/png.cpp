/*
 * Encodes a packed 8-bit image in memory as PNG bytes using libspng. It accepts grey, RGB or RGBA
 * pixels, after checking the channel count, the dimensions, and that the buffer holds exactly
 * width × height × channels bytes. Every failure is returned as text beginning with "png:".
 */
#include "vantrel/app/png.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <spng.h>

namespace vantrel::app {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::uint32_t channels) {
  std::uint8_t colour_type = 0;
  // Only 1, 3 or 4 channels map to a colour type; 2 channels (grey with alpha) is rejected.
  switch (channels) {
    case 1: colour_type = SPNG_COLOR_TYPE_GRAYSCALE; break;
    case 3: colour_type = SPNG_COLOR_TYPE_TRUECOLOR; break;
    case 4: colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA; break;
    default: return std::unexpected(fmt::format("png: {} channels per pixel is not supported", channels));
  }
  // The format caps each dimension at 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return std::unexpected(fmt::format("png: cannot encode a {}x{} image", width, height));
  }
  // Computed in 64 bits so the product cannot wrap: 256 × 256 × 4 needs 262144 bytes, and a span
  // of any other size is rejected.
  const std::uint64_t want = std::uint64_t{width} * height * channels;
  if (pixels.size() != want) {
    return std::unexpected(
        fmt::format("png: {}x{}x{} image needs {} bytes, have {}", width, height, channels, want, pixels.size()));
  }

  // The deleter frees the context on every return path below, whether success or error.
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                &spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("png: out of memory"));
  // Encodes into libspng's own buffer rather than into a file or stream.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_type;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  // The image is encoded only if the header was accepted. SPNG_ENCODE_FINALIZE writes the closing
  // chunks, so the buffer is a complete file.
  if (rc == 0) rc = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) return std::unexpected(fmt::format("png: {}", spng_strerror(rc)));
  std::size_t len = 0;
  // The caller owns the returned buffer, so it is freed with std::free once its bytes have been
  // copied into the vector.
  const std::unique_ptr<void, decltype(&std::free)> buf(spng_get_png_buffer(ctx.get(), &len, &rc),
                                                         &std::free);
  if (!buf) return std::unexpected(fmt::format("png: {}", spng_strerror(rc)));
  const auto* bytes = static_cast<const std::uint8_t*>(buf.get());
  return std::vector<std::uint8_t>(bytes, bytes + len);
}

}  // namespace vantrel::app
