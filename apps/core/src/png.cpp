/*
 * Encodes 8-bit pixel rows into PNG bytes, either with a separate fast encoder or with libspng set
 * up from PngSettings. Inputs are validated before the encoder is chosen, so both paths see the
 * same rules: 1 to 4 channels, compression level 0 to 9, nonzero sides below 2^31, and a pixel
 * buffer of exactly width × height × channels bytes.
 */
#include "vantrel/app/png.hpp"

#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <new>

#include <fmt/format.h>

#include "png_fast.hpp"

namespace vantrel::app {

std::expected<std::vector<std::uint8_t>, std::string> encode_png(
    std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height, int channels,
    PngSettings settings) {
  // Indexed by channels - 1: gray, gray with alpha, RGB, RGBA.
  static constexpr std::uint8_t colour_types[] = {SPNG_COLOR_TYPE_GRAYSCALE,
                                                  SPNG_COLOR_TYPE_GRAYSCALE_ALPHA,
                                                  SPNG_COLOR_TYPE_TRUECOLOR,
                                                  SPNG_COLOR_TYPE_TRUECOLOR_ALPHA};
  if (channels < 1 || channels > 4) {
    return std::unexpected(fmt::format("encode_png: {} channels (want 1 to 4)", channels));
  }
  const int level = settings.level;
  if (level < 0 || level > 9) return std::unexpected(fmt::format("encode_png: compression level {} (want 0 to 9)", level));
  constexpr std::uint32_t max_side = 0x7FFFFFFF;
  if (width == 0 || height == 0 || width > max_side || height > max_side) {
    return std::unexpected(fmt::format("encode_png: bad size {} x {}", width, height));
  }
  // Below 2^31 x 2^31 x 4, so the product fits in 64 bits.
  const std::uint64_t want = std::uint64_t{width} * height * static_cast<std::uint64_t>(channels);
  // e.g. a 2 x 3 RGBA image needs 2 * 3 * 4 = 24 bytes, and any other length is refused.
  if (pixels.size() != want) {
    return std::unexpected(
        fmt::format("encode_png: have {} pixel bytes, want {}", pixels.size(), want));
  }

  if (settings.encoder == PngEncoder::Fast) {
    // An allocation failure on the fast path becomes the same out-of-memory message the spng path
    // returns.
    try {
      return png_detail::encode_png_fast(pixels, width, height, channels);
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("encode_png: out of memory"));
    }
  }

  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                &spng_ctx_free);
  if (!ctx) return std::unexpected(std::string("encode_png: out of memory"));
  // Output goes to spng's internal buffer and is collected after encoding.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, level);
  static constexpr int filter_choices[] = {SPNG_FILTER_CHOICE_ALL, SPNG_FILTER_CHOICE_PAETH, SPNG_FILTER_CHOICE_UP,
                                           SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_NONE};
  // Indexed by the PngFilters value, so that enum's order must match this array: all, Paeth, up,
  // sub, none.
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filter_choices[static_cast<int>(settings.filters)]);
  // Run-length deflate wins when asked for. Otherwise filtered rows use zlib's filtered strategy
  // and unfiltered rows the default one.
  const int matches = settings.filters == PngFilters::None ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, settings.deflate == PngDeflate::RunLength ? Z_RLE : matches);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = colour_types[channels - 1];
  int ret = spng_set_ihdr(ctx.get(), &ihdr);
  // The image is encoded only if the header was accepted, and either failure reaches the single
  // error check below.
  if (ret == 0) {
    ret = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  if (ret != 0) return std::unexpected(fmt::format("encode_png: {}", spng_strerror(ret)));
  std::size_t size = 0;
  // The buffer is held in a unique_ptr that frees it with std::free, so it is released on every
  // return after the copy into the vector.
  const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &size, &ret),
                                                        &std::free);
  if (!png || ret != 0) return std::unexpected(fmt::format("encode_png: {}", spng_strerror(ret)));
  const auto* bytes = static_cast<const std::uint8_t*>(png.get());
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace vantrel::app
