/*
 * Checks collect_setup_model_lights, which loads a setup model by id from a source and flattens
 * its keyed lights into LightPlain rows sorted by key. Each row carries the key as index, the
 * position, colour channels split out of the packed 0xAARRGGBB value and divided by 255 with alpha
 * dropped, and the intensity, falloff and cone angle as stored. Any failure gives an empty list,
 * and the CountingSource checks pin exactly which ids are fetched.
 */
#include "vantrel/web/lights.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::collect_setup_model_lights;
using vantrel::web::LightPlain;

namespace {

LightInfo light_at(float x, float y, float z, std::uint32_t color, float intensity, float falloff,
                   float cone_angle) {
  return LightInfo{frame_at(x, y, z), color, intensity, falloff, cone_angle};
}

// Compares every float member through a pointer to member, each within 1e-6.
void expect_light(const LightPlain& got, const LightPlain& want) {
  EXPECT_EQ(got.index, want.index);
  for (auto member : {&LightPlain::x, &LightPlain::y, &LightPlain::z, &LightPlain::r, &LightPlain::g,
                      &LightPlain::b, &LightPlain::intensity, &LightPlain::falloff,
                      &LightPlain::cone_angle}) {
    EXPECT_NEAR(got.*member, want.*member, 1e-6);
  }
}

}  // namespace

TEST(SetupLights, ComeOutInKeyOrderWithChannelsFromZeroToOne) {
  InMemorySource source;
  SetupModel m = setup_model(0x02000020, {0x01000001});
  m.lights[3] = light_at(1, 2, 3, 0xFFFFFFFF, 1.5f, 10.0f, 0.0f);
  m.lights[1] = light_at(-1, 0, 5, 0xFFFF0000, 0.8f, 5.0f, 0.5f);
  serve(source, m);

  const auto lights = collect_setup_model_lights(source, 0x02000020);
  ASSERT_EQ(lights.size(), 2u);
  // Key 1 sorts first, and 0xFFFF0000 splits into r 1, g 0, b 0; the fields run index, x, y, z, r,
  // g, b, intensity, falloff, cone angle.
  expect_light(lights[0], {1, -1, 0, 5, 1, 0, 0, 0.8f, 5.0f, 0.5f});
  expect_light(lights[1], {3, 1, 2, 3, 1, 1, 1, 1.5f, 10.0f, 0.0f});
  EXPECT_EQ(lights[0].r, 1.0f);  // 0xFF / 255 is exactly 1
}

TEST(SetupLights, AlphaIsIgnoredAndNegativeKeysReportIndexZeroFirst) {
  InMemorySource source;
  SetupModel m = setup_model(0x02000021, {});
  m.lights[0] = light_at(0, 0, 0, 0xFF000000, 1, 1, 1);
  // Key -4 comes out with index 0 yet keeps its place before key 0; 0x80 in each channel gives
  // 128/255.
  m.lights[-4] = light_at(9, 9, 9, 0x00808080, 2, 2, 2);
  serve(source, m);

  const auto lights = collect_setup_model_lights(source, 0x02000021);
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(lights[0].index, 0u);
  EXPECT_EQ(lights[0].x, 9.0f);  // key -4 sorts before key 0
  EXPECT_NEAR(lights[0].r, 128.0 / 255.0, 1e-6);
  EXPECT_EQ(lights[0].r, lights[0].g);
  EXPECT_EQ(lights[0].g, lights[0].b);
  EXPECT_EQ(lights[1].index, 0u);
  EXPECT_EQ(lights[1].r + lights[1].g + lights[1].b, 0.0f);
}

// The 0x01 id is refused before any fetch, even though its bytes would decode as a lit model; each
// 0x02 id is fetched exactly once whatever the outcome.
TEST(SetupLights, EveryProblemYieldsAnEmptyList) {
  InMemorySource source;
  serve(source, setup_model(0x02000030, {0x01000001}));  // no lights
  source.insert(0x02000031, {0x01, 0x02});                // undecodable
  SetupModel lit = setup_model(0x02000032, {});
  lit.lights[1] = light_at(0, 0, 0, 0xFFFFFFFF, 1, 1, 1);
  source.insert(0x01000032, pack(lit));  // a model's bytes under a mesh id

  struct Case {
    std::uint32_t did;
    std::vector<std::uint32_t> fetched;
  };
  for (const Case& c : {Case{0x02000030, {0x02000030}}, Case{0x02000031, {0x02000031}},
                        Case{0x02000099, {0x02000099}}, Case{0x01000032, {}}}) {
    SCOPED_TRACE(c.did);
    CountingSource counting(source);
    EXPECT_TRUE(collect_setup_model_lights(counting, c.did).empty());
    EXPECT_EQ(counting.requested(), c.fetched);
  }
}
