/*
 * Checks append_landblock_objects_to_soa, which appends one row per loose object and then one per
 * building of a LandblockInfo into six parallel columns: model id, landblock id, three position
 * floats, four quaternion floats, one scale and a building flag. Each row's rotation keeps only
 * its heading, taken from quaternion components 0 and 3, and components 1 and 2 are left at zero.
 * The columns are appended to and never cleared, so repeated calls stack whole landblocks one
 * after another, and an empty LandblockInfo adds nothing.
 */
#include "vantrel/web/landblock_objects.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vantrel::web;
using namespace vantrel::dat;

namespace {

// Holds every output column so one append call fills them all together; row r's floats start at
// index 3*r in positions and 4*r in quaternions.
struct Columns {
  std::vector<std::uint32_t> model_ids, landblock_ids;
  std::vector<float> positions, quaternions, scales;
  std::vector<std::uint8_t> is_building;
  void append(const LandblockInfo& info) {
    append_landblock_objects_to_soa(info, model_ids, landblock_ids, positions, quaternions, scales, is_building);
  }
};

// Two objects turned 45 and -90 degrees, stored as (w, 0, 0, z) with w = cos(angle/2) and z =
// sin(angle/2), plus one building at identity rotation; the building's entries add no rows, as the
// three-row checks show.
LandblockInfo example() {
  LandblockInfo info;
  info.id = 0xA9B4FFFE;
  info.objects = {{0x01000010, {{10, 20, 30}, {0.9238795f, 0, 0, 0.3826834f}}},   // 45 degrees
                  {0x02000020, {{40, 50, 60}, {0.7071068f, 0, 0, -0.7071068f}}}};  // -90 degrees
  LandblockBuilding b;
  b.model_id = 0x02000111;
  b.frame = {{100, 110, 120}, {1, 0, 0, 0}};
  b.entries = {{{1, 2, 3}}};
  info.buildings = {b};
  return info;
}

// Heading of a quaternion with only components 0 and 3 set: for the 45-degree object,
// 2*0.92388*0.38268 = 0.7071 and 1 - 2*0.38268^2 = 0.7071, so atan2 gives pi/4.
float heading_of(const float* q) { return std::atan2(2 * q[0] * q[3], 1 - 2 * q[3] * q[3]); }

}  // namespace

TEST(LandblockObjects, AppendsObjectsThenBuildingsWithHeadingOnlyRotations) {
  Columns c;
  c.append(example());
  EXPECT_EQ(c.model_ids, (std::vector<std::uint32_t>{0x01000010, 0x02000020, 0x02000111}));
  EXPECT_EQ(c.landblock_ids, (std::vector<std::uint32_t>(3, 0xA9B4FFFE)));
  EXPECT_EQ(c.is_building, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(c.scales, (std::vector<float>(3, 1.0f)));
  ASSERT_EQ(c.positions.size(), 9u);
  ASSERT_EQ(c.quaternions.size(), 12u);
  const float want_pos[] = {10, 20, 30, 40, 50, 60, 100, 110, 120};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(c.positions[i], want_pos[i], 1e-6) << i;

  const float pi = std::numbers::pi_v<float>;
  const float* q = c.quaternions.data();
  EXPECT_NEAR(q[0], std::cos(pi / 8), 1e-5);
  EXPECT_NEAR(q[3], std::sin(pi / 8), 1e-5);
  EXPECT_NEAR(heading_of(q + 4), -pi / 2, 1e-5);
  EXPECT_EQ((std::vector<float>(q + 8, q + 12)), (std::vector<float>{1, 0, 0, 0}));
  const float want_heading[] = {pi / 4, -pi / 2, 0};
  for (std::size_t row = 0; row < 3; ++row) {
    EXPECT_NEAR(q[4 * row + 1], 0, 1e-6) << row;
    EXPECT_NEAR(q[4 * row + 2], 0, 1e-6) << row;
    EXPECT_NEAR(heading_of(q + 4 * row), want_heading[row], 1e-5) << row;
  }
}

// A quarter turn about x alone has zero heading, so the whole rotation collapses to identity
// instead of keeping any tilt.
TEST(LandblockObjects, DropsPitchAndRoll) {
  LandblockInfo info;
  info.id = 7;
  info.objects = {{0x01000001, {{0, 0, 0}, {0.7071068f, 0.7071068f, 0, 0}}}};  // a tilt about x only
  Columns c;
  c.append(info);
  EXPECT_EQ(c.quaternions, (std::vector<float>{1, 0, 0, 0}));
}

TEST(LandblockObjects, AppendsWithoutClearing) {
  Columns once, twice;
  once.append(example());
  twice.append(example());
  twice.append(example());
  ASSERT_EQ(twice.model_ids.size(), 6u);
  // width is one landblock's element count in that column; the second append must repeat the first
  // exactly.
  for (auto [col, width] : {std::pair{&twice.positions, 9u}, {&twice.quaternions, 12u}, {&twice.scales, 3u}}) {
    ASSERT_EQ(col->size(), 2 * width);
    EXPECT_TRUE(std::equal(col->begin(), col->begin() + width, col->begin() + width));
  }
  EXPECT_EQ(std::vector<std::uint32_t>(twice.model_ids.begin() + 3, twice.model_ids.end()), once.model_ids);
  EXPECT_EQ(std::vector<std::uint32_t>(twice.landblock_ids.begin() + 3, twice.landblock_ids.end()), once.landblock_ids);
  EXPECT_EQ(std::vector<std::uint8_t>(twice.is_building.begin() + 3, twice.is_building.end()), once.is_building);

  Columns none;
  none.append(LandblockInfo{});
  EXPECT_TRUE(none.model_ids.empty() && none.positions.empty() && none.quaternions.empty());
}
