/*
 * Checks that SetupModel packs to a fixed little-endian layout and that SetupModel::unpack reads
 * it back through a ByteCursor. Models are built with setup_model and rich_setup_model, serialised
 * with pack, and probed by seeking to known offsets. The reader must stop exactly at the model's
 * end and keep the last entry for a duplicate key. A negative count must give a Message error that
 * names the model, and truncation must give a ShortRead carrying the nested field context. Pack
 * must refuse any model that would not read back, and must write nothing when it does.
 */
#include "vantrel/dat/file_type/setup_model.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/short_read.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

namespace {

// Gives "<ok>" on success, so comparing against an expected error text fails with a readable value
// instead of calling error() on a value result.
std::string error_text(const ReadResult<SetupModel>& r) {
  return r ? std::string("<ok>") : r.error().text();
}

}  // namespace

// 104 bytes is 26 words: id, flags, part count, two location counts, placement count, cylinder and
// sphere counts, twelve words of extra values and spheres, the light count and five default DIDs.
TEST(SetupModel, EmptyModelIs104BytesWithNoDefaults) {
  const Bytes bytes = pack(setup_model(0x02000001, {}));
  ASSERT_EQ(bytes.size(), 104u);
  ByteCursor cur(bytes);
  const SetupModel m = SetupModel::unpack(cur).value();
  // Position 104 shows the reader consumed the whole model and nothing more.
  EXPECT_EQ(cur.position(), 104u);
  EXPECT_EQ(m, setup_model(0x02000001, {}));
  EXPECT_FALSE(m.default_animation.has_value());
  EXPECT_FALSE(m.default_motion_table.has_value());
}

TEST(SetupModel, RichModelRoundTripsByteForByte) {
  const SetupModel model = rich_setup_model(0x02000010, 3);
  const Bytes bytes = pack(model);
  // The four bytes after the model prove unpack does not read past its own end.
  const Bytes trailing = concat({bytes, hex("DEADBEEF")});
  ByteCursor cur(trailing);
  const SetupModel back = SetupModel::unpack(cur).value();
  EXPECT_EQ(cur.position(), bytes.size());  // trailing bytes left unread
  EXPECT_EQ(back, model);
  // Re-packing what was read must give the original bytes, not just an equal model.
  EXPECT_EQ(pack(back), bytes);
  // Frames per placement follow the part count; the pack refusal for a missing part below relies
  // on the same rule.
  EXPECT_EQ(back.placement_frames.at(1).anim_frame.frames.size(), 3u);
}

TEST(SetupModel, FlagBitsDecideWhetherParentsAndScalesAreStored) {
  SetupModel with = setup_model(0x02000001, {0x01000001, 0x01000002});
  with.flags = 0x03;
  with.parent_indices = {0xFFFFFFFF, 0};
  with.default_scales = {{1, 1, 1}, {2, 2, 2}};
  const Bytes bytes = pack(with);
  const SetupModel without = setup_model(0x02000001, {0x01000001, 0x01000002});
  // Flag 0x01 stores a u32 parent index per part and 0x02 a 12-byte Vector3 scale per part, so two
  // parts add 2 x 4 + 2 x 12 = 32 bytes.
  EXPECT_EQ(bytes.size(), pack(without).size() + 2 * 4 + 2 * 12);

  // offset 20: the parent indices follow the two part DIDs, then the scales.
  ByteCursor at(bytes);
  // id 0, flags 4, part count 8 and the two part DIDs at 12 and 16, so parents sit at 20 and 24
  // and the first scale at 28.
  at.seek(20);
  EXPECT_EQ(at.read_u32().value(), 0xFFFFFFFFu);
  at.seek(28);
  EXPECT_EQ(read_value<Vector3>(at).value(), (Vector3{1, 1, 1}));

  ByteCursor cur(bytes);
  EXPECT_EQ(SetupModel::unpack(cur).value(), with);
}

TEST(SetupModel, DefaultDidOfZeroIsAbsentBothWays) {
  SetupModel m = setup_model(0x02000001, {});
  m.default_motion_table = 0x09000001;
  // An engaged optional holding 0 cannot survive a round trip, because 0 is also how an absent
  // default is written.
  m.default_extra_2 = 0;  // present but 0 packs as 0, which reads as absent
  const Bytes bytes = pack(m);
  ByteCursor tail(bytes);
  // The five default DIDs are the last 20 bytes, and the motion table is the third of them.
  tail.seek(bytes.size() - 20);
  for (std::uint32_t want : {0u, 0u, 0x09000001u, 0u, 0u}) EXPECT_EQ(tail.read_u32().value(), want);
  ByteCursor cur(bytes);
  const SetupModel back = SetupModel::unpack(cur).value();
  EXPECT_EQ(back.default_motion_table, 0x09000001u);
  EXPECT_FALSE(back.default_extra_2.has_value());
  EXPECT_FALSE(back.default_animation.has_value());
}

TEST(SetupModel, MapsAreWrittenInAscendingSignedKeyOrder) {
  // A one-part model stored with placements 1, 0, 1 (the later 1 replaces the first) and
  // lights 2, -1.
  const auto light = [](float tag) { return LightInfo{frame_at(tag, 0, 0), 0xFF00FF00, tag, 1, 0}; };
  // Built by hand, since pack would never emit a duplicate key or keys out of order.
  ByteBuffer in;
  in.write_u32(0x02000001);  // 0   id
  in.write_u32(0);           // 4   flags
  in.write_u32(1);           // 8   part count
  in.write_u32(0x01000001);  // 12  part 0
  in.write_u32(0);           // 16  first locations
  in.write_u32(0);           // 20  second locations
  in.write_i32(3);           // 24  placement count
  for (const auto& [id, tag] : {std::pair{1, 9.0f}, std::pair{0, 0.0f}, std::pair{1, 1.0f}}) {
    in.write_i32(id);
    (void)tagged_pose(1, tag).write(in);
  }
  in.write_u32(0);  // cylinder spheres
  in.write_u32(0);  // spheres
  // Twelve zero words: four extra values and two extra spheres of four words each.
  for (int i = 0; i < 4 + 2 * 4; ++i) in.write_u32(0);  // extra values, two extra spheres
  in.write_u32(2);  // lights
  in.write_i32(2);
  (void)write_value(in, light(2.0f));
  in.write_i32(-1);
  (void)write_value(in, light(-1.0f));
  for (int i = 0; i < 5; ++i) in.write_u32(0);
  const Bytes stored = in.take();

  ByteCursor cur(stored);
  const SetupModel m = SetupModel::unpack(cur).value();
  // All three stored placements are consumed even though only two keys survive.
  EXPECT_EQ(cur.position(), stored.size());
  // The later entry for key 1 (tag 1.0) replaced the earlier one (tag 9.0).
  EXPECT_EQ(m.placement_frames.at(1).anim_frame, tagged_pose(1, 1.0f));

  SetupModel want = setup_model(0x02000001, {0x01000001});
  want.placement_frames[0].anim_frame = tagged_pose(1, 0.0f);
  want.placement_frames[1].anim_frame = tagged_pose(1, 1.0f);
  want.lights[-1] = light(-1.0f);
  want.lights[2] = light(2.0f);
  EXPECT_EQ(m, want);

  const Bytes packed = pack(m);
  ByteCursor out(packed);
  // The placement count sits at 24 and the first key at 28; each one-part pose is a 28-byte frame
  // plus a 4-byte hook count, so the next key sits at 64.
  out.seek(28);
  EXPECT_EQ(out.read_i32().value(), 0);  // placement ids 0, then 1
  out.seek(28 + 4 + 28 + 4);
  EXPECT_EQ(out.read_i32().value(), 1);
  // Each light entry is a 4-byte key and a 44-byte LightInfo, and the lights end just before the
  // five trailing DIDs.
  out.seek(packed.size() - 20 - 2 * 48);
  EXPECT_EQ(out.read_i32().value(), -1);  // light keys -1, then 2
  out.seek(packed.size() - 20 - 48);
  EXPECT_EQ(out.read_i32().value(), 2);
}

TEST(SetupModel, EqualModelsBuiltInDifferentOrdersPackIdentically) {
  SetupModel a = setup_model(0x02000001, {0x01000001});
  SetupModel b = a;
  for (int key : {5, -3, 0}) a.lights[key] = LightInfo{frame_at(float(key), 0, 0), 1, 1, 1, 1};
  for (int key : {0, 5, -3}) b.lights[key] = LightInfo{frame_at(float(key), 0, 0), 1, 1, 1, 1};
  for (int key : {2, -1}) a.first_locations[key] = LocationType{key, frame_at(0, 0, 0)};
  for (int key : {-1, 2}) b.first_locations[key] = LocationType{key, frame_at(0, 0, 0)};
  // Insertion order must not leak into the output; only the keys decide the order.
  EXPECT_EQ(pack(a), pack(b));
}

TEST(SetupModel, NegativePlacementCountNamesTheModel) {
  ByteBuffer in;
  for (std::uint32_t v : {0x02000099u, 0u, 0u, 0u, 0u, 0xFFFFFFFFu}) in.write_u32(v);
  // The 100 zero bytes after the count make sure the failure is the sign check and not a short
  // read.
  const Bytes bytes = concat({in.bytes(), Bytes(100, 0)});
  ByteCursor cur(bytes);
  auto r = SetupModel::unpack(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
  EXPECT_EQ(r.error().text(), "SetupModel 0x02000099 declared negative placement count -1");
  // Position 24 is just past the placement count, which the error reports.
  EXPECT_EQ(r.error().position(), 24u);
}

TEST(SetupModel, UnknownHookInAPlacementFailsTheModel) {
  SetupModel m = setup_model(0x02000001, {0x01000001});
  m.placement_frames[0].anim_frame = tagged_pose(1, 0.0f, {fixed_hook(1, 0)});
  Bytes bytes = pack(m);
  // Byte 64 is the low byte of the first hook's type word, after key, frame and hook count; the
  // hook reader's own message must come through unchanged.
  bytes[28 + 4 + 28 + 4] = 0x40;  // the hook's type
  ByteCursor cur(bytes);
  EXPECT_EQ(error_text(SetupModel::unpack(cur)), "Unsupported AnimationHook type: 0x00000040");
}

TEST(SetupModel, EveryPrefixIsAShortRead) {
  const Bytes bytes = pack(rich_setup_model(0x02000010, 2));
  // The helper checks that every strict prefix of a full rich model fails as a short read.
  expect_every_prefix_short(bytes, SetupModel::unpack);
}

TEST(SetupModel, ShortReadsCarryTheNestedRecordsFrames) {
  SetupModel m = setup_model(0x02000001, {});
  m.cyl_spheres = {CylSphere{{1, 2, 3}, 4, 5}};
  const Bytes cyl = pack(m);
  // 20: placement count; 24: cylinder count; 28: origin; 40: radius.
  const Bytes cut_in_radius = prefix(cyl, 42);
  ByteCursor c1(cut_in_radius);
  auto r1 = SetupModel::unpack(c1);
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(context_messages(r1.error()),
            std::vector<std::string>{"While parsing field 'radius' in CylSphere"});

  SetupModel l = setup_model(0x02000001, {});
  l.lights[0] = LightInfo{frame_at(1, 2, 3), 0xFFFFFFFF, 1, 2, 3};
  const Bytes lit = pack(l);
  // Two bytes before the DIDs fall inside cone_angle, the last field of the only LightInfo.
  const Bytes cut_in_cone = prefix(lit, lit.size() - 20 - 2);
  ByteCursor c2(cut_in_cone);
  auto r2 = SetupModel::unpack(c2);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(context_messages(r2.error()),
            std::vector<std::string>{"While parsing field 'cone_angle' in LightInfo"});
  // Eighteen bytes into the 44-byte LightInfo lands in the quaternion's x; the context chain lists
  // the innermost record first.
  const Bytes cut_in_location = prefix(lit, lit.size() - 20 - 44 + 18);
  ByteCursor c3(cut_in_location);
  auto r3 = SetupModel::unpack(c3);
  ASSERT_FALSE(r3.has_value());
  EXPECT_EQ(context_messages(r3.error()),
            (std::vector<std::string>{"While parsing field 'x' in Quaternion",
                                      "While parsing field 'orientation' in Frame",
                                      "While parsing field 'viewer_space_location' in LightInfo"}));
}

TEST(SetupModel, HugeCountsEndInAShortRead) {
  // Each count in turn claims 0xFFFFFFFF entries over a model with nothing after it.
  const Bytes empty = pack(setup_model(0x02000001, {}));
  // The offsets hold the part count, both location counts, the cylinder and sphere counts and the
  // light count; the placement count at 20 is signed, so 0xFFFFFFFF there would be a Message error
  // instead, and it is tested separately below.
  for (std::size_t count_at : {8u, 12u, 16u, 24u, 28u, 80u}) {
    SCOPED_TRACE(count_at);
    Bytes bytes = empty;
    for (std::size_t i = 0; i < 4; ++i) bytes[count_at + i] = 0xFF;
    // For the part count, both flag bits are set, so the parent and scale lists also depend on the
    // huge count.
    if (count_at == 8) bytes[4] = 0x03;  // with parents and scales
    ByteCursor cur(bytes);
    auto r = SetupModel::unpack(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  }
  // A placement count far beyond the data.
  ByteBuffer in;
  // A positive count of 0x7FFFFFFF with no data after it must fail where the data ends rather than
  // reserve space for that many entries.
  for (std::uint32_t v : {0x02000001u, 0u, 0u, 0u, 0u, 0x7FFFFFFFu}) in.write_u32(v);
  const Bytes placements = in.take();
  ByteCursor cur(placements);
  EXPECT_EQ(SetupModel::unpack(cur).error().kind(), ReadError::Kind::ShortRead);
}

// Each case breaks one consistency rule in an otherwise valid model; pack must report it before
// writing any byte.
TEST(SetupModel, PackRefusesModelsThatWouldNotReadBack) {
  struct Case {
    const char* name;
    void (*spoil)(SetupModel&);
  };
  const Case cases[] = {
      {"parents flagged, none stored", [](SetupModel& m) { m.parent_indices.clear(); }},
      {"scales stored, not flagged",
       [](SetupModel& m) {
         // Flag 0x01 keeps parents but drops the scale bit while scales are still present.
         m.flags = 0x01;
         m.default_scales.assign(m.parts.size(), {});
       }},
      {"scales for too few parts", [](SetupModel& m) { m.default_scales.pop_back(); }},
      {"placement with a missing part",
       [](SetupModel& m) { m.placement_frames[0].anim_frame.frames.pop_back(); }},
      {"placement with an unknown hook",
       [](SetupModel& m) { m.placement_frames[1].anim_frame.hooks.push_back({30, 0, {}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupModel m = rich_setup_model(0x02000010, 2);
    c.spoil(m);
    ByteBuffer buf;
    auto r = m.pack(buf);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
    // Hook errors come from the hook writer, so they start with AnimationHook instead of the model
    // id.
    EXPECT_TRUE(r.error().text().starts_with("SetupModel 0x02000010 ") ||
                r.error().text().starts_with("AnimationHook"))
        << r.error().text();
    EXPECT_EQ(buf.size(), 0u);
  }
}
