/*
 * Checks how a setup model's motion table becomes poses: try_resolve_idle_anim_frame gives the
 * first frame of the idle cycle, try_resolve_cycle_frames the frames and framerate of a stance and
 * command cycle, and default_command a stance's default command. Each takes the table from an
 * override id when it is set and non-zero, else from the model's default table, finds a cycle by a
 * key built from stance and command bits, and uses only the cycle's first animation range. When
 * the table names no idle cycle, the idle frame falls back to the model's default animation.
 * CountingSource records fetch order, so the tests also pin which records are read.
 */
#include "vantrel/web/pose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::CycleFrames;
using vantrel::web::try_resolve_cycle_frames;
using vantrel::web::try_resolve_idle_anim_frame;
using vantrel::web::try_resolve_idle_anim_frame_with_override;

namespace {

constexpr std::uint32_t table_did = 0x09000001;
constexpr std::uint32_t other_table_did = 0x09000002;
constexpr std::uint32_t walk_did = 0x03000010;     // 10 frames
constexpr std::uint32_t idle_did = 0x03000011;     // 3 frames
// Its frame 0 is retagged in World so a fallback result can be told apart from an idle one.
constexpr std::uint32_t default_did = 0x03000012;  // 3 frames
constexpr std::uint32_t stance = 0x3D;
constexpr std::uint32_t ready = 0x41000003;  // stance default command
constexpr std::uint32_t walk = 0x45000005;

// A two-part world: the table's idle cycle plays idle_did, its walk cycle walk_did.
struct World {
  InMemorySource source;
  SetupModel setup = setup_model(0x02000001, {0x01000001, 0x01000002});

  // Both animations have two parts; the table maps stance 0x3D to ready, its idle cycle plays
  // idle_did and its walk cycle plays all of walk_did at 24 frames per second.
  World() {
    serve(source, animation(walk_did, 2, 10));
    serve(source, animation(idle_did, 2, 3));
    Animation fallback = animation(default_did, 2, 3);
    fallback.part_frames[0] = tagged_pose(2, 100.0f);  // tells the fallback's frame 0 apart
    serve(source, fallback);
    serve(source, motion_table(table_did, stance, {{stance, ready}},
                               {{cycle_key(stance, ready), motion_data({anim_range(idle_did)})},
                                {cycle_key(stance, walk), motion_data({anim_range(walk_did, 0, -1, 24.0f)})}}));
    setup.default_motion_table = table_did;
    setup.default_animation = default_did;
  }

  // Serving again under an existing id replaces that table, which is how each case swaps the table
  // the model points to.
  void serve_table(MotionTable t) { serve(source, t); }
};

// Builder frames carry their index as part 0's origin x, so the tag tells which frame came back.
float tag_of(const AnimationFrame& f) { return f.frames.at(0).origin.x; }

// An absent cycle gives an empty list, so one comparison covers both presence and content.
std::vector<float> tags_of(const std::optional<CycleFrames>& c) {
  std::vector<float> out;
  if (c) {
    for (const AnimationFrame& f : c->frames) out.push_back(tag_of(f));
  }
  return out;
}

// Tags for frame indices from from up to but excluding to.
std::vector<float> iota_tags(int from, int to) {
  std::vector<float> out;
  for (int i = from; i < to; ++i) out.push_back(static_cast<float>(i));
  return out;
}

}  // namespace

TEST(IdleFrame, ComesFromTheTableIdleCycleElseTheDefaultAnimation) {
  World w;
  auto idle = try_resolve_idle_anim_frame(w.source, w.setup);
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(*idle, tagged_pose(2, 0.0f));  // frame 0 of idle_did

  SetupModel no_table = w.setup;
  no_table.default_motion_table.reset();
  // Without a table the default animation's retagged frame 0 (100) is returned, while cycle
  // lookups have nothing to search and fail.
  EXPECT_EQ(tag_of(try_resolve_idle_anim_frame(w.source, no_table).value()), 100.0f);
  EXPECT_FALSE(try_resolve_cycle_frames(w.source, no_table, std::nullopt, stance, walk).has_value());
}

// A model with neither table nor default animation: every idle and cycle query fails, and no
// record is read except a named override table.
TEST(IdleFrame, NothingToResolveYieldsNoneForEveryQuery) {
  World w;
  const SetupModel bare = setup_model(0x02000002, {0x01000001});
  for (std::optional<std::uint32_t> override_did : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0x09000099}}) {
    CountingSource counting(w.source);
    EXPECT_FALSE(try_resolve_idle_anim_frame_with_override(counting, bare, override_did).has_value());
    for (std::uint32_t s : {0u, 0x3Cu, 0x3Du, 0xFFFFu}) {
      for (std::uint32_t cmd : {0x45000005u, 0x44000007u}) {
        EXPECT_FALSE(try_resolve_cycle_frames(counting, bare, override_did, s, cmd).has_value());
      }
    }
    // Only the (missing) override table is ever asked for.
    EXPECT_TRUE(std::all_of(counting.requested().begin(), counting.requested().end(),
                            [](std::uint32_t did) { return did == 0x09000099; }));
  }
}

// Each table leaves the idle lookup empty in its own way: the default stance has no default
// command, the key is absent, or the cycle has no ranges; all three fall back to default_did.
TEST(IdleFrame, FallsBackWhenTheTableNamesNothing) {
  struct Case {
    const char* name;
    MotionTable table;
  };
  const Case cases[] = {
      {"default stance has no default command",
       motion_table(table_did, stance, {{0x3C, ready}},
                    {{cycle_key(stance, ready), motion_data({anim_range(idle_did)})}})},
      {"no idle cycle", motion_table(table_did, stance, {{stance, ready}}, {})},
      {"idle cycle without ranges",
       motion_table(table_did, stance, {{stance, ready}}, {{cycle_key(stance, ready), motion_data({})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.serve_table(c.table);
    EXPECT_EQ(tag_of(try_resolve_idle_anim_frame(w.source, w.setup).value()), 100.0f);
  }
}

// A cycle naming a non-animation id is a hard failure: no fallback is tried and only the table is
// fetched.
TEST(IdleFrame, TableCandidateOfAnotherTypeYieldsNoneWithoutFallback) {
  World w;
  w.serve_table(motion_table(table_did, stance, {{stance, ready}},
                             {{cycle_key(stance, ready), motion_data({anim_range(0x01000005)})}}));
  CountingSource counting(w.source);
  EXPECT_FALSE(try_resolve_idle_anim_frame(counting, w.setup).has_value());
  EXPECT_EQ(counting.requested(), std::vector<std::uint32_t>{table_did});
}

TEST(IdleFrame, IdleKeyKeepsTwentyFourCommandBits) {
  // Command 0x00F00003: the idle key is 0x3D << 16 | 0xF00003 = 0x00FD0003, where a 20-bit
  // lookup would find 0x003D0003.
  World w;
  // Both keys exist, so fetching idle_did rather than walk_did proves the 24-bit key was used.
  w.serve_table(motion_table(table_did, stance, {{stance, 0x00F00003}},
                             {{0x00FD0003, motion_data({anim_range(idle_did)})},
                              {0x003D0003, motion_data({anim_range(walk_did)})}}));
  auto idle = try_resolve_idle_anim_frame(w.source, w.setup);
  ASSERT_TRUE(idle.has_value());
  CountingSource counting(w.source);
  (void)try_resolve_idle_anim_frame(counting, w.setup);
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{table_did, idle_did}));
}

TEST(IdleFrame, OverrideReplacesTheTableUnlessZero) {
  World w;
  // The other table's idle cycle plays walk_did; frame 0 is tagged 0 in both, so watch fetches.
  w.serve_table(motion_table(other_table_did, stance, {{stance, ready}},
                             {{cycle_key(stance, ready), motion_data({anim_range(walk_did)})}}));
  struct Case {
    std::optional<std::uint32_t> override_did;
    std::vector<std::uint32_t> fetched;
  };
  // No override and 0 behave alike; a non-table id is skipped without a fetch and the default
  // animation is used; a missing table is fetched first, then the fallback applies.
  const Case cases[] = {
      {std::nullopt, {table_did, idle_did}},
      {0u, {table_did, idle_did}},
      {other_table_did, {other_table_did, walk_did}},
      {0x03000011u, {default_did}},        // not a table id: no table, fall back
      {0x09000099u, {0x09000099, default_did}},  // table missing: fall back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_did.value_or(0xFFFFFFFF));
    CountingSource counting(w.source);
    EXPECT_TRUE(try_resolve_idle_anim_frame_with_override(counting, w.setup, c.override_did).has_value());
    EXPECT_EQ(counting.requested(), c.fetched);
  }
}

// The fallback animation cut short, then with zero frames, then erased: each leaves no idle frame.
TEST(IdleFrame, UnreadableOrEmptyAnimationYieldsNone) {
  World w;
  w.setup.default_motion_table.reset();
  w.source.insert(default_did, {1, 2, 3});  // cut inside the header
  EXPECT_FALSE(try_resolve_idle_anim_frame(w.source, w.setup).has_value());
  serve(w.source, animation(default_did, 2, 0));
  EXPECT_FALSE(try_resolve_idle_anim_frame(w.source, w.setup).has_value());
  w.source.erase(portal_namespace, default_did);
  EXPECT_FALSE(try_resolve_idle_anim_frame(w.source, w.setup).has_value());
}

TEST(CycleFrames, RangeSelectsAndClampsFrames) {
  struct Case {
    std::int32_t start, end;
    std::vector<float> tags;  // empty: none
  };
  // start and end are inclusive frame indices over walk_did's 10 frames: end -1 means the last
  // frame, an end past it clamps (8..100 gives 8, 9), a negative start acts as 0, and a start past
  // the end or past the last frame gives no cycle.
  const Case cases[] = {
      {-1, -1, iota_tags(0, 10)},
      {2, 4, {2, 3, 4}},
      {8, 100, {8, 9}},
      {12, -1, {}},
      {12, 20, {}},
      {5, 4, {}},
      {0, std::numeric_limits<std::int32_t>::max(), iota_tags(0, 10)},
      {std::numeric_limits<std::int32_t>::min(), 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    World w;
    w.serve_table(motion_table(table_did, stance, {},
                               {{cycle_key(stance, walk), motion_data({anim_range(walk_did, c.start, c.end, -12.5f)})}}));
    auto cycle = try_resolve_cycle_frames(w.source, w.setup, std::nullopt, stance, walk);
    EXPECT_EQ(cycle.has_value(), !c.tags.empty());
    EXPECT_EQ(tags_of(cycle), c.tags);
    if (cycle) {
      // The range's framerate passes through as stored, even when negative.
      EXPECT_EQ(cycle->framerate, -12.5f);
      EXPECT_EQ(cycle->stance, stance);
      // Each frame holds one pose per model part.
      EXPECT_EQ(cycle->frames.front().frames.size(), 2u);
    }
  }
}

// Stance 0 means the table's default stance, and the result reports the stance actually used.
TEST(CycleFrames, StanceZeroUsesAndReportsTheDefaultStance) {
  World w;
  auto cycle = try_resolve_cycle_frames(w.source, w.setup, std::nullopt, 0, walk);
  ASSERT_TRUE(cycle.has_value());
  EXPECT_EQ(cycle->stance, stance);
  EXPECT_EQ(cycle->framerate, 24.0f);
  EXPECT_EQ(tags_of(cycle), iota_tags(0, 10));
  // Command 0 stays 0: no default command is looked up.
  EXPECT_FALSE(try_resolve_cycle_frames(w.source, w.setup, std::nullopt, stance, 0).has_value());
  // 20 command bits: 0x45F00005 finds the same cycle as 0x45000005.
  EXPECT_TRUE(try_resolve_cycle_frames(w.source, w.setup, std::nullopt, stance, 0x45F00005).has_value());
}

// The first range names a mesh id, so the valid second range is never tried.
TEST(CycleFrames, OnlyTheFirstRangeCounts) {
  World w;
  w.serve_table(motion_table(table_did, stance, {},
                             {{cycle_key(stance, walk), motion_data({anim_range(0x01000005), anim_range(walk_did)})}}));
  EXPECT_FALSE(try_resolve_cycle_frames(w.source, w.setup, std::nullopt, stance, walk).has_value());
}

TEST(CycleFrames, NeedATableAndAReadableAnimation) {
  World w;
  struct Case {
    const char* name;
    MotionData data;
  };
  const Case cases[] = {
      {"no ranges", motion_data({})},
      {"animation missing", motion_data({anim_range(0x03000077)})},
      {"animation without frames", motion_data({anim_range(0x03000078)})},
  };
  serve(w.source, animation(0x03000078, 2, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.serve_table(motion_table(table_did, stance, {}, {{cycle_key(stance, walk), c.data}}));
    EXPECT_FALSE(try_resolve_cycle_frames(w.source, w.setup, std::nullopt, stance, walk).has_value());
  }
  // A table record that fails to decode also yields no cycle.
  World broken;
  broken.source.insert(table_did, {0x01, 0x00});  // undecodable table
  EXPECT_FALSE(try_resolve_cycle_frames(broken.source, broken.setup, std::nullopt, stance, walk).has_value());
  // The override picks the other table; 0 leaves the model's own.
  World plain;
  // other_table_did is not served here, so the override leads to a missing table rather than back
  // to the model's own.
  EXPECT_FALSE(try_resolve_cycle_frames(plain.source, plain.setup, other_table_did, stance, walk).has_value());
  EXPECT_TRUE(try_resolve_cycle_frames(plain.source, plain.setup, 0u, stance, walk).has_value());
}

// Lookup by model id fetches the model, then its table; stance 0 maps to default stance 0x3D and a
// stance absent from the table gives 0, and the overload taking the model itself must agree.
TEST(DefaultCommand, IsTheStanceDefaultOfTheModelsTable) {
  World w;
  w.serve_table(motion_table(table_did, stance, {{stance, ready}, {0x3C, 0x41000001}}, {}));
  // Serving the setup lets default_command find it by id.
  serve(w.source, w.setup);
  struct Case {
    std::uint32_t stance;
    std::uint32_t want;
  };
  for (const Case c : {Case{0, ready}, Case{stance, ready}, Case{0x3C, 0x41000001}, Case{0x3E, 0}}) {
    SCOPED_TRACE(c.stance);
    CountingSource counting(w.source);
    EXPECT_EQ(vantrel::web::default_command(counting, w.setup.id, c.stance), c.want);
    EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{w.setup.id, table_did}));
    EXPECT_EQ(vantrel::web::default_command(w.source, w.setup, std::nullopt, c.stance), c.want);
  }
}

TEST(DefaultCommand, ZeroWhenTheModelOrItsTableIsMissing) {
  // The model 0x02000001 is served naming model_table (0: none), then `stored` overwrites a record.
  struct Case {
    const char* name;
    std::uint32_t did;
    std::uint32_t model_table;
    std::vector<std::pair<std::uint32_t, Bytes>> stored;
    std::vector<std::uint32_t> requested;
  };
  // Ids with the wrong type prefix are refused without a fetch, both as the model and as the table
  // it names, and a missing or undecodable record ends the chain right after it is read.
  const Case cases[] = {
      {"a mesh DID", 0x01000001, table_did, {}, {}},
      {"a table DID", table_did, table_did, {}, {}},
      {"model missing", 0x02000077, table_did, {}, {0x02000077}},
      {"model undecodable", 0x02000001, table_did, {{0x02000001, {1, 2, 3}}}, {0x02000001}},
      {"model without a table", 0x02000001, 0, {}, {0x02000001}},
      {"table DID of another type", 0x02000001, 0x03000011, {}, {0x02000001}},
      {"table missing", 0x02000001, 0x09000077, {}, {0x02000001, 0x09000077}},
      {"table undecodable", 0x02000001, table_did, {{table_did, {0x01, 0x00}}}, {0x02000001, table_did}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.setup.default_motion_table = c.model_table;
    serve(w.source, w.setup);
    for (const auto& [did, bytes] : c.stored) w.source.insert(did, bytes);
    CountingSource counting(w.source);
    EXPECT_EQ(vantrel::web::default_command(counting, c.did, 0), 0u);
    EXPECT_EQ(counting.requested(), c.requested);
  }
}

TEST(DefaultCommand, OverrideTableReplacesTheModelsUnlessZero) {
  World w;
  w.serve_table(motion_table(other_table_did, stance, {{stance, walk}}, {}));
  EXPECT_EQ(vantrel::web::default_command(w.source, w.setup, other_table_did, 0), walk);
  EXPECT_EQ(vantrel::web::default_command(w.source, w.setup, 0u, 0), ready);
  // A missing override table gives 0 and does not fall back to the model's table.
  EXPECT_EQ(vantrel::web::default_command(w.source, w.setup, 0x09000099u, 0), 0u);  // missing
}
