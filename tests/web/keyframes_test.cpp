/*
 * Checks how build_entity_animation_data_inner_v2 turns a setup or mesh DID into per-part
 * triangles, rest poses and a keyframe track with timed hooks for one command and stance, along
 * with the batch builder and build_cycle_keyframes. World serves two meshes, three animations, two
 * motion tables and a two-part setup into an in-memory source, and tests edit its setup and call
 * update to serve it again. CountingSource records the order of requests, and SecondRequestSource
 * fails every repeat fetch, which reaches the setup's second load. Expected tracks are assembled
 * from seven-float poses with pose_floats and concat.
 */
#include "vantrel/web/keyframes.hpp"

#include <gtest/gtest.h>

#include <set>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;
using vantrel::web::build_cycle_keyframes;
using vantrel::web::build_entity_animation_data_batch;
using vantrel::web::build_entity_animation_data_inner_v2;
using vantrel::web::EntityAnimationKeyframesInner;
using vantrel::web::EntityAnimationResult;
using vantrel::web::HookDataPlain;
using vantrel::web::TextureSwap;
using vantrel::web::Tri;

namespace {

constexpr std::uint32_t setup_did = 0x02000010;
constexpr std::uint32_t mesh_a = 0x0100000A;
constexpr std::uint32_t mesh_b = 0x0100000B;
constexpr std::uint32_t table_did = 0x09000001;
constexpr std::uint32_t other_table_did = 0x09000002;
constexpr std::uint32_t idle_anim = 0x03000001;
constexpr std::uint32_t walk_anim = 0x03000002;
constexpr std::uint32_t other_idle_anim = 0x03000003;
// The {stance, ready} pair given to motion_table ties the rest poses to the ready cycle:
// idle_anim's y = 20 shows up in rest_origins in the first test.
constexpr std::uint32_t stance = 0x3D;
constexpr std::uint32_t ready = 0x41000003;
constexpr std::uint32_t walk = 0x45000005;

// A two-part setup whose table idles on idle_anim (frame 0 at y = 20) and walks on walk_anim
// (frame f places part p at (f, p, 0)). Command 0 in the default stance also plays walk_anim,
// which is what the batch asks for. The other table idles elsewhere and walks the same.
struct World {
  InMemorySource source;
  // Two parts, mesh_a and then mesh_b; tests may change id, parts or default_motion_table and then
  // call update.
  SetupModel setup = setup_model(setup_did, {mesh_a, mesh_b});

  World() {
    source.insert(mesh_a, one_triangle_mesh(mesh_a, 0xAAAAAAAA).bytes());
    source.insert(mesh_b, one_triangle_mesh(mesh_b, 0xBBBBBBBB).bytes());
    Animation idle = animation(idle_anim, 2, 1);
    idle.part_frames[0].frames = {frame_at(0, 20, 0), frame_at(0, 20, 0)};
    serve(source, idle);
    Animation other_idle = animation(other_idle_anim, 2, 1);
    other_idle.part_frames[0].frames = {frame_at(0, 50, 0), frame_at(0, 50, 0)};
    serve(source, other_idle);
    Animation walking = animation(walk_anim, 2, 4);
    walking.part_frames[1].hooks = {fixed_hook(1, 1, 0x11)};
    walking.part_frames[3].hooks = {short_variable_hook(), fixed_hook(2, -1, 0x22)};
    serve(source, walking);
    // The two tables differ only in the animation of the ready cycle. Walk plays all four frames
    // of walk_anim at 30 fps, and command 0 plays frames 1 to 2 at 10 fps.
    for (const auto& [did, idle_did] : {std::pair{table_did, idle_anim}, std::pair{other_table_did, other_idle_anim}}) {
      serve(source, motion_table(did, stance, {{stance, ready}},
                                 {{cycle_key(stance, ready), motion_data({anim_range(idle_did)})},
                                  {cycle_key(stance, walk), motion_data({anim_range(walk_anim, 0, -1, 30.0f)})},
                                  {cycle_key(stance, 0), motion_data({anim_range(walk_anim, 1, 2, 10.0f)})}}));
    }
    // Set before serving so that the stored setup carries the table.
    setup.default_motion_table = table_did;
    serve(source, setup);
  }
  // Serves the current setup again so the source answers with the edited record.
  void update() { serve(source, setup); }
};

// Passes no part substitutions and no texture swaps. Stance 0 lets the table's default stance
// apply, as resolved_stance in the first test shows.
EntityAnimationResult build(const ResourceSource& source, std::uint32_t did, std::uint32_t command = walk,
                            std::uint32_t stance_asked = 0,
                            std::optional<std::uint32_t> table_override = std::nullopt) {
  return build_entity_animation_data_inner_v2(source, did, {}, {}, table_override, command, stance_asked);
}

// A part's pose is its origin followed by the identity quaternion in w, x, y, z order, which makes
// seven floats per part per frame.
std::vector<float> pose_floats(float x, float y, float z) { return {x, y, z, 1, 0, 0, 0}; }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Answers the first request for each DID from the inner source and every later one with `later`.
class SecondRequestSource final : public ResourceSource {
 public:
  SecondRequestSource(const ResourceSource& inner, std::expected<Bytes, DatError> later)
      : inner_(inner), later_(std::move(later)) {}
  std::expected<Bytes, DatError> get_file_by_key(const FileKey& key) const override {
    // insert reports true only the first time a file id is seen, so that request reaches the inner
    // source and any repeat gets later_.
    if (seen_.insert(key.file_id).second) return inner_.get_file_by_key(key);
    return later_;
  }

 private:
  const ResourceSource& inner_;
  std::expected<Bytes, DatError> later_;
  // Mutable because get_file_by_key is const but must still record each id.
  mutable std::set<std::uint32_t> seen_;
};

}  // namespace

// The walk cycle gives four frames of two poses each, with part p at (f, p, 0); triangles stay in
// each part's own space, and rest poses come from idle_anim. A hook's time is its frame index over
// the framerate: frame 1 gives 1/30 and both frame-3 hooks give 3/30. Hooks keep frame order and
// then list order.
TEST(EntityKeyframes, SetupBuildsTrianglesRestPosesAndTrack) {
  World w;
  const auto r = build(w.source, setup_did);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->part_count, 2u);
  ASSERT_EQ(r->part_tris.size(), 2u);
  EXPECT_EQ(r->part_tris[0].size(), 1u);
  EXPECT_EQ(r->part_tris[1].at(0).surface_did, 0xBBBBBBBBu);
  EXPECT_EQ(r->part_tris[1].at(0).pos[1], (std::array<float, 3>{1, 0, 0}));  // own space
  EXPECT_EQ(r->rest_origins, (std::vector<float>{0, 20, 0, 0, 20, 0}));
  EXPECT_EQ(r->rest_orientations, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(r->num_frames, 4u);
  EXPECT_EQ(r->framerate, 30.0f);
  EXPECT_EQ(r->resolved_stance, stance);  // stance 0 asked
  std::vector<float> want;
  for (int f = 0; f < 4; ++f) {
    const auto x = static_cast<float>(f);
    want = concat({want, pose_floats(x, 0, 0), pose_floats(x, 1, 0)});
  }
  EXPECT_EQ(r->part_frames, want);
  const std::vector<HookDataPlain> hooks{
      {fixed_hook(1, 1, 0x11).data, 1.0 / 30.0, 1, 1},
      {short_variable_hook().data, 3.0 * (1.0 / 30.0), 5, 1},
      {fixed_hook(2, -1, 0x22).data, 3.0 * (1.0 / 30.0), 2, -1},
  };
  EXPECT_EQ(r->hooks, hooks);
}

// The substitution {0, mesh_b} puts mesh_b in part 0, so both parts carry 0xBBBBBBBB. The swap
// names part 0, so only that part's triangles change to 0xDDDDDDDD.
TEST(EntityKeyframes, SubstitutionsAndSwapsApplyToSetupParts) {
  World w;
  const vantrel::web::PartSubstitution subs[] = {{0, mesh_b}};
  const TextureSwap swaps[] = {{0, 0xBBBBBBBB, 0xDDDDDDDD}};
  const auto r = build_entity_animation_data_inner_v2(w.source, setup_did, subs, swaps, std::nullopt, walk, 0);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->part_tris[0].at(0).surface_did, 0xDDDDDDDDu);
  EXPECT_EQ(r->part_tris[1].at(0).surface_did, 0xBBBBBBBBu);
}

// Rest poses use only the setup's own table, which is removed here, so they stay at zero; the
// override only decides where the walk cycle comes from.
TEST(EntityKeyframes, TableOverrideChangesTheTrackButNotTheRestPoses) {
  World w;
  w.setup.default_motion_table.reset();
  w.update();
  const auto r = build(w.source, setup_did, walk, stance, other_table_did);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->num_frames, 4u);                                     // from the override
  EXPECT_EQ(r->rest_origins, (std::vector<float>{0, 0, 0, 0, 0, 0}));  // no table of its own
}

// With no table, or with a command the table has no cycle for, the build still succeeds with
// triangles and an empty track, and resolved_stance echoes the stance asked, 0 included.
TEST(EntityKeyframes, NoCycleIsASuccessWithAnEmptyTrack) {
  World w;
  SetupModel no_table = w.setup;
  no_table.id = 0x02000011;
  no_table.default_motion_table.reset();
  serve(w.source, no_table);
  struct Case {
    const char* name;
    std::uint32_t did;
    std::uint32_t command;
    std::uint32_t stance;
  };
  for (const Case& c : {Case{"no motion table", 0x02000011, walk, stance},
                        Case{"no motion table, stance 0", 0x02000011, walk, 0},
                        Case{"cycle the table lacks", setup_did, 0x44000007, 0x3C}}) {
    SCOPED_TRACE(c.name);
    const auto r = build(w.source, c.did, c.command, c.stance);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->num_frames, 0u);
    EXPECT_EQ(r->framerate, 0.0f);
    EXPECT_TRUE(r->part_frames.empty());
    EXPECT_TRUE(r->hooks.empty());
    EXPECT_EQ(r->resolved_stance, c.stance);
    EXPECT_EQ(r->part_count, 2u);
  }
}

// A mesh DID is fetched by itself and becomes one part at the origin with identity orientation.
// Texture swaps leave it alone, and no track is built even though walk and a stance are asked, so
// resolved_stance is 0.
TEST(EntityKeyframes, MeshDidIsOnePartAtIdentityWithoutSwaps) {
  World w;
  const TextureSwap swaps[] = {{0, 0xAAAAAAAA, 0xDDDDDDDD}};
  CountingSource counting(w.source);
  const auto r = build_entity_animation_data_inner_v2(counting, mesh_a, {}, swaps, std::nullopt, walk, stance);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(counting.requested(), std::vector<std::uint32_t>{mesh_a});
  EXPECT_EQ(r->part_count, 1u);
  ASSERT_EQ(r->part_tris.size(), 1u);
  ASSERT_EQ(r->part_tris[0].size(), 1u);
  EXPECT_EQ(r->part_tris[0][0].surface_did, 0xAAAAAAAAu);
  EXPECT_EQ(r->rest_origins, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(r->rest_orientations, (std::vector<float>{1, 0, 0, 0}));
  EXPECT_EQ(r->num_frames, 0u);
  EXPECT_EQ(r->resolved_stance, 0u);
  EXPECT_TRUE(r->part_frames.empty());
}

// DIDs outside the two prefixes used here for meshes and setups fail with the raw GfxObj text and
// cause no request. A mesh or setup that is absent or does not decode is requested once and fails
// with its own text, which prints the DID as eight uppercase hex digits.
TEST(EntityKeyframes, FailuresCarryTheirTexts) {
  World w;
  w.source.insert(0x01000100, Bytes{1, 2});       // undecodable mesh
  w.source.insert(0x02000100, Bytes{1, 2, 3, 4});  // undecodable setup
  struct Case {
    std::uint32_t did;
    std::string want;
    std::vector<std::uint32_t> requests;
  };
  const Case cases[] = {
      {0x05000001, "build_entity_animation_data_inner: triangulate raw GfxObj 0x05000001", {}},
      {0x00000000, "build_entity_animation_data_inner: triangulate raw GfxObj 0x00000000", {}},
      {0x0100BEEF, "build_entity_animation_data_inner: triangulate raw GfxObj 0x0100BEEF", {0x0100BEEF}},
      {0x01000100, "build_entity_animation_data_inner: triangulate raw GfxObj 0x01000100", {0x01000100}},
      {0x0200BEEF, "build_entity_animation_data_inner: triangulate setup 0x0200BEEF", {0x0200BEEF}},
      {0x02000100, "build_entity_animation_data_inner: triangulate setup 0x02000100", {0x02000100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    CountingSource counting(w.source);
    const auto r = build(counting, c.did);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(counting.requested(), c.requests);
  }
}

// The setup is loaded a second time for the cycle, and a failure there is reported on its own
// terms. A fetch error gives "setup load: " plus the DatError message, and bad bytes give "setup
// parse: " plus the same text that unpacking those bytes directly yields.
TEST(EntityKeyframes, SecondSetupFetchFailureIsReportedWithItsCause) {
  World w;
  {
    SecondRequestSource flaky(w.source, std::unexpected(DatError(DatError::NotFound{setup_did})));
    const auto r = build(flaky, setup_did);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "build_entity_animation_data_inner: setup load: " +
                             DatError(DatError::NotFound{setup_did}).message());
  }
  {
    SecondRequestSource flaky(w.source, Bytes{1, 2, 3});
    const auto r = build(flaky, setup_did);
    ASSERT_FALSE(r.has_value());
    const Bytes three{1, 2, 3};
    ByteCursor again(three);
    const auto parse = SetupModel::unpack(again);
    ASSERT_FALSE(parse.has_value());
    EXPECT_EQ(r.error(), "build_entity_animation_data_inner: setup parse: " + parse.error().to_string());
  }
}

// Rest poses are resolved (setup, table, idle_anim) before the part meshes are read, and the cycle
// then loads the setup and table again before walk_anim.
TEST(EntityKeyframes, RequestsFollowTriangulationThenCycle) {
  World w;
  CountingSource counting(w.source);
  ASSERT_TRUE(build(counting, setup_did).has_value());
  EXPECT_EQ(counting.requested(), (std::vector<std::uint32_t>{setup_did, table_did, idle_anim, mesh_a,
                                                              mesh_b, setup_did, table_did, walk_anim}));
}

TEST(EntityKeyframes, FramesShorterThanThePartListFillWithIdentity) {
  // Three parts, an animation of two entries per frame: part 2 of every frame is identity. A
  // one-part setup on the same animation keeps part 0 alone (entries past P are ignored).
  World w;
  for (const auto& [did, parts] : {std::pair{setup_did, std::vector{mesh_a, mesh_b, mesh_a}},
                                   std::pair{0x02000012u, std::vector{mesh_a}}}) {
    w.setup.id = did;
    w.setup.parts = parts;
    w.update();
    // Command 0 in this stance selects the range of frames 1 and 2 at 10 fps.
    const auto r = build(w.source, did, 0, stance);  // frames 1 and 2 of walk_anim
    ASSERT_TRUE(r.has_value()) << r.error();
    std::vector<float> want;
    for (const float f : {1.0f, 2.0f}) {
      want = concat({want, pose_floats(f, 0, 0)});
      // Only the three-part setup gets a third pose, the identity, because walk_anim holds two
      // entries per frame.
      if (parts.size() == 3) want = concat({want, pose_floats(f, 1, 0), pose_floats(0, 0, 0)});
    }
    EXPECT_EQ(r->num_frames, 2u);
    EXPECT_EQ(r->part_frames, want) << parts.size() << " parts";
  }
}

// The framerate is reported as given, but hook times fall back to 0 when it is 0 or negative; at
// 30 fps a hook on frame 2 lands at 2/30.
TEST(EntityKeyframes, HookTimesUseTheFramePeriodOrZero) {
  struct Case {
    float framerate;
    std::vector<double> want;  // hooks on frames 0 and 2 of a three-frame range
  };
  for (const Case& c : {Case{30.0f, {0.0, 2.0 * (1.0 / 30.0), 2.0 * (1.0 / 30.0)}},
                        Case{0.0f, {0.0, 0.0, 0.0}}, Case{-5.0f, {0.0, 0.0, 0.0}}}) {
    SCOPED_TRACE(c.framerate);
    World w;
    Animation a = animation(walk_anim, 2, 3);
    a.part_frames[0].hooks = {fixed_hook(3, 0)};
    a.part_frames[2].hooks = {fixed_hook(6, 1), fixed_hook(7, 2)};
    serve(w.source, a);
    // Replaces the table with a single walk cycle over the whole animation at the case's
    // framerate.
    serve(w.source, motion_table(table_did, stance, {},
                                 {{cycle_key(stance, walk), motion_data({anim_range(walk_anim, -1, -1, c.framerate)})}}));
    const auto r = build(w.source, setup_did);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->framerate, c.framerate);
    std::vector<double> times;
    std::vector<std::uint32_t> types;
    for (const HookDataPlain& h : r->hooks) {
      times.push_back(h.time);
      types.push_back(h.type);
    }
    EXPECT_EQ(times, c.want);
    EXPECT_EQ(types, (std::vector<std::uint32_t>{3, 6, 7}));  // frame order, then hook order
  }
}

TEST(EntityKeyframesBatch, MatchesSingleBuildsInOrderWithFailuresInTheirSlots) {
  // Five one-part setups (the third lost), the two-part setup with its track, a mesh and a DID
  // of another class.
  World w;
  std::vector<std::uint32_t> dids;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t did = 0x02000020 + i;
    SetupModel one = setup_model(did, {i % 2 == 0 ? mesh_a : mesh_b});
    one.placement_frames[0].anim_frame.frames = {frame_at(static_cast<float>(i), 0, 0)};
    if (i != 2) serve(w.source, one);
    dids.push_back(did);
  }
  dids.insert(dids.end(), {setup_did, mesh_b, 0x05000001, setup_did});

  CountingSource batch_counting(w.source);
  const auto batch = build_entity_animation_data_batch(batch_counting, dids);
  // The batch answers every DID in input order with one slot each, and each slot must equal a
  // single build with command 0 and stance 0; failed DIDs keep their error in their own slot.
  ASSERT_EQ(batch.size(), dids.size());

  std::size_t single_requests = 0;
  for (std::size_t i = 0; i < dids.size(); ++i) {
    SCOPED_TRACE(i);
    CountingSource counting(w.source);
    const auto single = build_entity_animation_data_inner_v2(counting, dids[i], {}, {}, std::nullopt, 0, 0);
    single_requests += counting.requested().size();
    EXPECT_EQ(batch[i], single);  // every field, hooks and triangles included
    EXPECT_EQ(batch[i].has_value(), i != 2 && dids[i] != 0x05000001);
  }
  EXPECT_TRUE(batch[2].error().starts_with("build_entity_animation_data_inner: triangulate setup 0x"));
  EXPECT_EQ(batch[5]->num_frames, 2u);  // the two-part setup's command-0 cycle
  // The second one-part setup's placement frame puts its part at x = 1, and that is what the rest
  // origin reports.
  EXPECT_EQ(batch[1]->rest_origins, (std::vector<float>{1, 0, 0}));
  // The batch may share fetches between entries, since setup_did appears twice, but it must not
  // fetch more than the separate builds did together.
  EXPECT_LE(batch_counting.requested().size(), single_requests);
  EXPECT_GE(batch_counting.requested().size(), 1u);
}

TEST(EntityKeyframes, OversizedResultsFailInsteadOfExhaustingMemory) {
  // 70,000 parts (none of them a mesh) and an animation of 1,000 empty frames: a few hundred
  // kilobytes of records that would ask for 490 million identity floats.
  InMemorySource source;
  SetupModel huge = setup_model(0x02000020, std::vector<std::uint32_t>(70000, 0));
  huge.default_motion_table = table_did;
  serve(source, huge);
  serve(source, animation(walk_anim, 0, 1000));
  serve(source, motion_table(table_did, stance, {{stance, walk}},
                             {{cycle_key(stance, walk), motion_data({anim_range(walk_anim)})}}));
  // The build fails with an error instead of allocating the track, and the error names the part
  // and frame counts.
  const auto r = build(source, 0x02000020, walk, stance);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "build_entity_animation_data_inner: keyframe track of 70000 parts x 1000 frames is too large");
}

// The track of one cycle alone is the full build's track, for each cycle and table; a cycle that
// does not resolve has none.
TEST(CycleKeyframes, MatchTheFullBuildsTrackOrAreAbsent) {
  World w;
  struct Case {
    std::uint32_t command;
    std::optional<std::uint32_t> table;
  };
  for (const Case& c : {Case{walk, std::nullopt}, Case{ready, std::nullopt}, Case{ready, other_table_did}}) {
    SCOPED_TRACE(fmt::format("command 0x{:08X}", c.command));
    const auto full = build(w.source, setup_did, c.command, stance, c.table);
    ASSERT_TRUE(full.has_value()) << full.error();
    // Given the setup model and part count directly, the function builds only the track, so it has
    // no triangles but matches every track field of the full build.
    const auto track = build_cycle_keyframes(w.source, w.setup, full->part_count, c.table, stance, c.command);
    ASSERT_TRUE(track.has_value());
    EXPECT_TRUE(track->part_tris.empty());
    EXPECT_EQ(track->part_frames, full->part_frames);
    EXPECT_EQ(track->num_frames, full->num_frames);
    EXPECT_EQ(track->framerate, full->framerate);
    EXPECT_EQ(track->resolved_stance, full->resolved_stance);
    EXPECT_EQ(track->hooks, full->hooks);
  }
  // The full build succeeds with an empty track in this case, but here a cycle that does not
  // resolve yields no value.
  EXPECT_FALSE(build_cycle_keyframes(w.source, w.setup, 2, std::nullopt, 0x3C, 0x44000007).has_value());
}
