#include "vantrel/web/motion_cycles.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/web/pose.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::CommandCycle;
using vantrel::web::list_motion_cycles;
using vantrel::web::MotionCycles;

namespace {

constexpr std::uint32_t table_did = 0x09000001;
constexpr std::uint32_t walk_did = 0x03000010;  // 10 frames
constexpr std::uint32_t idle_did = 0x03000011;  // 3 frames
constexpr std::uint32_t combat = 0x3C;
constexpr std::uint32_t peace = 0x3D;
constexpr std::uint32_t ready = 0x41000003;  // peace's default command
constexpr std::uint32_t walk = 0x45000005;

struct World {
  InMemorySource source;
  SetupModel setup = setup_model(0x02000001, {0x01000001, 0x01000002});
  CountingSource counted{source};

  World() {
    serve(source, animation(walk_did, 2, 10));
    serve(source, animation(idle_did, 2, 3));
    serve(source, motion_table(table_did, peace, {{peace, ready}, {combat, walk}},
                               {{cycle_key(peace, ready), motion_data({anim_range(idle_did)})},
                                {cycle_key(peace, walk), motion_data({anim_range(walk_did, 2, 5, 24.0f)})},
                                {cycle_key(combat, 7), motion_data({anim_range(walk_did, 0, -1, 30.0f)})},
                                {cycle_key(combat, 8), motion_data({anim_range(0x03000099)})}}));
    setup.default_motion_table = table_did;
  }
};

TEST(MotionCycles, ListsStancesAndCommandsWithWhatKeyframesPlay) {
  World w;
  const MotionCycles c = list_motion_cycles(w.counted, w.setup);
  EXPECT_EQ(c.motion_table, table_did);
  EXPECT_EQ(c.default_stance, peace);
  ASSERT_EQ(c.stances.size(), 2u);
  // combat: its default command (walk) has no cycle of its own; a missing animation has 0 frames.
  EXPECT_EQ(c.stances[0].stance, combat);
  EXPECT_EQ(c.stances[0].default_command, walk);
  EXPECT_EQ(c.stances[0].commands,
            (std::vector<CommandCycle>{{7, 10, 30.0f, false}, {8, 0, 30.0f, false}}));
  // peace: the default command in full, the others by the bits the cycle key keeps.
  EXPECT_EQ(c.stances[1].stance, peace);
  EXPECT_EQ(c.stances[1].default_command, ready);
  EXPECT_EQ(c.stances[1].commands,
            (std::vector<CommandCycle>{{ready, 3, 30.0f, true}, {0x0005, 4, 24.0f, false}}));
  // Each animation is fetched once: the table, walk (named twice), idle, the missing one.
  EXPECT_EQ(w.counted.requested().size(), 4u);

  // Every listed command plays that many frames at that rate.
  for (const auto& s : c.stances) {
    for (const CommandCycle& cmd : s.commands) {
      const auto frames = vantrel::web::try_resolve_cycle_frames(w.source, w.setup, std::nullopt, s.stance, cmd.command);
      SCOPED_TRACE(cmd.command);
      EXPECT_EQ(frames ? frames->frames.size() : 0u, cmd.frames);
    }
  }
}

TEST(MotionCycles, NoUsableTableListsNothing) {
  World w;
  for (const std::optional<std::uint32_t> table : {std::optional<std::uint32_t>{0x09000002},  // missing
                                                   std::optional<std::uint32_t>{0x03000010}}) {  // not a table
    const MotionCycles c = list_motion_cycles(w.source, w.setup, table);
    EXPECT_FALSE(c.motion_table.has_value());
    EXPECT_TRUE(c.stances.empty());
  }
  w.setup.default_motion_table.reset();
  EXPECT_EQ(list_motion_cycles(w.source, w.setup), MotionCycles{});
}

}  // namespace
