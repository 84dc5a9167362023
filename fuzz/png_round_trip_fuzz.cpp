// PNG round trip: an image of any shape and content, encoded by encode_png's fast encoder and
// decoded by libspng (which checks every CRC and the Adler-32), gives back exactly its pixels, and
// the portable path writes the same bytes as the widest one. Byte 0 gives the width (1-256), the
// low six bits of byte 1 the height (1-64), bits 2-3 of byte 2 the channel count; with bits 6 and
// 7 of byte 2 both set, the low two bits of byte 2 add 256-768 to the width and the low seven
// bits of byte 1 give the height (up to 512 KiB: images of several deflate blocks, kept rare
// because they take a hundred times longer); the pixels are the remaining bytes repeated to fill
// the image (so short inputs still make long runs and large images), or zeros when there are
// none.
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "vantrel/app/png.hpp"
#include "vantrel/dat/simd_level.hpp"

using namespace vantrel;

namespace {

std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& png, std::uint32_t& w, std::uint32_t& h) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size) != 0) std::abort();
  std::vector<std::uint8_t> px(size);
  if (spng_decode_image(ctx.get(), px.data(), size, SPNG_FMT_PNG, 0) != 0) std::abort();
  w = ihdr.width;
  h = ihdr.height;
  return px;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool large = (data[2] & 0xC0) == 0xC0;
  const std::uint32_t width = 1 + data[0] + (large ? (data[2] & 3u) << 8 : 0);
  const std::uint32_t height = 1 + (large ? data[1] & 0x7Fu : data[1] & 0x3Fu);
  const int channels = 1 + ((data[2] >> 2) & 3);
  const std::span<const std::uint8_t> fill(data + 3, size - 3);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * static_cast<std::size_t>(channels), 0);
  if (!fill.empty()) {  // the fill, then the bytes so far doubled until the image is full
    std::size_t done = std::min(fill.size(), pixels.size());
    std::memcpy(pixels.data(), fill.data(), done);
    while (done < pixels.size()) {
      const std::size_t n = std::min(done, pixels.size() - done);
      std::memcpy(pixels.data() + done, pixels.data(), n);
      done += n;
    }
  }

  const auto png = app::encode_png(pixels, width, height, channels);
  if (!png) std::abort();
  std::uint32_t w = 0, h = 0;
  if (decode(*png, w, h) != pixels || w != width || h != height) std::abort();

  dat::force_simd_level(dat::SimdLevel::Portable);
  const auto portable = app::encode_png(pixels, width, height, channels);
  dat::force_simd_level(std::nullopt);
  if (!portable || *portable != *png) std::abort();
  return 0;
}
