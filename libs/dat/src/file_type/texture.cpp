#include "vantrel/dat/file_type/texture.hpp"

#include <fmt/format.h>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

namespace {

using Kind = PixelFormatKind;

bool has_palette_id(std::uint32_t format_raw) noexcept {
  return format_raw == static_cast<std::uint32_t>(Kind::P8) ||
         format_raw == static_cast<std::uint32_t>(Kind::Index16);
}

// Allocates the n x 4 output once and fills it with one call of write(src_unit, dst_pixel) per
// pixel, walking the source in units of unit_bytes. The caller has checked that the source holds
// n units; the output is refused above max_rgba_output_bytes.
template <class Write>
Rgba8Result convert(std::uint64_t n, const std::uint8_t* src, std::size_t unit_bytes,
                    Write&& write) {
  if (n > max_rgba_output_bytes / 4) {
    return std::unexpected(TextureDecodeError::OutputTooLarge{});
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * 4);
  std::uint8_t* dst = out.data();
  for (std::uint64_t i = 0; i < n; ++i, src += unit_bytes, dst += 4) {
    if (!write(src, dst)) return std::unexpected(TextureDecodeError::PaletteIndexOutOfRange{});
  }
  return out;
}

// True when data holds n units of unit_bytes (no overflow for any n).
bool holds(const std::vector<std::uint8_t>& data, std::uint64_t n, std::size_t unit_bytes) {
  return n <= data.size() / unit_bytes;
}

Rgba8Result from_dxt(DxtResult r) {
  if (!r) return std::unexpected(TextureDecodeError::OutputTooLarge{});
  return *std::move(r);
}

}  // namespace

PixelFormat PixelFormat::from_raw(std::uint32_t raw) noexcept {
  switch (static_cast<Kind>(raw)) {
    case Kind::Unknown:
    case Kind::R8G8B8:
    case Kind::A8R8G8B8:
    case Kind::R5G6B5:
    case Kind::A4R4G4B4:
    case Kind::A8:
    case Kind::P8:
    case Kind::Index16:
    case Kind::Rgb8:
    case Kind::Grey8:
    case Kind::Dxt1:
    case Kind::Dxt3:
    case Kind::Dxt5:
      return {static_cast<Kind>(raw), raw};
    case Kind::Other:
      break;
  }
  return {Kind::Other, raw};
}

std::string TextureDecodeError::message() const {
  switch (value_.index()) {
    case 0:
      return fmt::format("palette unavailable: {}", std::get<PaletteUnavailable>(value_).message);
    case 1:
      return fmt::format("unsupported pixel format {}", std::get<UnsupportedFormat>(value_).format.raw);
    case 2:
      return "pixel data too short";
    case 3:
      return "image dimensions overflow";
    case 4:
      return "missing palette id";
    case 5:
      return "palette index out of range";
    default:
      return "RGBA output too large";
  }
}

std::expected<Texture, DatError> Texture::unpack(ByteCursor& cur) {
  RecordReader r(cur, "Texture");
  Texture t;
  VANTREL_TRY(t.id, r.value<std::uint32_t>("id"));
  VANTREL_TRY(t._unknown, r.value<std::uint32_t>("_unknown"));
  VANTREL_TRY(t.width, r.value<std::int32_t>("width"));
  VANTREL_TRY(t.height, r.value<std::int32_t>("height"));
  VANTREL_TRY(t.format_raw, r.value<std::uint32_t>("format_raw"));
  VANTREL_TRY(t.length, r.value<std::int32_t>("length"));
  if (t.length < 0) {
    // Refused before any pixel byte is consumed; no field context on purpose.
    ReadError e = ReadError::message(cur.position(),
                                     fmt::format("negative texture data length {}", t.length));
    cur.seek(r.start());
    return std::unexpected(DatError(std::move(e)));
  }
  VANTREL_TRY(const auto data, r.field("source_data", [&] {
    return cur.read_bytes(static_cast<std::size_t>(t.length));
  }));
  t.source_data.assign(data.begin(), data.end());
  if (has_palette_id(t.format_raw)) {
    VANTREL_TRY(t.default_palette_id, r.value<std::uint32_t>("default_palette_id"));
  }
  return t;
}

WriteResult Texture::pack(ByteBuffer& buf) const {
  const auto refuse = [&](std::string why) {
    return std::unexpected(
        ReadError::message(buf.position(), fmt::format("Texture 0x{:08X} {}", id, std::move(why))));
  };
  // A negative length never equals a size.
  if (length < 0 || static_cast<std::uint64_t>(length) != source_data.size()) {
    return refuse(fmt::format("has length {} for {} data bytes", length, source_data.size()));
  }
  // The format alone decides on reading whether a palette id follows the pixels.
  if (has_palette_id(format_raw) && !default_palette_id) {
    return refuse(fmt::format("of format {} has no default_palette_id", format_raw));
  }
  if (!has_palette_id(format_raw) && default_palette_id) {
    return refuse(fmt::format("of format {} cannot store a default_palette_id", format_raw));
  }
  buf.write_u32(id);
  buf.write_u32(_unknown);
  buf.write_i32(width);
  buf.write_i32(height);
  buf.write_u32(format_raw);
  buf.write_i32(length);
  buf.write_bytes(source_data);
  if (default_palette_id) buf.write_u32(*default_palette_id);
  return {};
}

std::expected<std::uint64_t, TextureDecodeError> Texture::pixel_count() const noexcept {
  // Each dimension widened with its sign, then multiplied as unsigned 64-bit values.
  const auto w = static_cast<std::uint64_t>(static_cast<std::int64_t>(width));
  const auto h = static_cast<std::uint64_t>(static_cast<std::int64_t>(height));
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(w, h, &n)) {
    return std::unexpected(TextureDecodeError::DimensionOverflow{});
  }
  return n;
}

Rgba8Result Texture::indexed_to_rgba8(std::uint64_t n, const Palette& palette) const {
  const std::vector<std::uint32_t>& colors = palette.colors;
  // Colour word 0xAARRGGBB -> bytes R, G, B, A.
  const auto put = [&](std::size_t index, std::uint8_t* dst) {
    if (index >= colors.size()) return false;
    const std::uint32_t c = colors[index];
    dst[0] = static_cast<std::uint8_t>(c >> 16);
    dst[1] = static_cast<std::uint8_t>(c >> 8);
    dst[2] = static_cast<std::uint8_t>(c);
    dst[3] = static_cast<std::uint8_t>(c >> 24);
    return true;
  };
  const std::uint8_t* src = source_data.data();
  if (format().kind == Kind::P8) {
    if (!holds(source_data, n, 1)) return std::unexpected(TextureDecodeError::DataTooShort{});
    return convert(n, src, 1, [&](const std::uint8_t* s, std::uint8_t* d) { return put(s[0], d); });
  }
  if (!holds(source_data, n, 2)) return std::unexpected(TextureDecodeError::DataTooShort{});
  return convert(n, src, 2, [&](const std::uint8_t* s, std::uint8_t* d) {
    return put(static_cast<std::size_t>(s[0] | s[1] << 8), d);
  });
}

Rgba8Result Texture::unpaletted_to_rgba8(std::uint64_t n) const {
  const std::uint8_t* src = source_data.data();
  const auto direct = [&](std::size_t unit_bytes, auto write) -> Rgba8Result {
    if (!holds(source_data, n, unit_bytes)) {
      return std::unexpected(TextureDecodeError::DataTooShort{});
    }
    return convert(n, src, unit_bytes, [&](const std::uint8_t* s, std::uint8_t* d) {
      write(s, d);
      return true;
    });
  };
  const auto grey = [](const std::uint8_t* s, std::uint8_t* d) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  };
  switch (format().kind) {
    case Kind::R8G8B8:
      return direct(3, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      });
    case Kind::A8R8G8B8:
      return direct(4, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      });
    case Kind::Rgb8:
      return direct(3, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      });
    case Kind::A8:
    case Kind::Grey8:
      return direct(1, grey);
    // The block decoders see the dimensions as unsigned 32-bit values.
    case Kind::Dxt1:
      return from_dxt(decompress_dxt1(source_data, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)));
    case Kind::Dxt3:
      return from_dxt(decompress_dxt3(source_data, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)));
    case Kind::Dxt5:
      return from_dxt(decompress_dxt5(source_data, static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height)));
    case Kind::P8:
    case Kind::Index16:  // handled by to_rgba8 before it gets here
    case Kind::Unknown:
    case Kind::R5G6B5:
    case Kind::A4R4G4B4:
    case Kind::Other:
      break;
  }
  return std::unexpected(TextureDecodeError::UnsupportedFormat{format()});
}

}  // namespace vantrel::dat
