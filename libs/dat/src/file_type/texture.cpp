/*
 * Reads and writes texture records and converts their pixel data to RGBA8 bytes. unpack reads a
 * header, then length pixel bytes, then a palette id, which only the P8 and Index16 formats carry;
 * pack enforces the same layout so that what it writes reads back. pixel_count, check_source,
 * check_block_data and may_convert test the dimensions and the data size against the format.
 * to_rgba8_vector and to_rgba8_span check the output size and block data, then call write_rgba8,
 * which does no source bounds checks of its own and dispatches on the format to the block decoders
 * or to convert_rows.
 */
#include "vantrel/dat/file_type/texture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/dat/memory_pages.hpp"
#include "vantrel/dat/record.hpp"

namespace vantrel::dat {

namespace {

using Kind = PixelFormatKind;

bool has_palette_id(std::uint32_t format_raw) noexcept {
  return format_raw == static_cast<std::uint32_t>(Kind::P8) ||
         format_raw == static_cast<std::uint32_t>(Kind::Index16);
}

// True when data holds n units of unit_bytes (no overflow for any n).
bool holds(const std::vector<std::uint8_t>& data, std::uint64_t n, std::size_t unit_bytes) {
  // Divides instead of multiplying, so a huge n cannot wrap: 10 bytes with unit 3 hold n = 3 but
  // not 4. unit_bytes must not be 0; every caller tests for that first.
  return n <= data.size() / unit_bytes;
}

// Bytes per source unit of the direct and palette formats; 0 for the others.
std::size_t unit_bytes(Kind kind) {
  // R5G6B5, A4R4G4B4, Unknown, Other and the block formats all give 0, which check_source reports
  // as an unsupported format and may_convert as false.
  switch (kind) {
    case Kind::R8G8B8:
    case Kind::Rgb8:
      return 3;
    case Kind::A8R8G8B8:
      return 4;
    case Kind::A8:
    case Kind::Grey8:
    case Kind::P8:
      return 1;
    case Kind::Index16:
      return 2;
    default:
      return 0;
  }
}

// For these formats block_bytes gives 8 bytes per block for Dxt1 and 16 for the other two; it must
// only be called for them.
bool is_block_format(Kind kind) noexcept { return kind == Kind::Dxt1 || kind == Kind::Dxt3 || kind == Kind::Dxt5; }

// Bytes per block of the block formats.
std::size_t block_bytes(Kind kind) noexcept { return kind == Kind::Dxt1 ? 8 : 16; }

// Calls write(src_unit, dst_pixel) for every pixel, walking the source in units of unit_bytes
// and the output row by row.
template <class Write>
void convert_rows(const std::uint8_t* src, std::size_t unit, std::size_t w, std::size_t h, std::uint8_t* out,
                  std::size_t pitch, Write&& write) {
  // src runs on without a break from row to row, because the source is packed with no padding,
  // while each output row restarts at y * pitch. Padding past w * 4 is left untouched: for w=2,
  // pitch 12, row 1 is written to bytes 12 to 19.
  for (std::size_t y = 0; y < h; ++y) {
    std::uint8_t* dst = out + y * pitch;
    for (std::size_t x = 0; x < w; ++x, src += unit, dst += 4) write(src, dst);
  }
}

}  // namespace

// Any value not listed, including the one that equals Other, becomes Other, with the raw number
// kept for error messages.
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

// The case numbers follow the order of the variant's alternatives, and the default arm reads
// TooFewBlocks.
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
    case 6:
      return "RGBA output too large";
    case 7:
      return "RGBA output buffer too small";
    default: {
      const auto& e = std::get<TooFewBlocks>(value_);
      return fmt::format("block data too short: a {} x {} image needs {} blocks, its {} data bytes hold {} "
                         "(fewer than half)",
                         e.width, e.height, e.blocks_needed, e.data_bytes, e.blocks_held);
    }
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
  // Moving the cursor back to the record's start means a refused record consumes none of its
  // bytes.
  if (t.length < 0) {
    // Refused before any pixel byte is consumed; no field context on purpose.
    ReadError e = ReadError::message(cur.position(),
                                     fmt::format("negative texture data length {}", t.length));
    cur.seek(r.start());
    return std::unexpected(DatError(std::move(e)));
  }
  // A short read here is reported as a failure of the source_data field.
  VANTREL_TRY(const auto data, r.field("source_data", [&] {
    return cur.read_bytes(static_cast<std::size_t>(t.length));
  }));
  // Reserving first fixes the buffer that assign will fill without reallocating, so populate_pages
  // can prefault those pages before the copy writes them.
  t.source_data.reserve(data.size());
  populate_pages(t.source_data.data(), data.size());
  t.source_data.assign(data.begin(), data.end());
  // For any other format default_palette_id is not set here, matching the rule pack enforces.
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
    // For example, length 10 with 12 data bytes is refused, because unpack would read only 10
    // bytes back.
    return refuse(fmt::format("has length {} for {} data bytes", length, source_data.size()));
  }
  // The format alone decides on reading whether a palette id follows the pixels.
  if (has_palette_id(format_raw) && !default_palette_id) {
    return refuse(fmt::format("of format {} has no default_palette_id", format_raw));
  }
  if (!has_palette_id(format_raw) && default_palette_id) {
    return refuse(fmt::format("of format {} cannot store a default_palette_id", format_raw));
  }
  // The write order mirrors unpack field for field.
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
  // Examples: width -1, height 1 gives 2^64-1 without overflow, a count that no data holds. Width
  // -1, height 2 overflows and is refused. A zero dimension gives 0 pixels.
  if (__builtin_mul_overflow(w, h, &n)) {
    return std::unexpected(TextureDecodeError::DimensionOverflow{});
  }
  return n;
}

std::expected<std::uint64_t, TextureDecodeError> Texture::check_source(std::uint64_t n) const {
  const Kind kind = format().kind;
  // Block formats pass here; their data size is tested by check_block_data.
  if (is_block_format(kind)) return n;
  const std::size_t unit = unit_bytes(kind);
  if (unit == 0) return std::unexpected(TextureDecodeError::UnsupportedFormat{format()});
  // For example, a 4 x 4 R8G8B8 image needs 48 bytes, so 47 gives DataTooShort.
  if (!holds(source_data, n, unit)) return std::unexpected(TextureDecodeError::DataTooShort{});
  return n;
}

std::expected<void, TextureDecodeError> Texture::check_block_data() const {
  const Kind kind = format().kind;
  if (!is_block_format(kind)) return {};
  // The decoders see the dimensions as unsigned 32-bit values.
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::size_t unit = block_bytes(kind);
  if (dxt_data_sufficient(source_data.size(), unit, w, h)) return {};
  // blocks_held is whole blocks only: 100 bytes of Dxt1 hold 12.
  return std::unexpected(TextureDecodeError::TooFewBlocks{w, h, source_data.size(), dxt_blocks_needed(w, h),
                                                          source_data.size() / unit});
}

// Runs the same tests as pixel_count, check_source and check_block_data, but returns a bool
// without building an error. It does not test for a palette.
bool Texture::may_convert() const noexcept {
  const auto n = pixel_count();
  if (!n) return false;
  const Kind kind = format().kind;
  if (is_block_format(kind)) {
    return dxt_data_sufficient(source_data.size(), block_bytes(kind), static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height));
  }
  const std::size_t unit = unit_bytes(kind);
  return unit != 0 && holds(source_data, *n, unit);
}

Rgba8IntoResult Texture::write_rgba8(const Palette* palette, std::uint8_t* out, std::size_t pitch) const {
  // Only reached for images with pixels, whose dimensions are therefore positive (a negative one
  // gives a pixel count that overflows or that no data holds); the block decoders see them as
  // unsigned 32-bit values in any case.
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);
  const std::uint8_t* src = source_data.data();
  // The span runs from row 0 to the last byte of the last row, so the final row needs no padding:
  // w=2, h=3, pitch 12 gives 2 * 12 + 8 = 32 bytes. h must be at least 1, which both callers
  // ensure by returning early when n is 0.
  const std::span<std::uint8_t> image(out, (std::size_t{h} - 1) * pitch + std::size_t{w} * 4);
  const Kind kind = format().kind;
  switch (kind) {
    // Both callers run check_block_data before reaching these decoders.
    case Kind::Dxt1:
      (void)decompress_dxt1_into(source_data, w, h, image, pitch);
      return {};
    case Kind::Dxt3:
      (void)decompress_dxt3_into(source_data, w, h, image, pitch);
      return {};
    case Kind::Dxt5:
      (void)decompress_dxt5_into(source_data, w, h, image, pitch);
      return {};
    case Kind::R8G8B8:
      // The source bytes come in B, G, R order and are swapped, with alpha set to 255. A8R8G8B8
      // below comes in B, G, R, A order.
      convert_rows(src, 3, w, h, out, pitch, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      });
      return {};
    case Kind::A8R8G8B8:
      convert_rows(src, 4, w, h, out, pitch, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      });
      return {};
    case Kind::Rgb8:
      convert_rows(src, 3, w, h, out, pitch, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      });
      return {};
    case Kind::A8:
    case Kind::Grey8:
      // A8 and Grey8 both put their one byte into all three colour channels, with alpha 255.
      convert_rows(src, 1, w, h, out, pitch, [](const std::uint8_t* s, std::uint8_t* d) {
        d[0] = d[1] = d[2] = s[0];
        d[3] = 255;
      });
      return {};
    default:
      break;
  }
  // Palette formats: every index is checked before any pixel is written. Colour word
  // 0xAARRGGBB -> bytes R, G, B, A.
  const std::vector<std::uint32_t>& colors = palette->colors;
  const std::size_t n = std::size_t{w} * h;
  const bool wide = kind == Kind::Index16;
  // Index16 indices are little-endian: the bytes 0x34, 0x12 give index 0x1234.
  const auto index = [wide](const std::uint8_t* s) -> std::size_t { return wide ? (s[0] | s[1] << 8) : s[0]; };
  const std::size_t unit = wide ? 2 : 1;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, index(src + i * unit));
  // For example, with 256 colours the largest allowed index is 255; any index of 256 or more
  // refuses the whole image and writes nothing.
  if (largest >= colors.size()) return std::unexpected(TextureDecodeError::PaletteIndexOutOfRange{});
  convert_rows(src, unit, w, h, out, pitch, [&](const std::uint8_t* s, std::uint8_t* d) {
    const std::uint32_t c = colors[index(s)];
    // For example, the word 0x80FF0000 gives R 255, G 0, B 0, A 128.
    d[0] = static_cast<std::uint8_t>(c >> 16);
    d[1] = static_cast<std::uint8_t>(c >> 8);
    d[2] = static_cast<std::uint8_t>(c);
    d[3] = static_cast<std::uint8_t>(c >> 24);
  });
  return {};
}

Rgba8Result Texture::to_rgba8_vector(std::uint64_t n, const Palette* palette) const {
  // Capping n at a quarter of the limit keeps n * 4 within the limit and within size_t.
  if (n > max_rgba_output_bytes / 4) return std::unexpected(TextureDecodeError::OutputTooLarge{});
  if (auto blocks = check_block_data(); !blocks) return std::unexpected(std::move(blocks).error());
  std::vector<std::uint8_t> out;
  resize_populated(out, static_cast<std::size_t>(n) * 4);
  // A zero-pixel image returns an empty vector before write_rgba8, whose (h - 1) would wrap.
  if (n == 0) return out;
  // The pitch is width * 4, so the rows are packed with no padding.
  auto written = write_rgba8(palette, out.data(), static_cast<std::size_t>(static_cast<std::uint32_t>(width)) * 4);
  if (!written) return std::unexpected(std::move(written).error());
  return out;
}

Rgba8IntoResult Texture::to_rgba8_span(std::uint64_t n, const Palette* palette, std::span<std::uint8_t> out,
                                       std::size_t pitch) const {
  if (n == 0) return {};
  // With pixels, both dimensions are positive 32-bit values (see write_rgba8).
  const std::size_t row_bytes = std::size_t{static_cast<std::uint32_t>(width)} * 4;
  std::size_t last_row = 0;
  // The end of the last row is tested by subtraction so that last_row + row_bytes cannot wrap. For
  // example, w=2, h=3, pitch 10 gives row_bytes 8 and last_row 20, so out needs at least 28 bytes.
  if (pitch < row_bytes ||
      __builtin_mul_overflow(std::size_t{static_cast<std::uint32_t>(height)} - 1, pitch, &last_row) ||
      out.size() < row_bytes || out.size() - row_bytes < last_row) {
    return std::unexpected(TextureDecodeError::OutputBufferTooSmall{});
  }
  // Block data is tested only after the buffer test passes, so a buffer that is too small is
  // reported first.
  if (auto blocks = check_block_data(); !blocks) return std::unexpected(std::move(blocks).error());
  return write_rgba8(palette, out.data(), pitch);
}

}  // namespace vantrel::dat
