/*
 * Tests the setup-model walk, which loads a model record, picks a pose for each part, fetches each
 * part's mesh and turns it into triangles. It covers four entry points: walk_setup_parts, which
 * appends to a caller's vector; the substitution form, which returns flat triangles; the at-frame
 * form; and the per-part form, which returns one bucket and one rest pose per part. Each test
 * builds a World (an in-memory source with a two-part model and three one-triangle meshes), edits
 * its model and calls update before walking. CountingSource wraps a source and records the DIDs
 * fetched, in order, which pins down request order and de-duplication. Small helpers reduce
 * results to surface sets, corner-0 heights or the largest x, so cases compare plainly.
 */
#include "vantrel/web/setup_walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::PartSubstitution;
using vantrel::web::PerPartTris;
using vantrel::web::RestPose;
using vantrel::web::TextureSwap;
using vantrel::web::Tri;
using vantrel::web::triangulate_setup_model_at_frame;
using vantrel::web::triangulate_setup_model_per_part_with_rest_pose;
using vantrel::web::triangulate_setup_model_with_substitutions;
using vantrel::web::walk_setup_parts;

namespace {

// Fixed DIDs shared by every test. Each one-triangle mesh draws exactly one of the surface
// constants, so a result's set of surfaces tells which meshes were drawn.
constexpr std::uint32_t model_did = 0x02000099;
constexpr std::uint32_t mesh_a = 0x0100000A;
constexpr std::uint32_t mesh_b = 0x0100000B;
constexpr std::uint32_t mesh_c = 0x0100000C;
constexpr std::uint32_t surface_a = 0xAAAAAAAA;
constexpr std::uint32_t surface_b = 0xBBBBBBBB;
constexpr std::uint32_t surface_c = 0xCCCCCCCC;
constexpr std::uint32_t surface_d = 0xDDDDDDDD;
// Only tests that add a default animation or a motion table serve these two records; the others
// leave them absent.
constexpr std::uint32_t idle_anim = 0x03000001;
constexpr std::uint32_t table_did = 0x09000001;

// Model 0x02000099 with parts A and B, each a one-triangle mesh; mesh C is the same triangle
// with surface C. No placement frames, no motion table, no default animation unless a test adds
// them.
struct World {
  InMemorySource source;
  // Part 0 is mesh A and part 1 is mesh B. Mesh C is stored but reachable only through a
  // substitution.
  SetupModel model = setup_model(model_did, {mesh_a, mesh_b});

  World() {
    source.insert(mesh_a, one_triangle_mesh(mesh_a, surface_a).bytes());
    source.insert(mesh_b, one_triangle_mesh(mesh_b, surface_b).bytes());
    source.insert(mesh_c, one_triangle_mesh(mesh_c, surface_c).bytes());
    serve(source, model);
  }
  // The walk reads the model back from source, so edits to model take effect only once it is
  // served again.
  void update() { serve(source, model); }
};

// Order and counts are dropped, so a case states only which surfaces appear.
std::set<std::uint32_t> surfaces(const std::vector<Tri>& tris) {
  std::set<std::uint32_t> out;
  for (const Tri& t : tris) out.insert(t.surface_did);
  return out;
}

std::set<std::uint32_t> surfaces(const PerPartTris& parts) {
  std::set<std::uint32_t> out;
  // merge moves each bucket's set into one; a surface drawn by several parts collapses to one
  // entry.
  for (const auto& bucket : parts.buckets) out.merge(surfaces(bucket));
  return out;
}

// Every part of a one-triangle mesh posed with identity orientation: corner 0 is the origin.
AnimationFrame pose_at_y(std::vector<float> ys) {
  AnimationFrame f;
  // One frame per part, in part order: frame i poses part i.
  for (const float y : ys) f.frames.push_back(frame_at(0, y, 0));
  return f;
}

// Corner 0 sits at its mesh's origin and the poses have identity orientation, so its y is the
// height the part was moved to. This list reads back the chosen pose of each drawn part, in output
// order.
std::vector<float> corner0_ys(const std::vector<Tri>& tris) {
  std::vector<float> out;
  for (const Tri& t : tris) out.push_back(t.pos[0][1]);
  return out;
}

// Starts far below any coordinate, so an empty list gives -1e30, which still passes the <= checks.
float max_x(const std::vector<Tri>& tris) {
  float m = -1e30f;
  for (const Tri& t : tris) {
    for (const auto& p : t.pos) m = std::max(m, p[0]);
  }
  return m;
}

// Default-constructed RestPose, expected for parts that draw nothing.
const RestPose identity_pose{};

}  // namespace

// Each case runs through both the flat and the per-part forms with the same substitutions and
// swaps, and both must draw the same surface set.
TEST(SetupWalk, SurfacesFollowSubstitutionsAndSwapsByPartIndex) {
  struct Case {
    const char* name;
    std::vector<PartSubstitution> subs;
    std::vector<TextureSwap> swaps;
    std::set<std::uint32_t> want;
  };
  // Swaps are {part, from, to} and need both the part and the surface to match: swapping surface B
  // on part 0, which draws A, changes nothing. When two substitutions name part 1, the first is
  // used. Indices 7 and 9 lie past the model's two parts and are ignored.
  const Case cases[] = {
      {"default parts", {}, {}, {surface_a, surface_b}},
      {"substitution", {{1, mesh_c}}, {}, {surface_a, surface_c}},
      {"swap on the substituted mesh", {{1, mesh_c}}, {{1, surface_c, surface_d}}, {surface_a, surface_d}},
      {"first substitution wins", {{1, mesh_c}, {1, mesh_a}}, {}, {surface_a, surface_c}},
      {"swap keyed by part, not surface", {}, {{0, surface_b, surface_d}}, {surface_a, surface_b}},
      {"parts the model lacks", {{7, mesh_c}}, {{9, surface_a, surface_d}}, {surface_a, surface_b}},
  };
  World w;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tris = triangulate_setup_model_with_substitutions(w.source, model_did, c.subs, c.swaps);
    ASSERT_TRUE(tris.has_value());
    EXPECT_EQ(surfaces(*tris), c.want);
    const auto parts = triangulate_setup_model_per_part_with_rest_pose(w.source, model_did, c.subs, c.swaps);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(surfaces(*parts), c.want);
  }
}

TEST(SetupWalk, PartIndexOfSubstitutionsAndSwapsIsEightBits) {
  // Part 256 draws mesh A like part 0; the substitution and swap naming part 0 leave it alone.
  World w;
  // All 257 parts draw mesh A, so part 256 differs from part 0 only above the low eight bits.
  w.model.parts.assign(257, mesh_a);
  w.update();
  const PartSubstitution subs[] = {{0, mesh_c}};
  // Part 0 now draws mesh C, so the first swap turns it to D. Bucket 256 keeping surface A shows
  // that part 256 is not treated as part 0 by wrapping its index.
  const TextureSwap swaps[] = {{0, surface_c, surface_d}, {0, surface_a, surface_d}};
  const auto parts = triangulate_setup_model_per_part_with_rest_pose(w.source, model_did, subs, swaps);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->buckets.size(), 257u);
  EXPECT_EQ(surfaces(parts->buckets[0]), std::set<std::uint32_t>{surface_d});
  EXPECT_EQ(surfaces(parts->buckets[256]), std::set<std::uint32_t>{surface_a});
}

TEST(SetupWalk, FrameOverridePosesEachPartAndDefaultIsIdentity) {
  World w;
  AnimationFrame override_frame;
  // Part 0 stays at the origin; part 1 moves 5 along x.
  override_frame.frames = {frame_at(0, 0, 0), frame_at(5, 0, 0)};
  const auto posed = triangulate_setup_model_at_frame(w.source, model_did, &override_frame);
  ASSERT_TRUE(posed.has_value());
  ASSERT_EQ(posed->size(), 2u);  // part order: one triangle of part 0, then part 1
  // The triangle's own extent stays within 1.5, so these bounds separate an unmoved part 0 from a
  // part 1 that is fully shifted.
  EXPECT_LE(max_x({(*posed)[0]}), 1.5f);
  for (const auto& p : (*posed)[1].pos) EXPECT_GE(p[0], 4.5f);

  // With a null frame, no placements and no idle animation, every part stays at identity.
  const auto plain = triangulate_setup_model_at_frame(w.source, model_did, nullptr);
  ASSERT_TRUE(plain.has_value());
  EXPECT_LE(max_x(*plain), 1.5f);
}

TEST(SetupWalk, PoseComesFromOverrideThenIdleThenPlacementThenIdentity) {
  // Placement p sits at y = 10 + p; the idle animation's frame 0 at y = 20; overrides at 30.
  struct Case {
    const char* name;
    bool idle;
    std::vector<std::int32_t> placements;
    std::optional<std::vector<float>> override_ys;
    std::vector<float> want;
  };
  // An override with fewer frames than parts poses only the parts it covers. The rest take a
  // placement if there is one, else identity, and never the idle frame even when it exists. With
  // placements 0 and 1, placement 0 is used; a single placement of any id is used on its own.
  const Case cases[] = {
      {"identity", false, {}, std::nullopt, {0, 0}},
      {"idle beats placement", true, {0, 1}, std::nullopt, {20, 20}},
      {"placement 0 before 1", false, {0, 1}, std::nullopt, {10, 10}},
      {"placement 1 alone", false, {1}, std::nullopt, {11, 11}},
      {"another placement alone", false, {5}, std::nullopt, {15, 15}},
      {"override beats idle", true, {0}, std::vector<float>{30, 31}, {30, 31}},
      {"short override falls to placement, never idle", true, {0}, std::vector<float>{30}, {30, 10}},
      {"short override falls to identity", true, {}, std::vector<float>{30}, {30, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    for (const std::int32_t id : c.placements) {
      // y is 10 + id, so the drawn height tells which placement was used: id 5 gives 15.
      const auto y = 10.0f + static_cast<float>(id);
      w.model.placement_frames[id].anim_frame = pose_at_y({y, y});
    }
    if (c.idle) {
      Animation idle = animation(idle_anim, 2, 2);
      // Frame 0 of the idle animation puts both parts at y 20.
      idle.part_frames[0] = pose_at_y({20, 20});
      serve(w.source, idle);
      w.model.default_animation = idle_anim;
    }
    w.update();
    std::optional<AnimationFrame> over;
    if (c.override_ys) over = pose_at_y(*c.override_ys);
    std::vector<Tri> tris;
    // No substitutions, swaps or motion table. The override pointer is passed only when the case
    // has one.
    ASSERT_TRUE(walk_setup_parts(w.source, model_did, {}, {}, std::nullopt, over ? &*over : nullptr, tris));
    EXPECT_EQ(corner0_ys(tris), c.want);

    // The per-part form takes no frame override, so override cases stop here.
    if (c.override_ys) continue;
    // Without an override the per-part rest poses follow the same order, and the buckets stay
    // in the parts' own space.
    const auto parts = triangulate_setup_model_per_part_with_rest_pose(w.source, model_did, {}, {});
    ASSERT_TRUE(parts.has_value());
    std::vector<float> rest_ys;
    for (const RestPose& r : parts->rest_poses) rest_ys.push_back(r.origin.y);
    EXPECT_EQ(rest_ys, c.want);
    // Buckets hold untransformed meshes: corner 0 stays at y 0 whatever the rest pose.
    for (const auto& bucket : parts->buckets) EXPECT_EQ(corner0_ys(bucket), std::vector<float>{0});
  }
}

// The model names no default animation. Passing table_did makes the walk reach idle_anim through
// the motion table's cycle, and frame 0 places the parts at 40 and 41.
TEST(SetupWalk, MotionTableOverrideChoosesTheIdleFrame) {
  World w;
  Animation idle = animation(idle_anim, 2, 1);
  idle.part_frames[0] = pose_at_y({40, 41});
  serve(w.source, idle);
  serve(w.source, motion_table(table_did, 0x3D, {{0x3D, 0x41000003}},
                               {{cycle_key(0x3D, 0x41000003), motion_data({anim_range(idle_anim)})}}));
  std::vector<Tri> tris;
  ASSERT_TRUE(walk_setup_parts(w.source, model_did, {}, {}, table_did, nullptr, tris));
  EXPECT_EQ(corner0_ys(tris), (std::vector<float>{40, 41}));
}

TEST(SetupWalk, PerPartRestPosesFromPlacementWithBucketsInPartSpace) {
  World w;
  // Placement 0 moves part 1 to x 7. The per-part form reports that move as rest pose origin and
  // identity orientation, written {1, 0, 0, 0}, while each bucket keeps its triangle unmoved.
  w.model.placement_frames[0].anim_frame.frames = {frame_at(0, 0, 0), frame_at(7, 0, 0)};
  w.update();
  const auto parts = triangulate_setup_model_per_part_with_rest_pose(w.source, model_did, {}, {});
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->buckets.size(), 2u);
  ASSERT_EQ(parts->rest_poses.size(), 2u);
  EXPECT_NEAR(parts->rest_poses[0].origin.x, 0.0f, 1e-5f);
  EXPECT_NEAR(parts->rest_poses[1].origin.x, 7.0f, 1e-5f);
  EXPECT_EQ(parts->rest_poses[1].orientation, (vantrel::common::Quaternion{1, 0, 0, 0}));
  for (const auto& bucket : parts->buckets) {
    EXPECT_EQ(bucket.size(), 1u);
    EXPECT_LE(max_x(bucket), 1.5f);
  }
}

TEST(SetupWalk, AbsentOrUndecodableModelYieldsNoResult) {
  World w;
  // Covers both a DID the source lacks and one whose bytes cannot decode.
  w.source.insert(0x02000042, Bytes{1, 2, 3});  // too short for a model
  for (const std::uint32_t did : {0x02000001u, 0x02000042u}) {
    SCOPED_TRACE(did);
    // One primed element detects whether a failed walk writes to the output.
    std::vector<Tri> out(1);
    EXPECT_FALSE(walk_setup_parts(w.source, did, {}, {}, std::nullopt, nullptr, out));
    EXPECT_EQ(out.size(), 1u);  // untouched
    EXPECT_FALSE(triangulate_setup_model_with_substitutions(w.source, did, {}, {}).has_value());
    EXPECT_FALSE(triangulate_setup_model_at_frame(w.source, did, nullptr).has_value());
    EXPECT_FALSE(triangulate_setup_model_per_part_with_rest_pose(w.source, did, {}, {}).has_value());
  }
}

TEST(SetupWalk, BadPartsContributeNothingAndKeepIdentityRestPose) {
  // Part 0 is substituted by a non-mesh DID (never fetched), part 1's mesh does not decode, and
  // part 2 is absent; the placement frame would pose all three away from identity.
  World w;
  w.model.parts = {mesh_a, 0x0100000E, 0x0100000F, mesh_b};
  w.model.placement_frames[0].anim_frame = pose_at_y({3, 3, 3, 3});
  w.update();
  // Inserted after update, so this record exists but fails to decode, while 0x0100000F stays
  // absent.
  w.source.insert(0x0100000E, Bytes{0xFF, 0xFF});
  const PartSubstitution subs[] = {{0, 0x02000001}};

  CountingSource counting(w.source);
  const auto tris = triangulate_setup_model_with_substitutions(counting, model_did, subs, {});
  ASSERT_TRUE(tris.has_value());
  EXPECT_EQ(surfaces(*tris), std::set<std::uint32_t>{surface_b});
  // No request for the substituted DID proves it was rejected without being fetched.
  EXPECT_EQ(std::count(counting.requested().begin(), counting.requested().end(), 0x02000001u), 0);

  const auto parts = triangulate_setup_model_per_part_with_rest_pose(w.source, model_did, subs, {});
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->buckets.size(), 4u);
  // Failing parts keep their bucket slot, left empty, with an identity rest pose, even though
  // placement 0 would move them to y 3. Part 3 draws and does get y 3.
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_TRUE(parts->buckets[i].empty()) << i;
    EXPECT_EQ(parts->rest_poses[i], identity_pose) << i;
  }
  EXPECT_EQ(parts->rest_poses[3].origin.y, 3.0f);
}

TEST(SetupWalk, RequestsModelThenPoseRecordsThenMeshesInPartOrder) {
  World w;
  // B comes before A, so requests follow part order, not DID order.
  w.model.parts = {mesh_b, mesh_a};
  w.model.default_motion_table = table_did;
  serve(w.source, motion_table(table_did, 0x3D, {{0x3D, 0x41000003}},
                               {{cycle_key(0x3D, 0x41000003), motion_data({anim_range(idle_anim)})}}));
  serve(w.source, animation(idle_anim, 2, 1));
  w.update();
  // The model first, then the motion table and the idle animation it leads to, then each mesh in
  // part order.
  const std::vector<std::uint32_t> with_idle{model_did, table_did, idle_anim, mesh_b, mesh_a};
  {
    CountingSource counting(w.source);
    ASSERT_TRUE(triangulate_setup_model_with_substitutions(counting, model_did, {}, {}));
    EXPECT_EQ(counting.requested(), with_idle);
  }
  {
    CountingSource counting(w.source);
    ASSERT_TRUE(triangulate_setup_model_per_part_with_rest_pose(counting, model_did, {}, {}));
    EXPECT_EQ(counting.requested(), with_idle);
  }
  {
    // A frame override needs no idle frame: the motion table is never asked for.
    CountingSource counting(w.source);
    const AnimationFrame frame = pose_at_y({1, 2});
    ASSERT_TRUE(triangulate_setup_model_at_frame(counting, model_did, &frame));
    EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{model_did, mesh_b, mesh_a}));
  }
}

TEST(SetupWalk, AWalkPastTheTriangleBoundFailsAndLeavesTheOutputAsItWas) {
  // One 255-corner convex polygon (253 fan triangles, about 2 KB of record) drawn by 4,200 parts:
  // more than max_walk_triangles in all.
  MeshBuilder fan(0x01000077);
  fan.surface(0x08000001);
  std::vector<std::int16_t> corners;
  // Corners evenly spaced on the unit circle keep the polygon convex, so it splits into 255 - 2 =
  // 253 fan triangles.
  for (std::int16_t i = 0; i < 255; ++i) {
    const double a = 2 * 3.141592653589793 * i / 255;
    fan.vertex(static_cast<std::uint16_t>(i), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    corners.push_back(i);
  }
  fan.polygon(0, corners);
  InMemorySource source;
  source.insert(0x01000077, fan.bytes());
  serve(source, setup_model(0x02000077, std::vector<std::uint32_t>(4200, 0x01000077)));
  // Guards the premise: 4200 x 253 = 1,062,600 exceeds the bound of 1,048,576.
  ASSERT_GT(4200u * 253u, vantrel::web::max_walk_triangles);

  // Three placeholder elements detect any write made before the failure.
  std::vector<Tri> out(3);
  EXPECT_FALSE(walk_setup_parts(source, 0x02000077, {}, {}, std::nullopt, nullptr, out));
  EXPECT_EQ(out.size(), 3u);
  EXPECT_FALSE(triangulate_setup_model_per_part_with_rest_pose(source, 0x02000077, {}, {}).has_value());
  // The diagnosed forms name the bound.
  const vantrel::web::Diagnosis too_many{vantrel::web::Diagnosis::Kind::Unusable,
                                         "model 0x02000077: more than 1048576 triangles"};
  // The diagnosed forms fail with Kind::Unusable and the bound in the message, and they also leave
  // out unchanged.
  EXPECT_EQ(vantrel::web::walk_setup_parts_diagnosed(source, 0x02000077, {}, {}, std::nullopt, nullptr, out).error(),
            too_many);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_EQ(vantrel::web::triangulate_setup_model_per_part_diagnosed(source, 0x02000077, {}, {}).error(), too_many);
}

TEST(SetupWalk, EachDistinctMeshIsFetchedOnceInTheOrderOfItsFirstPart) {
  // Parts A B A A, part 4 substituted by B, part 5 names a mesh that is not there (asked for
  // once, however many parts name it), part 6 names A again; poses tell the parts apart.
  World w;
  constexpr std::uint32_t absent = 0x0100000F;
  // Parts: 0 A, 1 B, 2 A, 3 A, 4 C (substituted by B), 5 and 6 absent, 7 A.
  w.model.parts = {mesh_a, mesh_b, mesh_a, mesh_a, mesh_c, absent, absent, mesh_a};
  w.model.placement_frames[0].anim_frame = pose_at_y({0, 1, 2, 3, 4, 5, 6, 7});
  w.update();
  const PartSubstitution subs[] = {{4, mesh_b}};

  CountingSource counting(w.source);
  const auto tris = triangulate_setup_model_with_substitutions(counting, model_did, subs, {});
  ASSERT_TRUE(tris.has_value());
  // Meshes are requested by first use after substitution: A for part 0, B for part 1, then the
  // absent one for part 5. Mesh C is never requested because part 4's substitution replaces it
  // before fetching.
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{model_did, mesh_a, mesh_b, absent}));
  // One triangle per part whose mesh is there, in part order, each at its own pose.
  EXPECT_EQ(corner0_ys(*tris), (std::vector<float>{0, 1, 2, 3, 4, 7}));
  std::vector<std::uint32_t> drawn;
  for (const Tri& t : *tris) drawn.push_back(t.surface_did);
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{surface_a, surface_b, surface_a, surface_a, surface_b, surface_a}));

  CountingSource per_part(w.source);
  const auto parts = triangulate_setup_model_per_part_with_rest_pose(per_part, model_did, subs, {});
  ASSERT_TRUE(parts.has_value());
  // The per-part form makes exactly the same requests as the flat form.
  EXPECT_EQ(per_part.requested(), counting.requested());
  ASSERT_EQ(parts->buckets.size(), 8u);
  for (std::size_t i : {5u, 6u}) EXPECT_TRUE(parts->buckets[i].empty()) << i;
  // Parts 0 and 7 both draw A. In part space their buckets are equal even though their poses
  // differ.
  EXPECT_EQ(parts->buckets[7], parts->buckets[0]);  // the same mesh in its own part space
}
