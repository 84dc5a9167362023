/*
 * Checks the MotionTable reader and its motion data maps: the record layout with its four counted
 * maps, cycle lookup by stance and command, entry padding measured from the record start, flags
 * bits that select optional vectors, and later entries replacing earlier ones under a repeated
 * key. It also checks that an encoded sample reads back whole, and that truncation or oversized
 * counts end in ShortRead carrying the innermost field's frame.
 */
#include "vantrel/dat/file_type/motion_table.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/short_read.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

TEST(MotionTable, EmptyRecordHasFourEmptyMaps) {
  // id, default_stance, N = 0, cycles M = 0, aux M = 0, L = 0
  const Bytes bytes = hex("01000009 3D000000 00000000 00000000 00000000 00000000");
  ByteCursor cur(bytes);
  const MotionTable t = MotionTable::read(cur).value();
  // Six 4-byte fields, so the empty record is 24 bytes.
  EXPECT_EQ(cur.position(), 24u);
  EXPECT_EQ(t.id, 0x09000001u);
  EXPECT_EQ(t.default_stance, 0x3Du);
  EXPECT_TRUE(t.stance_defaults.empty() && t.cycles.empty() && t.aux_map.empty() &&
              t.nested_maps.empty());
  // A lookup in an empty cycles map returns null.
  EXPECT_EQ(t.motion_data_for_cycle(0x3D, 0), nullptr);
}

TEST(MotionTable, CycleLookupKeepsTwentyCommandBits) {
  MotionTable t = motion_table(0x09000001, 0x3D, {}, {{0x003D0003, motion_data({anim_range(0x03000001)})}});
  struct Case {
    std::uint32_t stance, command;
    bool found;
  };
  // The key is built as (stance << 16) | (command & 0xFFFFF). For example, 0x45000003 keeps only
  // 0x3, and with stance 0x3D that gives 0x003D0003, which is found. Stance 0x3C or command 0x4
  // gives a key that is absent.
  for (const Case& c : {Case{0x3D, 0x3, true}, Case{0x3D, 0x00F00003, true},
                        Case{0x3D, 0x45000003, true}, Case{0x3D, 0x00100003, true},
                        Case{0x3C, 0x3, false}, Case{0x3D, 0x4, false}}) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(t.motion_data_for_cycle(c.stance, c.command) != nullptr, c.found);
  }
  // The halves are ORed: stance bits 0-3 land on command bits 16-19.
  t.cycles = {{0x00010000, motion_data({})}};
  EXPECT_NE(t.motion_data_for_cycle(0x1, 0x00010000), nullptr);
  EXPECT_NE(t.motion_data_for_cycle(0x1, 0), nullptr);
}

TEST(MotionTable, EntryLayoutPadsFromTheRecordStart) {
  // A map read at position 2: the entry header ends at 13, so 3 pad bytes (nonzero, skipped
  // unread) bring the first AnimRange to 16.
  const Bytes bytes = hex(
      "FFFF"                                  // 0   not part of the map
      "01000000"                              // 2   M = 1
      "07000000"                              // 6   key 7
      "01 AA 00"                              // 10  A = 1, header_byte 0xAA, flags 0
      "EEEEEE"                                // 13  pad
      "01000003 02000000 FFFFFFFF 0000F041"); // 16  AnimRange: did, start 2, end -1, 30.0
  ByteCursor cur(bytes);
  // The map starts at byte 2. Padding measured from the map's own start would place the range at
  // 14 instead of 16.
  cur.seek(2);
  const MotionDataMap map = parse_motion_data_map(cur).value();
  EXPECT_EQ(cur.position(), bytes.size());
  ASSERT_EQ(map.size(), 1u);
  const MotionData& d = map.at(7);
  EXPECT_EQ(d.header_byte, 0xAA);
  EXPECT_EQ(d.anims, (std::vector<AnimRange>{{0x03000001, 2, -1, 30.0f}}));
}

TEST(MotionTable, EntryWithoutRangesOrVectorsTakesEightBytes) {
  // Count 1, key 5, then four bytes holding a zero A, header byte, flags and pad. The entry ends
  // at 12, already aligned, so no padding is read and FFFF is left.
  const Bytes bytes = hex("01000000  05000000 00 00 00 00  FFFF");
  ByteCursor cur(bytes);
  const MotionDataMap map = parse_motion_data_map(cur).value();
  EXPECT_EQ(cur.position(), 4 + 8u);
  EXPECT_EQ(map.at(5), MotionData{});
}

TEST(MotionTable, FlagsBitsSelectVectorsAndOnlyTwoBitsAreKept) {
  struct Case {
    std::uint8_t flags;
    bool first, second;
  };
  for (const Case& c : {Case{0x00, false, false}, Case{0x01, true, false}, Case{0x02, false, true},
                        Case{0x07, true, true}, Case{0xFC, false, false}}) {
    SCOPED_TRACE(int{c.flags});
    ByteBuffer buf;
    buf.write_u32(1);
    buf.write_u32(9);
    buf.write_u8(0);
    buf.write_u8(0);
    buf.write_u8(c.flags);
    buf.write_u8(0);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}) buf.write_f32(v);
    const Bytes bytes = buf.take();
    ByteCursor cur(bytes);
    const MotionData d = parse_motion_data_map(cur).value().at(9);
    // Only bits 0 and 1 survive: 0x07 keeps 0x03 and 0xFC keeps 0.
    EXPECT_EQ(d.flags, c.flags & 0x03);
    EXPECT_EQ(d.first_vector, c.first ? std::optional<Vector3>(Vector3{1, 2, 3}) : std::nullopt);
    const Vector3 second_at = c.first ? Vector3{4, 5, 6} : Vector3{1, 2, 3};
    // The vectors are read in order, so when bit 0 is clear the second vector takes the first 12
    // float bytes.
    EXPECT_EQ(d.second_vector, c.second ? std::optional<Vector3>(second_at) : std::nullopt);
    // The entry header ends at byte 12, and each selected vector adds 12 bytes.
    EXPECT_EQ(cur.position(), 12 + 12u * (c.first + c.second));
  }
}

TEST(MotionTable, RepeatedKeysKeepTheLaterEntry) {
  ByteBuffer buf;
  // Id, default stance, then two stance defaults, both for 0x3D with values 1 and then 2. The
  // later value must win.
  for (std::uint32_t v : {0x09000001u, 0x3Du, 2u, 0x3Du, 1u, 0x3Du, 2u}) buf.write_u32(v);
  buf.write_u32(2);  // cycles: key 0x3D0003 twice
  for (std::uint32_t did : {0x03000001u, 0x03000002u}) {
    buf.write_u32(0x3D0003);
    // A = 1, header byte 0, flags 0 and a pad byte, so the AnimRange starts aligned at the entry's
    // next multiple of 4.
    for (int b : {1, 0, 0, 0}) buf.write_u8(static_cast<std::uint8_t>(b));
    // One AnimRange: its animation did followed by three zero fields.
    for (std::uint32_t v : {did, 0u, 0u, 0u}) buf.write_u32(v);
  }
  for (std::uint32_t v : {0u, 0u}) buf.write_u32(v);  // aux_map, links
  const Bytes bytes = buf.take();
  ByteCursor cur(bytes);
  const MotionTable t = MotionTable::read(cur).value();
  EXPECT_EQ(t.stance_defaults.at(0x3D), 2u);
  ASSERT_EQ(t.cycles.size(), 1u);
  // The surviving entry is the second one, identified by its animation did.
  EXPECT_EQ(t.motion_data_for_cycle(0x3D, 3)->anims.at(0).animation_did, 0x03000002u);
}


TEST(MotionTable, EncodedTableReadsBackWhole) {
  const MotionTable want = sample_motion_table();
  const Bytes bytes = concat({encode(want), hex("0102")});
  ByteCursor cur(bytes);
  EXPECT_EQ(MotionTable::read(cur).value(), want);
  // The two appended bytes stay unread.
  EXPECT_EQ(cur.position(), bytes.size() - 2);
}

TEST(MotionTable, EveryPrefixIsAShortRead) {
  // The cut nearest the end falls inside nested_maps, after cycles was complete.
  const Bytes bytes = encode(sample_motion_table());
  expect_every_prefix_short(bytes, MotionTable::read);
}

TEST(MotionTable, CutVectorCarriesItsContext) {
  MotionData d = motion_data({});
  d.flags = 0x01;
  d.first_vector = Vector3{1, 2, 3};
  const Bytes bytes = encode(motion_table(0x09000001, 0, {}, {{1, d}}));
  // 12 header bytes with N = 0, 4 bytes for the cycle count, and 8 for the key and entry header
  // put the cut two bytes into x.
  const Bytes cut = prefix(bytes, 12 + 4 + 8 + 2);  // 2 bytes into the vector's x
  ByteCursor cur(cut);
  // Only the Vector3 frame appears: the motion data and table levels add none.
  EXPECT_EQ(context_messages(MotionTable::read(cur).error()),
            std::vector<std::string>{"While parsing field 'x' in Vector3"});
}

TEST(MotionTable, HugeCountsEndInAShortRead) {
  // These are the offsets of the four count fields. Each one in turn is set to 0xFFFFFFFF with no
  // entries after it.
  for (std::size_t count_at : {8u, 12u, 16u, 20u}) {
    SCOPED_TRACE(count_at);
    Bytes bytes = hex("01000009 3D000000 00000000 00000000 00000000 00000000");
    for (std::size_t i = 0; i < 4; ++i) bytes[count_at + i] = 0xFF;
    ByteCursor cur(bytes);
    EXPECT_EQ(MotionTable::read(cur).error().kind(), ReadError::Kind::ShortRead);
  }
}
