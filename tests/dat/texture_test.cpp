// Texture reader and RGBA conversion: field contexts, the negative length, every pixel format,
// the order of the checks and the palette lookup contract.
#include "vantrel/dat/file_type/texture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/dxt.hpp"
#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/prefix_check.hpp"
#include "vantrel/test_support/round_trip.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::colour_block;
using vantrel::test::context_messages;
using vantrel::test::encode;
using vantrel::test::expect_every_prefix_fails;
using vantrel::test::make_texture;
using vantrel::test::same_colour_index;
using Kind = PixelFormatKind;
using Err = TextureDecodeError;

namespace {

using Lookup = std::expected<Palette, std::string>;

// A lookup that serves one palette and counts its calls.
struct PaletteLookup {
  // Returned on every call, whether a palette or a failure text.
  Lookup result;
  // Points at a counter owned by the caller, so counts survive copies of the lookup made inside
  // to_rgba8.
  int* calls;
  // Receives the last DID asked for.
  std::uint32_t* asked;
  Lookup operator()(std::uint32_t did) const {
    ++*calls;
    *asked = did;
    return result;
  }
};

// The default lookup fails, so direct formats are unaffected and palette formats end in
// PaletteUnavailable; the call counters are dropped.
Rgba8Result convert(const Texture& t, Lookup palette = std::unexpected(std::string("no palette"))) {
  int calls = 0;
  std::uint32_t asked = 0;
  return t.to_rgba8(PaletteLookup{std::move(palette), &calls, &asked});
}

// Records a test failure if a conversion consults the palette when it should not.
const auto never_called = [](std::uint32_t) -> Lookup {
  ADD_FAILURE() << "palette lookup called";
  return std::unexpected(std::string("unexpected"));
};

}  // namespace

TEST(TextureUnpack, ReadsBothLayouts) {
  // A direct format has no trailing palette id; P8 and Index16 end with one.
  for (const Texture& t : {make_texture(Kind::A8R8G8B8, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
                           make_texture(Kind::P8, 2, 1, {0, 1}, 0x04000007),
                           make_texture(Kind::Index16, 1, 1, {0, 1}, 0x04000008)}) {
    SCOPED_TRACE(t.format_raw);
    Bytes bytes = encode(t);
    bytes.push_back(0xEE);  // trailing bytes are ignored
    ByteCursor cur(bytes);
    EXPECT_EQ(Texture::unpack(cur).value(), t);
    // The reader stops before the extra byte.
    EXPECT_EQ(cur.position(), bytes.size() - 1);
  }
}

TEST(TextureUnpack, EveryPrefixNamesItsField) {
  const Bytes bytes = encode(make_texture(Kind::P8, 1, 2, {0, 0}, 0x04000001));
  // Every failure must be BinRead carrying the record read error.
  const auto read = [](ByteCursor& cur) -> ReadResult<Texture> {
    auto r = Texture::unpack(cur);
    if (r) return *std::move(r);
    const auto* bin = r.error().get_if<DatError::BinRead>();
    if (bin == nullptr) return std::unexpected(ReadError::message(0, r.error().message()));
    return std::unexpected(bin->error);
  };
  // Six 4-byte header words fill bytes 0 to 23, the two data bytes are 24 and 25, and the palette
  // id starts at 26.
  const char* head[] = {"id", "_unknown", "width", "height", "format_raw", "length"};
  expect_every_prefix_fails(bytes, read, [&](std::size_t n) {
    const std::string field = n < 24 ? head[n / 4] : n < 26 ? "source_data" : "default_palette_id";
    return std::vector<std::string>{"While parsing field '" + field + "' in Texture"};
  });
}

TEST(TextureUnpack, PaletteIdIsReadOnlyForPaletteFormats) {
  // The same bytes without a trailing DID: a palette format needs it, format 21 does not.
  Bytes bytes = encode(make_texture(Kind::A8R8G8B8, 1, 1, {0, 0, 0, 0}));
  // Header words are id, _unknown, width, height, format_raw and length, so byte 16 is the format;
  // four data bytes end at 28, where a P8 reader wants its DID.
  bytes[16] = 41;  // format_raw: P8
  ByteCursor p8(bytes);
  auto r = Texture::unpack(p8);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Binary read error: failed to fill whole buffer at byte 28; While parsing field "
            "'default_palette_id' in Texture");

  bytes[16] = 21;  // format_raw
  ByteCursor argb(bytes);
  const Texture t = Texture::unpack(argb).value();
  EXPECT_FALSE(t.default_palette_id.has_value());
  EXPECT_EQ(t.source_data, (Bytes{0, 0, 0, 0}));
}

TEST(TextureUnpack, NegativeLengthFailsAtByteTwentyFourWithoutContext) {
  Bytes bytes = encode(make_texture(Kind::A8, 1, 1, {9, 9, 9, 9}));
  // Bytes 20 to 23 are the length field.
  for (std::size_t i = 20; i < 24; ++i) bytes[i] = 0xFF;  // length -1
  ByteCursor cur(bytes);
  auto r = Texture::unpack(cur);
  ASSERT_FALSE(r.has_value());
  const auto* bin = r.error().get_if<DatError::BinRead>();
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->error.kind(), ReadError::Kind::Message);
  // The error points just past the length and carries no field context.
  EXPECT_EQ(bin->error.position(), 24u);
  EXPECT_TRUE(bin->error.context().empty());
  // The failed read leaves the cursor at its start.
  EXPECT_EQ(cur.position(), 0u);
}

TEST(TexturePack, WritesWhatUnpackReadsByteForByte) {
  Texture with_unknown = make_texture(Kind::A8, 2, 1, {7, 8});
  with_unknown._unknown = 0xDEADBEEF;
  // Negative and zero sizes are stored as given; pack does not check them.
  Texture negative_size = make_texture(Kind::Dxt1, -4, 0, {});
  negative_size.id = 0x06000099;
  for (const Texture& t : {make_texture(Kind::A8R8G8B8, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
                           make_texture(Kind::P8, 2, 1, {0, 1}, 0x04000007),
                           make_texture(Kind::Index16, 1, 1, {0, 1}, 0),
                           make_texture(Kind::Unknown, 0, 0, {}), with_unknown, negative_size,
                           make_texture(PixelFormatKind{0x12345678}, 1, 1, {9})}) {
    SCOPED_TRACE(t.format_raw);
    // 24 header bytes, the data, and 4 more when a palette id is stored.
    vantrel::test::expect_pack_round_trip(t, 24 + t.source_data.size() + (t.default_palette_id ? 4 : 0));
  }
  // The layout, field by field.
  EXPECT_EQ(encode(with_unknown), vantrel::test::hex(
                                      "01 00 00 06  EF BE AD DE  02 00 00 00  01 00 00 00"  // id _unknown w h
                                      "1C 00 00 00  02 00 00 00  07 08"));                // format length data
}

// Pack checks that length equals the data size and that a palette id is present exactly when the
// format needs one.
TEST(TexturePack, RefusesTexturesThatWouldNotReadBack) {
  struct Case {
    const char* name;
    void (*spoil)(Texture&);
    std::string text;
  };
  const Case cases[] = {
      {"length above the data", [](Texture& t) { t.length = 3; },
       "Texture 0x06000001 has length 3 for 2 data bytes"},
      {"length below the data", [](Texture& t) { t.length = 1; },
       "Texture 0x06000001 has length 1 for 2 data bytes"},
      {"negative length", [](Texture& t) { t.length = -2; },
       "Texture 0x06000001 has length -2 for 2 data bytes"},
      {"palette format without its id", [](Texture& t) { t.default_palette_id.reset(); },
       "Texture 0x06000001 of format 41 has no default_palette_id"},
      {"index16 without its id",
       [](Texture& t) {
         t.format_raw = 101;
         t.default_palette_id.reset();
       },
       "Texture 0x06000001 of format 101 has no default_palette_id"},
      {"palette id on a direct format", [](Texture& t) { t.format_raw = 21; },
       "Texture 0x06000001 of format 21 cannot store a default_palette_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = make_texture(Kind::P8, 2, 1, {0, 1}, 0x04000001);
    c.spoil(t);
    ByteBuffer buf;
    buf.write_u8(0xAA);  // something already written: the refusal is positioned after it
    const auto r = t.pack(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
    EXPECT_EQ(r.error().text(), c.text);
    // The error position is the buffer's size when pack refused.
    EXPECT_EQ(r.error().position(), 1u);
    EXPECT_EQ(buf.size(), 1u);  // nothing of the texture written
  }
}

TEST(PixelFormat, UnlistedCodesKeepTheirRawValue) {
  // Known codes map to their kind, unknown ones to Other, and the raw value is kept either way.
  EXPECT_EQ(PixelFormat::from_raw(41), (PixelFormat{Kind::P8, 41}));
  EXPECT_EQ(PixelFormat::from_raw(0x31545844), (PixelFormat{Kind::Dxt1, 0x31545844}));
  EXPECT_EQ(PixelFormat::from_raw(22), (PixelFormat{Kind::Other, 22}));
  EXPECT_EQ(PixelFormat::from_raw(0xFFFFFFFF), (PixelFormat{Kind::Other, 0xFFFFFFFF}));
}

TEST(TextureToRgba8, DirectFormatsPutChannelsInPlace) {
  struct Case {
    Kind format;
    Bytes data;
    Bytes want;
  };
  // R8G8B8 and A8R8G8B8 are stored blue first, so 10 20 30 becomes 30 20 10; Rgb8 keeps its order;
  // A8 and Grey8 copy the byte into all three colour channels with alpha 255.
  const Case cases[] = {
      {Kind::R8G8B8, {0x10, 0x20, 0x30}, {0x30, 0x20, 0x10, 255}},
      {Kind::Rgb8, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 255}},
      {Kind::A8R8G8B8, {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10, 0x40}},
      {Kind::A8, {0x7C}, {0x7C, 0x7C, 0x7C, 255}},
      {Kind::Grey8, {0x7C}, {0x7C, 0x7C, 0x7C, 255}},
      {Kind::Grey8, {0x7C, 0x01}, {0x7C, 0x7C, 0x7C, 255}},  // surplus bytes ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.format));
    EXPECT_EQ(make_texture(c.format, 1, 1, c.data).to_rgba8(never_called).value(), c.want);
  }
}

TEST(TextureToRgba8, PixelsKeepStoredOrder) {
  const Texture t = make_texture(Kind::A8, 2, 2, {1, 2, 3, 4});
  // Output is row-major in stored order, one RGBA quad per source byte.
  EXPECT_EQ(t.to_rgba8(never_called).value(),
            (Bytes{1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255}));
}

TEST(TextureToRgba8, FailuresInCheckOrder) {
  const Palette two{0x04000001, {0xFF000000, 0xFFFFFFFF}};
  struct Case {
    const char* what;
    Texture texture;
    Lookup palette;
    std::size_t want_index;  // TextureDecodeError::Variant index
  };
  // The cases fix the check order: size overflow before format and palette id, missing palette id
  // before the lookup, a failing lookup before the data length, and the index range only once the
  // palette has arrived.
  const Case cases[] = {
      {"format 20 one byte short", make_texture(Kind::R8G8B8, 2, 1, Bytes(5)), two, 2},
      {"format 21 one byte short", make_texture(Kind::A8R8G8B8, 1, 1, Bytes(3)), two, 2},
      {"format 28 one byte short", make_texture(Kind::A8, 2, 2, Bytes(3)), two, 2},
      {"P8 one byte short", make_texture(Kind::P8, 2, 2, Bytes(3), 1), two, 2},
      {"INDEX16 one byte short", make_texture(Kind::Index16, 2, 1, Bytes(3), 1), two, 2},
      {"R5G6B5", make_texture(Kind::R5G6B5, 1, 1, Bytes(8)), two, 1},
      {"A4R4G4B4", make_texture(Kind::A4R4G4B4, 1, 1, Bytes(8)), two, 1},
      {"unknown", make_texture(Kind::Unknown, 1, 1, Bytes(8)), two, 1},
      {"overflow before format", make_texture(Kind::Unknown, -1, -1, {}), two, 3},
      {"overflow before palette id", make_texture(Kind::P8, INT_MIN, 2, {}), two, 3},
      {"palette id before lookup", make_texture(Kind::P8, 0, 0, {}), two, 4},
      {"lookup before length", make_texture(Kind::P8, 1, 1, {}, 1), std::unexpected("gone"), 0},
      {"index equal to count", make_texture(Kind::P8, 2, 1, {1, 2}, 1), two, 5},
      {"16-bit index 256", make_texture(Kind::Index16, 1, 1, {0x00, 0x01}, 1), two, 5},
      {"negative width, short data", make_texture(Kind::A8, -1, 1, Bytes(4)), two, 2},
      {"DXT wider than the limit", make_texture(Kind::Dxt1, -1, 1, {}), two, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = convert(c.texture, c.palette);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value().index(), c.want_index) << r.error().message();
  }
}

TEST(TextureToRgba8, UnsupportedFormatCarriesTheFormat) {
  auto r = make_texture(PixelFormatKind{0x12345678}, 1, 1, {}).to_rgba8(never_called);
  ASSERT_TRUE(r.error().is<Err::UnsupportedFormat>());
  EXPECT_EQ(r.error().get_if<Err::UnsupportedFormat>()->format, (PixelFormat{Kind::Other, 0x12345678}));
  auto r23 = make_texture(Kind::R5G6B5, 1, 1, {}).to_rgba8(never_called);
  // R5G6B5 is reported with its kind and raw code 23.
  EXPECT_EQ(r23.error().get_if<Err::UnsupportedFormat>()->format, (PixelFormat{Kind::R5G6B5, 23}));
}

TEST(TextureToRgba8, PaletteColourWordBecomesRgba) {
  // Colour words 0xAARRGGBB; the last index is count - 1.
  const Palette pal{0x04000009, {0x80112233, 0x00FFFFFF, 0xFFA0B0C0}};
  struct Case {
    Texture texture;
    Bytes want;
  };
  const Case cases[] = {
      {make_texture(Kind::P8, 1, 1, {0}, 0x04000009), {0x11, 0x22, 0x33, 0x80}},
      {make_texture(Kind::P8, 2, 1, {2, 1}, 0x04000009), {0xA0, 0xB0, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
      {make_texture(Kind::Index16, 1, 1, {0x02, 0x00}, 0x04000009), {0xA0, 0xB0, 0xC0, 0xFF}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    std::uint32_t asked = 0;
    EXPECT_EQ(c.texture.to_rgba8(PaletteLookup{pal, &calls, &asked}).value(), c.want);
    // Exactly one lookup per conversion, using the texture's default_palette_id.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(asked, 0x04000009u);
  }
}

TEST(TextureToRgba8, LookupFailurePassesItsTextUnchanged) {
  auto r = convert(make_texture(Kind::Index16, 1, 1, {0, 0}, 7),
                   std::unexpected(std::string("palette 04000007: not found")));
  ASSERT_TRUE(r.error().is<Err::PaletteUnavailable>());
  EXPECT_EQ(r.error().get_if<Err::PaletteUnavailable>()->message, "palette 04000007: not found");
}

TEST(TextureToRgba8, ZeroSizedImages) {
  // Zero-area direct images give empty output without a lookup.
  EXPECT_TRUE(make_texture(Kind::R8G8B8, 0, 5, {}).to_rgba8(never_called).value().empty());
  EXPECT_TRUE(make_texture(Kind::A8R8G8B8, 5, 0, {}).to_rgba8(never_called).value().empty());
  // A palette format still needs its id and a palette first.
  EXPECT_TRUE(convert(make_texture(Kind::P8, 0, 0, {})).error().is<Err::MissingPaletteId>());
  EXPECT_TRUE(convert(make_texture(Kind::P8, 0, 0, {}, 1)).error().is<Err::PaletteUnavailable>());
  // An empty palette is enough when no pixel indexes into it.
  EXPECT_TRUE(convert(make_texture(Kind::P8, 0, 0, {}, 1), Palette{}).value().empty());
}

TEST(TextureToRgba8, SmallBlockImagesGoToTheDecodersWhateverTheDataHolds) {
  const auto block = colour_block(0xFFFF, 0x0000, same_colour_index(2));
  const Bytes data(block.begin(), block.end());
  EXPECT_EQ(make_texture(Kind::Dxt1, 4, 4, data).to_rgba8(never_called).value(),
            decompress_dxt1(data, 4, 4).value());
  // Missing blocks are transparent black.
  EXPECT_EQ(make_texture(Kind::Dxt5, 8, 4, data).to_rgba8(never_called).value(), Bytes(8 * 4 * 4, 0));
}

TEST(TextureToRgba8, BlockDataCoveringLessThanHalfOfALargeImageIsRefused) {
  // 16384 x 16384 over no data at all: refused, naming the sizes, before 1 GiB is allocated.
  const Texture huge = make_texture(Kind::Dxt1, 16384, 16384, {});
  EXPECT_FALSE(huge.may_convert());
  const auto r = huge.to_rgba8(never_called);
  ASSERT_TRUE(r.error().is<Err::TooFewBlocks>());
  const auto& e = *r.error().get_if<Err::TooFewBlocks>();
  // 16384 / 4 = 4096 blocks per side, 16777216 in all, and none are held.
  EXPECT_EQ(e.blocks_needed, std::uint64_t{4096} * 4096);
  EXPECT_EQ(r.error().message(), "block data too short: a 16384 x 16384 image needs 16777216 blocks, its 0 data "
                                 "bytes hold 0 (fewer than half)");
  Bytes none;
  // With an empty output buffer, the buffer check is reported rather than the block shortfall.
  EXPECT_TRUE(huge.to_rgba8_into(never_called, none, 16384 * 4).error().is<Err::OutputBufferTooSmall>());

  // 136 x 128 needs 34 x 32 = 1088 blocks: 544 decode (the rest transparent), 543 do not.
  const std::size_t needed = 34 * 32;
  for (const Kind kind : {Kind::Dxt1, Kind::Dxt3, Kind::Dxt5}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(kind));
    const std::size_t block = kind == Kind::Dxt1 ? 8 : 16;
    // Blocks that decode to opaque pixels: DXT1 zeros (black), DXT3 and DXT5 ones (white).
    const std::uint8_t fill = kind == Kind::Dxt1 ? 0x00 : 0xFF;
    const Texture half = make_texture(kind, 136, 128, Bytes(needed / 2 * block, fill));
    const Texture less = make_texture(kind, 136, 128, Bytes(needed / 2 * block - 1, fill));
    EXPECT_TRUE(half.may_convert());
    EXPECT_FALSE(less.may_convert());
    const auto image = half.to_rgba8(never_called).value();
    // Alpha of the first pixel, which lies in a held block.
    EXPECT_EQ(image[3], 255);               // first block held: opaque
    EXPECT_EQ(image[image.size() - 1], 0);  // last block missing: transparent
    const auto refused = less.to_rgba8(never_called);
    ASSERT_TRUE(refused.error().is<Err::TooFewBlocks>());
    EXPECT_EQ(refused.error().get_if<Err::TooFewBlocks>()->blocks_held, needed / 2 - 1);
    Bytes buffer(136 * 128 * 4, 0xEE);
    EXPECT_TRUE(less.to_rgba8_into(never_called, buffer, 136 * 4).error().is<Err::TooFewBlocks>());
    // The refusal leaves the caller's buffer untouched.
    EXPECT_EQ(buffer, Bytes(136 * 128 * 4, 0xEE));
  }
}

// may_convert predicts the outcome of to_rgba8 without consulting a palette.
TEST(Texture, MayConvertAnswersForEveryFormatWithoutAPalette) {
  struct Case {
    const char* what;
    Texture texture;
    bool want;
  };
  const Case cases[] = {
      {"format 20 exact", make_texture(Kind::R8G8B8, 2, 1, Bytes(6)), true},
      {"format 20 one byte short", make_texture(Kind::R8G8B8, 2, 1, Bytes(5)), false},
      {"P8 short, whatever the palette", make_texture(Kind::P8, 2, 2, Bytes(3), 1), false},
      {"INDEX16 exact", make_texture(Kind::Index16, 2, 1, Bytes(4), 1), true},
      {"small DXT without data", make_texture(Kind::Dxt5, 8, 4, {}), true},
      {"an unconverted format, whatever its data", make_texture(Kind::R5G6B5, 64, 64, Bytes(64 * 64 * 2)), false},
      {"sizes whose product overflows", make_texture(Kind::A8, -1, -1, {}), false},
      {"a zero size", make_texture(Kind::A8, 0, 5, {}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.texture.may_convert(), c.want);
  }
}

TEST(TextureToRgba8Into, WritesTheSameImageAtAnyPitchAndLeavesTheGapsAlone) {
  const Palette pal{0x04000009, {0x80112233, 0x00FFFFFF, 0xFFA0B0C0}};
  Bytes dxt;
  // Six blocks cover 9 x 6 and 9 x 5 (3 x 2 blocks) and 7 x 7 (2 x 2), so partial edge blocks are
  // exercised.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const auto block = colour_block(static_cast<std::uint16_t>(0x1234 * i), 0x8410, 0x1B1B1B1B * i);
    dxt.insert(dxt.end(), block.begin(), block.end());
    dxt.insert(dxt.end(), block.begin(), block.end());  // DXT3/5: the same bytes as alpha
  }
  const Texture textures[] = {
      make_texture(Kind::R8G8B8, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
      make_texture(Kind::A8R8G8B8, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
      make_texture(Kind::Rgb8, 1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
      make_texture(Kind::Grey8, 3, 1, {7, 8, 9}),
      make_texture(Kind::P8, 2, 2, {0, 1, 2, 1}, 0x04000009),
      make_texture(Kind::Index16, 2, 1, {2, 0, 0, 0}, 0x04000009),
      make_texture(Kind::Dxt1, 9, 6, dxt),
      make_texture(Kind::Dxt3, 9, 5, dxt),
      make_texture(Kind::Dxt5, 7, 7, dxt),
  };
  for (const Texture& t : textures) {
    SCOPED_TRACE(t.format_raw);
    const Bytes want = convert(t, pal).value();
    const auto w = static_cast<std::size_t>(t.width), h = static_cast<std::size_t>(t.height);
    // A tight pitch and a pitch with 5 spare bytes per row; the spare bytes must keep their 0xCD
    // fill.
    for (const std::size_t pitch : {w * 4, w * 4 + 5}) {
      Bytes buffer(pitch * h, 0xCD);
      int calls = 0;
      std::uint32_t asked = 0;
      ASSERT_TRUE(t.to_rgba8_into(PaletteLookup{pal, &calls, &asked}, buffer, pitch).has_value());
      EXPECT_LE(calls, 1);
      for (std::size_t y = 0; y < h; ++y) {
        const auto row = buffer.begin() + static_cast<std::ptrdiff_t>(y * pitch);
        EXPECT_TRUE(std::equal(row, row + static_cast<std::ptrdiff_t>(w * 4), want.begin() + static_cast<std::ptrdiff_t>(y * w * 4)));
        EXPECT_TRUE(std::all_of(row + static_cast<std::ptrdiff_t>(w * 4), row + static_cast<std::ptrdiff_t>(pitch),
                                [](auto b) { return b == 0xCD; }));
      }
    }
  }
}

TEST(TextureToRgba8Into, FailsBeforeWritingAnything) {
  const Palette two{0x04000001, {0xFF000000, 0xFFFFFFFF}};
  struct Case {
    const char* what;
    Texture texture;
    std::size_t size, pitch;
    std::size_t want_index;  // TextureDecodeError::Variant index
  };
  // The span holds the first size bytes of a 64-byte buffer; a pitch of 7 is less than the 8 bytes
  // of one row.
  const Case cases[] = {
      {"rows narrower than the image", make_texture(Kind::A8, 2, 2, Bytes(4)), 64, 7, 7},
      {"buffer one byte short", make_texture(Kind::A8, 2, 2, Bytes(4)), 10 + 8 - 1, 10, 7},  // (h-1) x pitch + w x 4
      {"DXT wider than any buffer", make_texture(Kind::Dxt1, -1, 1, {}), 64, 64, 7},
      {"data checked before the buffer", make_texture(Kind::A8, 2, 2, Bytes(3)), 0, 0, 2},
      {"index found before writing", make_texture(Kind::P8, 2, 1, {1, 2}, 1), 64, 8, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes buffer(64, 0xEE);
    int calls = 0;
    std::uint32_t asked = 0;
    // Failures must come before the first write, so the whole 64-byte buffer must still hold 0xEE.
    auto r = c.texture.to_rgba8_into(PaletteLookup{two, &calls, &asked}, std::span(buffer).first(c.size), c.pitch);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().value().index(), c.want_index) << r.error().message();
    EXPECT_EQ(buffer, Bytes(64, 0xEE));
  }
  // An image without pixels needs no buffer.
  EXPECT_TRUE(make_texture(Kind::A8, 0, 3, {}).to_rgba8_into(never_called, {}, 0).has_value());
}
