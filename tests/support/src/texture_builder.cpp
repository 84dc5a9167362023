/*
 * Packs the texture-chain records with the library's writers and builds DXT block halves byte by
 * byte, least significant byte first.
 */
#include "vantrel/test_support/texture_builder.hpp"

#include <stdexcept>

namespace vantrel::test {

namespace {

// A refused pack throws with the writer's error text after "encode: ".
template <class Record>
Bytes packed(const Record& record) {
  dat::ByteBuffer buf;
  if (auto r = record.pack(buf); !r) throw std::invalid_argument("encode: " + r.error().to_string());
  return buf.take();
}

}  // namespace

Bytes encode(const dat::Palette& p) { return packed(p); }
Bytes encode(const dat::SurfaceTexture& st) { return packed(st); }
Bytes encode(const dat::Surface& s) { return packed(s); }
Bytes encode(const dat::Texture& t) { return packed(t); }

dat::Texture make_texture(dat::PixelFormatKind format, std::int32_t width, std::int32_t height,
                          Bytes data, std::optional<std::uint32_t> palette_id) {
  dat::Texture t;
  // The id is always 0x06000001; callers that link the texture into a chain set their own. length
  // follows data, so the two always agree.
  t.id = 0x06000001;
  t.width = width;
  t.height = height;
  t.format_raw = static_cast<std::uint32_t>(format);
  t.length = static_cast<std::int32_t>(data.size());
  t.source_data = std::move(data);
  t.default_palette_id = palette_id;
  return t;
}

std::array<std::uint8_t, 8> colour_block(std::uint16_t c0, std::uint16_t c1,
                                         std::uint32_t indices) {
  // Little-endian: c0 = 0xF800 gives bytes 00 F8.
  return {static_cast<std::uint8_t>(c0),      static_cast<std::uint8_t>(c0 >> 8),
          static_cast<std::uint8_t>(c1),      static_cast<std::uint8_t>(c1 >> 8),
          static_cast<std::uint8_t>(indices), static_cast<std::uint8_t>(indices >> 8),
          static_cast<std::uint8_t>(indices >> 16), static_cast<std::uint8_t>(indices >> 24)};
}

std::array<std::uint8_t, 8> dxt3_alpha(std::span<const std::uint8_t, 16> alpha4) {
  std::array<std::uint8_t, 8> out{};
  for (std::size_t l = 0; l < 16; ++l) {
    // Two values per byte, the even pixel in the low nibble: alpha4 starting {1, 2} gives out[0] =
    // 0x21. Each value is masked to 4 bits.
    out[l / 2] = static_cast<std::uint8_t>(out[l / 2] | (alpha4[l] & 0xF) << (4 * (l & 1)));
  }
  return out;
}

std::array<std::uint8_t, 8> dxt5_alpha(std::uint8_t a0, std::uint8_t a1, std::uint64_t indices48) {
  std::array<std::uint8_t, 8> out{a0, a1};
  // Only the low 48 bits of indices48 are written, low byte first; higher bits are dropped.
  for (std::size_t i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(indices48 >> (8 * i));
  return out;
}

}  // namespace vantrel::test
