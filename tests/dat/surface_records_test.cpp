// Palette, SurfaceTexture and Surface readers: layouts, branches, counted lists and the exact
// context line of every truncation.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/prefix_check.hpp"
#include "vantrel/test_support/round_trip.hpp"
#include "vantrel/test_support/texture_builder.hpp"

using namespace vantrel::dat;
using vantrel::test::context_messages;
using vantrel::test::encode;
using vantrel::test::expect_every_prefix_fails;
using vantrel::test::expect_pack_round_trip;
using vantrel::test::hex;

namespace {

using Strings = std::vector<std::string>;

// Builds one context line exactly as the readers phrase it.
std::string in(std::string_view record, std::string_view field) {
  return "While parsing field '" + std::string(field) + "' in " + std::string(record);
}

// Wraps the static unpack in a callable object so a record type can be passed to the prefix
// helper.
template <class Record>
constexpr auto unpack = [](ByteCursor& cur) { return Record::unpack(cur); };

// Textured surfaces carry texture refs and no colour, so they are 24 bytes; solid ones carry a
// colour instead and are 20.
Surface textured(std::uint32_t type) {
  return Surface{type, std::nullopt, TextureRefs{0x05000010, 0x04000020}, 0.25f, 0.5f, 0.75f};
}
Surface solid(std::uint32_t type) {
  return Surface{type, 0x80FF0000u, std::nullopt, 0.25f, 0.5f, 0.75f};
}

}  // namespace

TEST(Surface, FlagBitsOneAndTwoChooseTheBranch) {
  struct Case {
    std::uint32_t type;
    bool textured;
  };
  // Setting bit 0x2 or 0x4 makes a surface textured; 0x11, 0x1, 0x50 and 0xFFFFFFF9 have both bits
  // clear.
  for (const Case c : {Case{0x2, true}, Case{0x4, true}, Case{0x6, true}, Case{0x11, false},
                       Case{0x1, false}, Case{0x50, false}, Case{0xFFFFFFF9, false}}) {
    SCOPED_TRACE(c.type);
    const Surface want = c.textured ? textured(c.type) : solid(c.type);
    const Bytes bytes = encode(want);
    // 4-byte type, then 8 bytes of refs or 4 of colour, then three 4-byte floats.
    EXPECT_EQ(bytes.size(), c.textured ? 24u : 20u);
    ByteCursor cur(bytes);
    EXPECT_EQ(Surface::unpack(cur).value(), want);
    EXPECT_EQ(cur.position(), bytes.size());
  }
}

TEST(Surface, ReadsTexturedFieldsAtTheirOffsets) {
  const Bytes bytes = hex(
      "02 00 00 00"    //  0 surface_type 0x2
      "10 00 00 05"    //  4 orig_texture_id 0x05000010
      "20 00 00 04"    //  8 orig_palette_id 0x04000020
      "00 00 80 3F"    // 12 translucency 1.0
      "00 00 00 40"    // 16 luminosity 2.0
      "00 00 40 40");  // 20 diffuse 3.0
  ByteCursor cur(bytes);
  const Surface s = Surface::unpack(cur).value();
  EXPECT_EQ(s.texture_refs, (TextureRefs{0x05000010, 0x04000020}));
  EXPECT_FALSE(s.color_value.has_value());
  EXPECT_EQ(s.translucency, 1.0f);
  EXPECT_EQ(s.luminosity, 2.0f);
  EXPECT_EQ(s.diffuse, 3.0f);  EXPECT_EQ(encode(s), bytes);  // and writes back to the same bytes
}

TEST(Surface, EveryTexturedPrefixNamesItsField) {
  expect_every_prefix_fails(encode(textured(0x2)), unpack<Surface>, [](std::size_t n) -> Strings {
    // n / 4 is the word being read when the data runs out; ref fields are nested, so they report
    // two lines, innermost first.
    switch (n / 4) {
      case 0: return {in("Surface", "surface_type")};
      case 1: return {in("TextureRefs", "orig_texture_id"), in("Surface", "texture_refs")};
      case 2: return {in("TextureRefs", "orig_palette_id"), in("Surface", "texture_refs")};
      case 3: return {in("Surface", "translucency")};
      case 4: return {in("Surface", "luminosity")};
      default: return {in("Surface", "diffuse")};
    }
  });
}

TEST(Surface, EverySolidPrefixNamesItsField) {
  const char* fields[] = {"surface_type", "color_value", "translucency", "luminosity", "diffuse"};
  expect_every_prefix_fails(encode(solid(0x11)), unpack<Surface>, [&](std::size_t n) -> Strings {
    // Solid surfaces are five plain 4-byte fields, so n / 4 indexes the field list directly.
    return {in("Surface", fields[n / 4])};
  });
}

TEST(Surface, PackWritesWhatUnpackReads) {
  // 0xFFFFFFFF has both branch bits set, so it is textured.
  for (const std::uint32_t type : {0x2u, 0x4u, 0x6u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    expect_pack_round_trip(textured(type), 24);
  }
  for (const std::uint32_t type : {0x0u, 0x11u, 0x41u, 0xFFFFFFF9u}) {
    SCOPED_TRACE(type);
    expect_pack_round_trip(solid(type), 20);
  }
  // Floats keep their bits, a NaN's payload and a negative zero included.
  const Bytes bytes = hex("11000000 FF00FF00 0100C07F 00000080 0000807F");
  ByteCursor cur(bytes);
  // The bytes are compared after re-encoding, so floats must travel as raw bits and not be
  // normalised.
  EXPECT_EQ(encode(Surface::unpack(cur).value()), bytes);
}

// Pack checks that the stored branch matches the flag bits before writing, and prints the type as
// eight hex digits.
TEST(Surface, PackRefusesABranchThatDisagreesWithTheFlags) {
  struct Case {
    std::uint32_t type;
    std::optional<std::uint32_t> color;
    std::optional<TextureRefs> refs;
    const char* text;
  };
  const TextureRefs refs{0x05000001, 0};
  const Case cases[] = {
      {0x2, 0xFF000000u, std::nullopt, "Surface of type 0x00000002 needs texture_refs and no color_value"},
      {0x4, 0xFF000000u, refs, "Surface of type 0x00000004 needs texture_refs and no color_value"},
      {0x6, std::nullopt, std::nullopt, "Surface of type 0x00000006 needs texture_refs and no color_value"},
      {0x11, std::nullopt, refs, "Surface of type 0x00000011 needs color_value and no texture_refs"},
      {0x0, std::nullopt, std::nullopt, "Surface of type 0x00000000 needs color_value and no texture_refs"},
      {0x1, 0xFF000000u, refs, "Surface of type 0x00000001 needs color_value and no texture_refs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ByteBuffer buf;
    const auto r = Surface{c.type, c.color, c.refs, 0, 0, 0}.pack(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
    EXPECT_EQ(r.error().text(), c.text);
    // A refused surface leaves the buffer empty.
    EXPECT_EQ(buf.size(), 0u);
  }
}

TEST(SurfaceTexture, CountSitsAtOffsetNine) {
  const Bytes bytes = hex(
      "01 00 00 05"    //  0 id 0x05000001
      "07 00 00 00"    //  4 unknown_int
      "AB"             //  8 unknown_byte
      "01 00 00 00"    //  9 textures count 1
      "01 00 00 06"    // 13 texture DID 0x06000001
      "FF");           // 17 trailing byte, ignored
  ByteCursor cur(bytes);
  const SurfaceTexture st = SurfaceTexture::unpack(cur).value();
  EXPECT_EQ(st, (SurfaceTexture{0x05000001, 7, 0xAB, {0x06000001}}));
  // Position 17 shows the trailing byte is left unread.
  EXPECT_EQ(cur.position(), 17u);
}

TEST(SurfaceTexture, EveryPrefixNamesItsField) {
  const SurfaceTexture st{0x05000001, 1, 2, {0x06000001, 0x06000002}};
  expect_every_prefix_fails(encode(st), unpack<SurfaceTexture>, [](std::size_t n) -> Strings {
    // From byte 9 on, a cut in the count or in any DID reports the textures field.
    if (n < 4) return {in("SurfaceTexture", "id")};
    if (n < 8) return {in("SurfaceTexture", "unknown_int")};
    if (n < 9) return {in("SurfaceTexture", "unknown_byte")};
    return {in("SurfaceTexture", "textures")};
  });
}

TEST(SurfaceTexture, PackWritesWhatUnpackReads) {
  // 4 + 4 + 1 + 4 = 13 for an empty list; each DID adds 4, giving 21 for two.
  expect_pack_round_trip(SurfaceTexture{0x05000001, 0, 0, {}}, 13);
  expect_pack_round_trip(SurfaceTexture{0x05000002, 0xFFFFFFFF, 0xFF, {0x06000001, 0x06000002}}, 21);
  // The count sits at the odd offset 9, signed, right after the single byte.
  EXPECT_EQ(encode(SurfaceTexture{0x05000001, 7, 0xAB, {0x06000001}}),
            hex("01000005 07000000 AB 01000000 01000006"));
}

TEST(Palette, PackWritesWhatUnpackReads) {
  // 8 bytes are id and count; each colour word adds 4, giving 20 for three.
  expect_pack_round_trip(Palette{0x04000001, {}}, 8);
  expect_pack_round_trip(Palette{0x04000002, {0xFF102030, 0x00ABCDEF, 0xFFFFFFFF}}, 20);
  EXPECT_EQ(encode(Palette{0x04000003, {0x80112233}}), hex("03000004 01000000 33221180"));
}

TEST(Palette, ReadsColourWordsInOrder) {
  for (const Palette& p : {Palette{0x04000001, {}}, Palette{0x04000002, {0xFF102030, 0x00ABCDEF}}}) {
    SCOPED_TRACE(p.colors.size());
    const Bytes bytes = encode(p);
    ByteCursor cur(bytes);
    EXPECT_EQ(Palette::unpack(cur).value(), p);
    EXPECT_EQ(cur.position(), bytes.size());
  }
}

TEST(Palette, EveryPrefixNamesItsField) {
  // Includes count 2 with one colour word present (n = 12).
  expect_every_prefix_fails(encode(Palette{1, {2, 3}}), unpack<Palette>,
                            [](std::size_t n) -> Strings {
    // Bytes 4 to 15 cover the count and both colour words, and all of them report colors.
    return {in("Palette", n < 4 ? "id" : "colors")};
  });
}

TEST(CountedList, NegativeOrOversizedCountFailsUnderTheListField) {
  struct Case {
    std::int32_t count;
    ReadError::Kind kind;
  };
  // An oversized count must end in a short read where the data ends, not a huge reservation.
  for (const Case c : {Case{-1, ReadError::Kind::Message}, Case{INT_MIN, ReadError::Kind::Message},
                       Case{INT_MAX, ReadError::Kind::ShortRead}}) {
    SCOPED_TRACE(c.count);
    Bytes pal = encode(Palette{1, {7, 8}});
    Bytes st = encode(SurfaceTexture{1, 2, 3, {7, 8}});
    // The count sits at byte 4 in a Palette and at byte 9 in a SurfaceTexture.
    for (auto [bytes, at] : {std::pair{&pal, 4u}, std::pair{&st, 9u}}) {
      for (unsigned i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(c.count) >> 8 * i);
      }
    }
    ByteCursor pc(pal);
    auto p = Palette::unpack(pc);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().kind(), c.kind);
    EXPECT_EQ(context_messages(p.error()), Strings{in("Palette", "colors")});
    // The failed palette read leaves its cursor at the start.
    EXPECT_EQ(pc.position(), 0u);

    ByteCursor sc(st);
    auto s = SurfaceTexture::unpack(sc);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind(), c.kind);
    EXPECT_EQ(context_messages(s.error()), Strings{in("SurfaceTexture", "textures")});
  }
}
