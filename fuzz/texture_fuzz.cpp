// Texture::unpack then to_rgba8 on hostile bytes. A texture that reads packs back to exactly the
// bytes it consumed. The bytes after the texture record are decoded as the palette that the lookup
// serves. to_rgba8_into gives the same image (or the same error) in a buffer with padded rows, and
// block formats decode to the same bytes on the portable path. Every format's output is bounded
// by its data: the direct and palette formats by the data length, the block formats by the blocks
// the data holds (an image of more than dxt_unchecked_blocks blocks needs at least half of them),
// so no input is skipped for its size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/dat/simd_level.hpp"

using namespace vantrel::dat;

namespace {

bool is_block_format(std::uint32_t raw) {
  const PixelFormatKind k = PixelFormat::from_raw(raw).kind;
  return k == PixelFormatKind::Dxt1 || k == PixelFormatKind::Dxt3 || k == PixelFormatKind::Dxt5;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  ByteCursor cur(bytes);
  auto t = Texture::unpack(cur);
  if (!t) {
    if (cur.position() != 0 || !t.error().is<DatError::BinRead>()) std::abort();
    return 0;
  }
  const std::size_t want_end = 24 + t->source_data.size() + (t->default_palette_id ? 4 : 0);
  if (cur.position() != want_end || t->length < 0 ||
      t->source_data.size() != static_cast<std::size_t>(t->length)) {
    std::abort();
  }
  ByteBuffer buf;
  if (!t->pack(buf) || buf.size() != want_end ||
      !std::equal(buf.bytes().begin(), buf.bytes().end(), bytes.begin())) {
    std::abort();
  }

  const std::span<const std::uint8_t> tail = bytes.subspan(cur.position());
  int calls = 0;
  auto rgba = t->to_rgba8([&](std::uint32_t did) -> std::expected<Palette, std::string> {
    ++calls;
    if (did != t->default_palette_id) std::abort();
    ByteCursor pc(tail);
    auto p = Palette::unpack(pc);
    if (!p) return std::unexpected(p.error().to_string());
    return *std::move(p);
  });
  if (calls > 1 || (calls == 1 && !t->default_palette_id)) std::abort();
  if (is_block_format(t->format_raw)) {
    // Refused exactly when the data covers less than half of a large image; accepted output is
    // at most 16 pixels per block needed, and at most twice the blocks held are needed.
    const std::size_t block = PixelFormat::from_raw(t->format_raw).kind == PixelFormatKind::Dxt1 ? 8 : 16;
    const auto w = static_cast<std::uint32_t>(t->width), h = static_cast<std::uint32_t>(t->height);
    const bool sufficient = dxt_data_sufficient(t->source_data.size(), block, w, h);
    if (t->may_convert() && !sufficient) std::abort();
    if (rgba ? !sufficient : rgba.error().is<TextureDecodeError::TooFewBlocks>() && sufficient) std::abort();
    const std::uint64_t bound = 64 * std::max<std::uint64_t>(dxt_unchecked_blocks, 2 * (t->source_data.size() / block));
    if (rgba && rgba->size() > bound) std::abort();
  }
  // A texture said to be sure to fail does fail.
  if (rgba && !t->may_convert()) std::abort();
  if (!rgba) return 0;
  const auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(t->width)) *
                 static_cast<std::uint64_t>(static_cast<std::int64_t>(t->height));
  if (rgba->size() != n * 4) std::abort();
  if (n == 0) return 0;

  // The same image into rows padded by 3 bytes that must stay untouched.
  const auto lookup = [&](std::uint32_t) -> std::expected<Palette, std::string> {
    ByteCursor pc(tail);
    auto p = Palette::unpack(pc);
    if (!p) return std::unexpected(p.error().to_string());
    return *std::move(p);
  };
  const std::size_t w = static_cast<std::uint32_t>(t->width), h = static_cast<std::uint32_t>(t->height);
  const std::size_t pitch = w * 4 + 3;
  std::vector<std::uint8_t> buffer(pitch * h, 0xA5);
  if (!t->to_rgba8_into(lookup, buffer, pitch)) std::abort();
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < pitch; ++i) {
      const std::uint8_t want = i < w * 4 ? (*rgba)[y * w * 4 + i] : 0xA5;
      if (buffer[y * pitch + i] != want) std::abort();
    }
  }
  if (is_block_format(t->format_raw)) {
    force_simd_level(SimdLevel::Portable);
    const auto portable = t->to_rgba8(lookup);
    force_simd_level(std::nullopt);
    if (!portable || *portable != *rgba) std::abort();
  }
  return 0;
}
