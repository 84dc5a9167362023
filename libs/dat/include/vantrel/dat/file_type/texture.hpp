#pragma once
// Texture (DID top byte 0x06): one image, its pixel format and, for palette formats, the DID of
// the palette that colours it.
//
//   offset  0       id                  u32
//           4       _unknown            u32   kept, never interpreted
//           8       width               i32
//          12       height              i32
//          16       format_raw          u32   pixel-format code (PixelFormatKind)
//          20       length              i32   byte count of source_data, never negative
//          24       source_data         length bytes, top row first, rows left to right
//          24+len   default_palette_id  u32   only for format codes 41 and 101

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/error.hpp"
#include "vantrel/dat/file_type/palette.hpp"

namespace vantrel::dat {

// The pixel-format codes this system knows. 243 and 244 are its own codes; the three block
// formats are the little-endian words of the letters "DXT1", "DXT3", "DXT5". Other stands for
// any code not listed (PixelFormat keeps the raw code beside it).
enum class PixelFormatKind : std::uint32_t {
  Unknown = 0,
  R8G8B8 = 20,      // b0 b1 b2 = B G R
  A8R8G8B8 = 21,    // b0 b1 b2 b3 = B G R A
  R5G6B5 = 23,      // recognised, not converted
  A4R4G4B4 = 26,    // recognised, not converted
  A8 = 28,          // one byte shown as opaque grey
  P8 = 41,          // one byte palette index
  Index16 = 101,    // u16 little-endian palette index
  Rgb8 = 243,       // b0 b1 b2 = R G B
  Grey8 = 244,      // one byte, opaque grey (as A8)
  Dxt1 = 0x31545844,
  Dxt3 = 0x33545844,
  Dxt5 = 0x35545844,
  Other = 0xFFFFFFFF,  // an unlisted code; see PixelFormat::raw
};

struct PixelFormat {
  PixelFormatKind kind = PixelFormatKind::Unknown;
  std::uint32_t raw = 0;  // the code as stored, whatever the kind

  // Maps a stored code onto its kind, Other for every unlisted code.
  [[nodiscard]] static PixelFormat from_raw(std::uint32_t raw) noexcept;
  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

// Why to_rgba8 produced no pixels. Variants in this order:
class TextureDecodeError {
 public:
  struct PaletteUnavailable {
    std::string message;  // the palette lookup's own text, unchanged
  };
  struct UnsupportedFormat {
    PixelFormat format;  // codes 0, 23, 26 and every unlisted code
  };
  struct DataTooShort {};            // source_data holds fewer bytes than n pixels need
  struct DimensionOverflow {};       // width x height does not fit a 64-bit pixel count
  struct MissingPaletteId {};        // format 41 or 101 without default_palette_id
  struct PaletteIndexOutOfRange {};  // an index not below the palette's colour count
  struct OutputTooLarge {};          // n x 4 bytes exceeds max_rgba_output_bytes (1 GiB)
  struct OutputBufferTooSmall {};    // to_rgba8_into: the caller's buffer or pitch is too small
  // A block format whose data covers less than half of a large image (dxt_data_sufficient).
  struct TooFewBlocks {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t data_bytes = 0;
    std::uint64_t blocks_needed = 0;
    std::uint64_t blocks_held = 0;
  };

  using Variant = std::variant<PaletteUnavailable, UnsupportedFormat, DataTooShort,
                               DimensionOverflow, MissingPaletteId, PaletteIndexOutOfRange,
                               OutputTooLarge, OutputBufferTooSmall, TooFewBlocks>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  TextureDecodeError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }
  // A one-line description, e.g. "unsupported pixel format 23".
  [[nodiscard]] std::string message() const;

 private:
  Variant value_;
};

using Rgba8Result = std::expected<std::vector<std::uint8_t>, TextureDecodeError>;
using Rgba8IntoResult = std::expected<void, TextureDecodeError>;

struct Texture {
  std::uint32_t id = 0;
  std::uint32_t _unknown = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t format_raw = 0;
  std::int32_t length = 0;
  std::vector<std::uint8_t> source_data;
  std::optional<std::uint32_t> default_palette_id;  // only for formats 41 and 101

  // Reads a texture from the cursor. A record cut short fails as DatError::BinRead whose read
  // error names the field: "While parsing field '<id|_unknown|width|height|format_raw|length|
  // source_data|default_palette_id>' in Texture". A negative length fails at byte 24, before any
  // pixel data, with no field context. On failure the cursor is back where the record began.
  [[nodiscard]] static std::expected<Texture, DatError> unpack(ByteCursor& cur);

  // Appends the record in the layout unpack reads, so that unpacking the bytes gives an equal
  // texture. Refuses, writing nothing, a texture that would not read back as itself: a length
  // that is negative or differs from source_data's size, a palette format (41, 101) without
  // default_palette_id, or another format with one. The refusal is a message positioned at the
  // buffer's position.
  [[nodiscard]] WriteResult pack(ByteBuffer& buf) const;

  [[nodiscard]] PixelFormat format() const noexcept { return PixelFormat::from_raw(format_raw); }

  // Converts the image to RGBA8: exactly width x height x 4 bytes, top row first. Checks, in
  // order: the pixel count (DimensionOverflow); for formats 41 and 101 the palette id
  // (MissingPaletteId), one call of lookup(default_palette_id) (PaletteUnavailable with its text)
  // and the data length (DataTooShort), then every index (PaletteIndexOutOfRange); for the direct
  // formats the data length (DataTooShort); unlisted or unconverted codes give UnsupportedFormat.
  // Block formats go to the DXT decoders (missing blocks stay transparent black). An output above
  // max_rgba_output_bytes is OutputTooLarge; then block data that covers less than half of a
  // large image is TooFewBlocks, naming the sizes (dxt_data_sufficient). Both are found before
  // the output is allocated. Failures return no pixels.
  //
  // lookup: callable taking a palette DID (u32) and returning std::expected<Palette,
  // std::string>. It is called at most once, only for formats 41 and 101.
  template <class Lookup>
    requires std::invocable<Lookup&, std::uint32_t>
  [[nodiscard]] Rgba8Result to_rgba8(Lookup&& lookup) const;

  // The same conversion into a caller's buffer, so that repeated conversions reuse one
  // allocation: row y of the image starts at out[y x pitch] and takes width x 4 bytes; the bytes
  // between rows are left alone. The checks and their order are those of to_rgba8, except that
  // in place of OutputTooLarge the buffer is checked: OutputBufferTooSmall when pitch is below
  // width x 4 or out is shorter than (height - 1) x pitch + width x 4 (then TooFewBlocks). Every
  // failure, including PaletteIndexOutOfRange, is found before a byte is written. An image
  // without pixels writes nothing and needs no buffer.
  template <class Lookup>
    requires std::invocable<Lookup&, std::uint32_t>
  [[nodiscard]] Rgba8IntoResult to_rgba8_into(Lookup&& lookup, std::span<std::uint8_t> out,
                                              std::size_t pitch) const;

  // False when the conversion is sure to fail, whatever the palette: dimensions whose product
  // overflows, a format that is not converted, direct and palette formats holding fewer bytes
  // than width x height pixels need, block formats refused as TooFewBlocks. True otherwise. A
  // caller that allocates the output before converting asks this first, so that such a texture
  // costs no allocation.
  [[nodiscard]] bool may_convert() const noexcept;

  friend bool operator==(const Texture&, const Texture&) = default;

 private:
  // TooFewBlocks for a block format whose data covers too little of the image; nothing otherwise.
  [[nodiscard]] std::expected<void, TextureDecodeError> check_block_data() const;
  [[nodiscard]] std::expected<std::uint64_t, TextureDecodeError> pixel_count() const noexcept;
  // The checks after the palette lookup and before any output: the data length of the direct
  // and palette formats, and the format itself. Returns the pixel count.
  [[nodiscard]] std::expected<std::uint64_t, TextureDecodeError> check_source(std::uint64_t n) const;
  // Everything checked before output: pixel count, palette id and lookup (palette is set for
  // formats 41 and 101), then check_source.
  template <class Lookup>
  [[nodiscard]] std::expected<std::uint64_t, TextureDecodeError> prepare(Lookup& lookup,
                                                                         std::optional<Palette>& palette) const;
  // Writes the checked image at out, rows pitch bytes apart; fails only with
  // PaletteIndexOutOfRange, before writing.
  [[nodiscard]] Rgba8IntoResult write_rgba8(const Palette* palette, std::uint8_t* out, std::size_t pitch) const;
  [[nodiscard]] Rgba8Result to_rgba8_vector(std::uint64_t n, const Palette* palette) const;
  [[nodiscard]] Rgba8IntoResult to_rgba8_span(std::uint64_t n, const Palette* palette,
                                              std::span<std::uint8_t> out, std::size_t pitch) const;
};

template <class Lookup>
std::expected<std::uint64_t, TextureDecodeError> Texture::prepare(Lookup& lookup,
                                                                  std::optional<Palette>& palette) const {
  auto n = pixel_count();
  if (!n) return std::unexpected(std::move(n).error());
  const PixelFormatKind kind = format().kind;
  if (kind == PixelFormatKind::P8 || kind == PixelFormatKind::Index16) {
    if (!default_palette_id) return std::unexpected(TextureDecodeError::MissingPaletteId{});
    std::expected<Palette, std::string> p = std::invoke(lookup, *default_palette_id);
    if (!p) return std::unexpected(TextureDecodeError::PaletteUnavailable{std::move(p).error()});
    palette.emplace(*std::move(p));
  }
  return check_source(*n);
}

template <class Lookup>
  requires std::invocable<Lookup&, std::uint32_t>
Rgba8Result Texture::to_rgba8(Lookup&& lookup) const {
  std::optional<Palette> palette;
  const auto n = prepare(lookup, palette);
  if (!n) return std::unexpected(n.error());
  return to_rgba8_vector(*n, palette ? &*palette : nullptr);
}

template <class Lookup>
  requires std::invocable<Lookup&, std::uint32_t>
Rgba8IntoResult Texture::to_rgba8_into(Lookup&& lookup, std::span<std::uint8_t> out, std::size_t pitch) const {
  std::optional<Palette> palette;
  const auto n = prepare(lookup, palette);
  if (!n) return std::unexpected(n.error());
  return to_rgba8_span(*n, palette ? &*palette : nullptr, out, pitch);
}

}  // namespace vantrel::dat
