/*
 * Builds every mesh, multi-part model, animation and motion table of the sample world in memory. A
 * jointed figure is defined once as a table of joints. Its rest placement and every animation
 * frame come from solving a pose through that table, and its setup lists the joints' meshes and
 * parents in the same order. The building, tree, lamp, crate, rock and pond are assembled from
 * MeshKit shapes, and the multi-part ones are placed by fixed frames in their setups.
 * make_sample_models gathers everything, and setups refer to meshes by the DID constants defined
 * here.
 */
#include "sample_models.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "sample_geometry.hpp"
#include "vantrel/app/sample_world.hpp"

namespace vantrel::app::detail {

namespace {

using dat::AnimationFrame;
using dat::Frame;
using namespace sample;

constexpr float pi = std::numbers::pi_v<float>;
constexpr Vector3 x_axis{1, 0, 0};
constexpr Vector3 y_axis{0, 1, 0};
constexpr Vector3 z_axis{0, 0, 1};
constexpr Quaternion identity{};

// Mesh DIDs.
constexpr std::uint32_t mesh_pelvis = 0x0100A001;
constexpr std::uint32_t mesh_torso = 0x0100A002;
constexpr std::uint32_t mesh_head = 0x0100A003;
constexpr std::uint32_t mesh_upper_arm = 0x0100A004;
constexpr std::uint32_t mesh_lower_arm = 0x0100A005;
constexpr std::uint32_t mesh_upper_leg = 0x0100A006;
constexpr std::uint32_t mesh_lower_leg = 0x0100A007;
// Setups name their parts by these DIDs, so each value must match the MeshKit built with it.
constexpr std::uint32_t mesh_walls = 0x0100A010;
constexpr std::uint32_t mesh_roof = 0x0100A011;
constexpr std::uint32_t mesh_door = 0x0100A012;
constexpr std::uint32_t mesh_trunk = 0x0100A014;
constexpr std::uint32_t mesh_foliage = 0x0100A015;
constexpr std::uint32_t mesh_lamp_post = 0x0100A018;
constexpr std::uint32_t mesh_lantern = 0x0100A019;

// Meshes are move-only: no initializer lists.
template <class... Kits>
std::vector<dat::GfxObj> meshes(const Kits&... kits) {
  std::vector<dat::GfxObj> out;
  (out.push_back(kits.build()), ...);
  return out;
}

// ---- The figure ----------------------------------------------------------------------------
//
// Parts hang from joints: each part's mesh is built around its joint at the origin, and a pose
// gives every joint a rotation relative to its parent. Frames are model-space placements, found
// by chaining the joints (forward kinematics). The figure faces +y and stands on z = 0.

enum Part : std::uint8_t {
  // Each value is also the index of its joint in joints, of its rotation in a Pose and of its
  // frame in a solve result, so this order and the joints table must agree.
  pelvis, torso, head, upper_arm_l, lower_arm_l, upper_arm_r, lower_arm_r,
  upper_leg_l, lower_leg_l, upper_leg_r, lower_leg_r,
};

struct Joint {
  // Index into joints, or -1 for the root; solve needs every parent to come earlier than its
  // child.
  int parent;
  Vector3 offset;  // from the parent's joint, in the parent's space (model space for the root)
  std::uint32_t mesh;
};

// The rest pose worked through: the pelvis joint is 1.0 m up, the right hip is at (0.1, 0, 0.95),
// and the knee is 0.45 m lower at 0.5. The lower leg's foot box reaches a further 0.5 m down, to z
// = 0.
constexpr std::array<Joint, figure_part_count> joints{{
    {-1, {0, 0, 1.0f}, mesh_pelvis},
    {pelvis, {0, 0, 0.1f}, mesh_torso},
    {torso, {0, 0, 0.5f}, mesh_head},
    {torso, {-0.26f, 0, 0.4f}, mesh_upper_arm},
    {upper_arm_l, {0, 0, -0.3f}, mesh_lower_arm},
    {torso, {0.26f, 0, 0.4f}, mesh_upper_arm},
    {upper_arm_r, {0, 0, -0.3f}, mesh_lower_arm},
    {pelvis, {-0.1f, 0, -0.05f}, mesh_upper_leg},
    {upper_leg_l, {0, 0, -0.45f}, mesh_lower_leg},
    {pelvis, {0.1f, 0, -0.05f}, mesh_upper_leg},
    {upper_leg_r, {0, 0, -0.45f}, mesh_lower_leg},
}};

struct Pose {
  std::array<Quaternion, figure_part_count> local{};  // identity: the rest pose
  // Added to the root's offset only; the children follow through solve.
  Vector3 root_shift{};
};

// Forward kinematics in one pass in index order, reading each parent's frame after it has been
// filled; a parent listed after its child would be read before it was solved.
std::vector<Frame> solve(const Pose& pose) {
  std::vector<Frame> world(figure_part_count);
  for (std::size_t i = 0; i < figure_part_count; ++i) {
    const Joint& j = joints[i];
    if (j.parent < 0) {
      // The root's local rotation turns it in place about its own joint, while root_shift moves
      // the whole figure.
      world[i] = Frame{j.offset + pose.root_shift, pose.local[i]};
    } else {
      const Frame& p = world[static_cast<std::size_t>(j.parent)];
      // A child's offset turns with its parent's orientation; its own local rotation only affects
      // its mesh and its descendants. Example: knee offset (0, 0, -0.45) under a hip turned 0.45
      // rad about x lands about 0.20 m forward in y and 0.40 m down.
      world[i] = Frame{p.origin + rotate(p.orientation, j.offset),
                       multiply(p.orientation, pose.local[i])};
    }
  }
  return world;
}

std::vector<dat::GfxObj> figure_meshes() {
  std::vector<dat::GfxObj> out;
  // Each mesh is modelled around its joint at the origin, with limbs hanging along -z, so the
  // joint frame alone places it.
  out.push_back(MeshKit(mesh_pelvis)
                    .box(surface_cloth, {-0.17f, -0.1f, -0.12f}, {0.17f, 0.1f, 0.1f}, 2)
                    .box(surface_leather, {-0.175f, -0.105f, 0.04f}, {0.175f, 0.105f, 0.09f}, 4)
                    .build());
  out.push_back(MeshKit(mesh_torso)
                    .box(surface_cloth, {-0.2f, -0.11f, 0}, {0.2f, 0.11f, 0.45f}, 2)
                    .frustum(surface_skin, {0, 0, 0.45f}, 0.05f, 0.045f, 0.06f, 8, 1, false, false)
                    .build());
  out.push_back(MeshKit(mesh_head)
                    .frustum(surface_skin, {0, 0, 0.01f}, 0.1f, 0.09f, 0.24f, 10, 1, true, true,
                             surface_leather)
                    .box(surface_window, {-0.05f, 0.085f, 0.13f}, {-0.025f, 0.1f, 0.15f}, 4)
                    .box(surface_window, {0.025f, 0.085f, 0.13f}, {0.05f, 0.1f, 0.15f}, 4)
                    .box(surface_skin, {-0.012f, 0.09f, 0.08f}, {0.012f, 0.115f, 0.12f}, 4)
                    .build());
  out.push_back(MeshKit(mesh_upper_arm)
                    .frustum(surface_cloth, {0, 0, -0.3f}, 0.045f, 0.055f, 0.3f, 8, 1, true, true)
                    .build());
  out.push_back(MeshKit(mesh_lower_arm)
                    .frustum(surface_skin, {0, 0, -0.26f}, 0.038f, 0.045f, 0.26f, 8, 1, true, true)
                    .box(surface_skin, {-0.03f, -0.04f, -0.36f}, {0.03f, 0.04f, -0.26f}, 4)
                    .build());
  out.push_back(MeshKit(mesh_upper_leg)
                    .frustum(surface_cloth, {0, 0, -0.45f}, 0.065f, 0.08f, 0.45f, 8, 1, true, true)
                    .build());
  // The foot box reaches forward to y = 0.16 and down to -0.5, so in the rest pose its sole meets
  // z = 0.
  out.push_back(MeshKit(mesh_lower_leg)
                    .frustum(surface_leather, {0, 0, -0.42f}, 0.05f, 0.06f, 0.42f, 8, 1, true, true)
                    .box(surface_leather, {-0.05f, -0.06f, -0.5f}, {0.05f, 0.16f, -0.42f}, 4)
                    .build());
  return out;
}

// Breathing and a slow look around; arms slightly away from the body.
dat::Animation idle_animation_record() {
  dat::Animation a;
  a.id = sample::idle_animation;
  a.part_count = figure_part_count;
  a.num_frames = idle_frames;
  // t covers one full turn over idle_frames, so the last frame leads smoothly back into the first.
  for (std::uint32_t i = 0; i < idle_frames; ++i) {
    const float t = 2 * pi * static_cast<float>(i) / static_cast<float>(idle_frames);
    Pose p;
    // The figure sinks by up to 5 mm, and the torso pitch moves between -0.035 and -0.005 rad in
    // the same phase.
    p.root_shift = {0, 0, -0.005f * std::sin(t)};
    p.local[torso] = axis_angle(x_axis, -0.02f - 0.015f * std::sin(t));
    p.local[head] = axis_angle(z_axis, 0.05f * std::sin(t));
    // Rotating the hanging arm (0, 0, -1) by +0.08 rad about y moves it toward -x, the left side;
    // the right arm's -0.08 mirrors it.
    p.local[upper_arm_l] = axis_angle(y_axis, 0.08f);
    p.local[upper_arm_r] = axis_angle(y_axis, -0.08f);
    p.local[lower_arm_l] = axis_angle(x_axis, 0.1f);
    p.local[lower_arm_r] = axis_angle(x_axis, 0.1f);
    a.part_frames.push_back(AnimationFrame{solve(p), {}});
  }
  return a;
}

dat::AnimationHook footstep(std::uint32_t sound) {
  // Packs the 32-bit sound DID into four bytes, lowest byte first, after two fixed leading fields.
  return dat::AnimationHook{1, 1,
                            {static_cast<std::uint8_t>(sound), static_cast<std::uint8_t>(sound >> 8),
                             static_cast<std::uint8_t>(sound >> 16),
                             static_cast<std::uint8_t>(sound >> 24)}};
}

// Two steps in place: legs swing about x (positive moves a foot forward, to +y), knees bend in
// the swing, arms swing against the legs, the pelvis dips at each foot contact and twists.
dat::Animation walk_animation_record() {
  dat::Animation a;
  a.id = sample::walk_animation;
  a.part_count = figure_part_count;
  a.num_frames = walk_frames;
  for (std::uint32_t i = 0; i < walk_frames; ++i) {
    // phi spans one cycle, so sin gives one forward swing per leg and |sin| gives two dips.
    const float phi = 2 * pi * static_cast<float>(i) / static_cast<float>(walk_frames);
    const float s = std::sin(phi);
    const float c = std::cos(phi);
    Pose p;
    // The dip follows |sin| and reaches 7 cm twice per cycle, when the legs are spread furthest.
    p.root_shift = {0, 0, -0.07f * std::abs(s)};
    p.local[pelvis] = axis_angle(z_axis, 0.1f * s);
    // The torso twists against the pelvis and keeps a fixed 0.05 rad pitch; multiply applies the
    // pitch first, then the twist.
    p.local[torso] = multiply(axis_angle(z_axis, -0.15f * s), axis_angle(x_axis, -0.05f));
    p.local[upper_leg_l] = axis_angle(x_axis, 0.45f * s);
    // Each knee bends during only half of the cycle, the left while cos is positive and the right
    // while it is negative; the negative angle swings the foot back.
    p.local[lower_leg_l] = axis_angle(x_axis, -0.7f * std::max(0.0f, c));
    p.local[upper_leg_r] = axis_angle(x_axis, -0.45f * s);
    p.local[lower_leg_r] = axis_angle(x_axis, -0.7f * std::max(0.0f, -c));
    // Each arm takes the opposite sign of the leg on its side, so the left arm swings back as the
    // left leg goes forward.
    p.local[upper_arm_l] = axis_angle(x_axis, -0.35f * s);
    p.local[upper_arm_r] = axis_angle(x_axis, 0.35f * s);
    p.local[lower_arm_l] = axis_angle(x_axis, 0.3f);
    p.local[lower_arm_r] = axis_angle(x_axis, 0.3f);
    AnimationFrame f{solve(p), {}};
    // Frame 0 carries one extra hook with fixed bytes, and the two contact frames from the sample
    // header carry the footstep sounds.
    if (i == 0) f.hooks.push_back(dat::AnimationHook{5, 1, {0x01, 0x42, 0x00, 0x00}});
    if (i == left_contact_frame) f.hooks.push_back(footstep(footstep_sound_left));
    if (i == right_contact_frame) f.hooks.push_back(footstep(footstep_sound_right));
    a.part_frames.push_back(std::move(f));
  }
  return a;
}

// One stance, idle by default; each cycle plays one range of its animation.
dat::MotionTable figure_motion_table() {
  const auto cycle = [](std::uint32_t command, dat::AnimRange range) {
    dat::MotionData d;
    d.anims = {range};
    // The cycle key puts the stance in the high 16 bits and the masked command in the low bits.
    return std::pair{stance << 16 | (command & dat::cycle_command_mask), d};
  };
  dat::MotionTable t;
  t.id = sample::motion_table;
  t.default_stance = stance;
  t.stance_defaults = {{stance, idle_command}};
  // Idle passes -1 for both ends of its range, while walk names its first and last frames; both
  // play at the shared framerate.
  t.cycles = {cycle(idle_command, {sample::idle_animation, -1, -1, framerate}),
              cycle(walk_command, {sample::walk_animation, 0, walk_frames - 1, framerate})};
  return t;
}

// parts and rest are parallel: rest[i] places parts[i] in placement frame 0.
dat::SetupModel setup(std::uint32_t did, std::vector<std::uint32_t> parts, std::vector<Frame> rest) {
  dat::SetupModel m;
  m.id = did;
  m.parts = std::move(parts);
  m.placement_frames[0].anim_frame = AnimationFrame{std::move(rest), {}};
  return m;
}

dat::SetupModel figure_setup() {
  std::vector<std::uint32_t> parts;
  for (const Joint& j : joints) parts.push_back(j.mesh);
  // The rest frames are solve of an all-identity pose, the same chain the animation frames use.
  dat::SetupModel m = setup(figure, std::move(parts), solve(Pose{}));
  m.flags = dat::SetupModel::has_parent_indices;
  for (const Joint& j : joints) {
    // The root has no parent and is stored as 0xFFFFFFFF; every other entry is a joint index, in
    // the same order as parts.
    m.parent_indices.push_back(j.parent < 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(j.parent));
  }
  m.cyl_spheres = {dat::CylSphere{{0, 0, 0}, 0.35f, 1.8f}};
  m.default_animation = sample::idle_animation;
  m.default_motion_table = sample::motion_table;
  return m;
}

// ---- The building --------------------------------------------------------------------------
// 8 x 6 m brick walls on a stone foundation, windows, a chimney, a tiled gable roof whose
// eaves show planks from below, and a door (a two-sided panel, hinge at its origin).

std::vector<dat::GfxObj> building_meshes() {
  MeshKit walls(mesh_walls);
  // The foundation overhangs the walls by 0.1 m and ends at 0.4 m, where the brick begins. The
  // third box is a chimney from the wall top to 5.2 m with a stone top.
  walls.box(surface_stone, {-4.1f, -3.1f, 0}, {4.1f, 3.1f, 0.4f}, 1)
      .box(surface_brick, {-4, -3, 0.4f}, {4, 3, 3.0f}, 1)
      .box(surface_brick, {2.0f, 0.8f, 3.0f}, {2.6f, 1.4f, 5.2f}, 1, surface_stone);
  // The window quads sit 1 cm outside the wall faces so they are not coplanar with the brick. Each
  // u x w points out of its wall, e.g. (1.2,0,0) x (0,0,1) = (0,-1.2,0) on the front.
  for (const float x : {-3.0f, 1.8f}) walls.quad(surface_window, {x, -3.01f, 1.4f}, {1.2f, 0, 0}, {0, 0, 1.0f}, 1);
  walls.quad(surface_window, {4.01f, -0.6f, 1.4f}, {0, 1.2f, 0}, {0, 0, 1.0f}, 1)
      .quad(surface_window, {-4.01f, 0.6f, 1.4f}, {0, -1.2f, 0}, {0, 0, 1.0f}, 1)
      .quad(surface_window, {0.6f, 3.01f, 1.4f}, {-1.2f, 0, 0}, {0, 0, 1.0f}, 1);

  MeshKit roof(mesh_roof);
  // The eaves at y = ±3.5 overhang the walls by 0.5 m on each side, and the ridge rises 1.8 m
  // above the wall top; the underside surface makes both slopes two-sided.
  roof.gable_roof(surface_roof, surface_brick, {-4, -3.5f, 3.0f}, {4, 3.5f, 3.0f}, 1.8f, 0.5f,
                  surface_planks_inner);

  // The panel is 1 m by 2 m in the x-z plane, and its first three corners give it normal -y.
  MeshKit door(mesh_door);
  // Planks run up the door: u follows height, v follows width.
  door.face(surface_planks, {{{0, 0, 0}, {1, 1}}, {{1.0f, 0, 0}, {1, 0}}, {{1.0f, 0, 2.0f}, {0, 0}},
                             {{0, 0, 2.0f}, {0, 1}}},
            surface_planks_inner);
  return meshes(walls, roof, door);
}

// ---- Tree, lamp and single meshes ----------------------------------------------------------

std::vector<dat::GfxObj> tree_meshes() {
  MeshKit trunk(mesh_trunk);
  // Only the top is capped, and u_repeat 2 wraps the bark twice around.
  trunk.frustum(surface_bark, {0, 0, 0}, 0.28f, 0.14f, 3.4f, 8, 2, false, true);
  MeshKit foliage(mesh_foliage);
  for (int k = 0; k < 3; ++k) {  // vertical cards crossing at the trunk
    // Three vertical cards 60 degrees apart, each 3.4 m wide, centred on the trunk axis and 3.2 m
    // tall from z = 2.2.
    const float a = pi * static_cast<float>(k) / 3;
    const Vector3 dir{std::cos(a), std::sin(a), 0};
    foliage.card(surface_leaves, Vector3{0, 0, 2.2f} - scaled(dir, 1.7f), scaled(dir, 3.4f),
                 {0, 0, 3.2f}, surface_leaves_back);
  }
  for (const float z : {3.2f, 4.3f}) {  // layers seen from above and below
    // The lower layer at 3.2 m is 3 m square, and the upper one at 4.3 m is 2 m square.
    const float h = z > 4 ? 1.0f : 1.5f;
    foliage.card(surface_leaves, {-h, -h, z}, {2 * h, 0, 0}, {0, 2 * h, 0}, surface_leaves_back);
  }
  return meshes(trunk, foliage);
}

std::vector<dat::GfxObj> lamp_meshes() {
  MeshKit post(mesh_lamp_post);
  // A base plate, a pole from 0.15 to 2.5 m and a cap plate ending at 2.54 m, the height at which
  // the lamp setup mounts the lantern.
  post.box(surface_iron, {-0.2f, -0.2f, 0}, {0.2f, 0.2f, 0.15f}, 2)
      .frustum(surface_metal, {0, 0, 0.15f}, 0.07f, 0.05f, 2.35f, 8, 1, false, false)
      .box(surface_iron, {-0.14f, -0.14f, 2.5f}, {0.14f, 0.14f, 2.54f}, 2);
  MeshKit lantern(mesh_lantern);
  // A glass box, an iron band, then a capped cone rising to 0.54 m above the lantern origin.
  lantern.box(surface_glass, {-0.12f, -0.12f, 0}, {0.12f, 0.12f, 0.34f}, 1)
      .box(surface_iron, {-0.15f, -0.15f, 0.34f}, {0.15f, 0.15f, 0.38f}, 2)
      .frustum(surface_metal, {0, 0, 0.38f}, 0.17f, 0.01f, 0.16f, 8, 1, false, true);
  return meshes(post, lantern);
}

dat::GfxObj crate_mesh() {
  // The metal bands stand 1 cm proud of the planks and are side bands only, with no top or bottom.
  return MeshKit(crate)
      .box(surface_planks, {-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1.0f}, 1)
      .sides(surface_metal, {-0.51f, -0.51f, 0.01f}, {0.51f, 0.51f, 0.09f}, 4)
      .sides(surface_metal, {-0.51f, -0.51f, 0.91f}, {0.51f, 0.51f, 0.99f}, 4)
      .build();
}

dat::GfxObj rock_mesh() {
  // Nine segments with nine radius factors give each corner its own scale. The base starts 0.2 m
  // below the model origin, and the top cap shows snow.
  return MeshKit(rock)
      .frustum(surface_stone, {0, 0, -0.2f}, 1.1f, 0.75f, 1.3f, 9, 3, false, true, surface_snow,
               {1.0f, 0.85f, 1.1f, 0.95f, 0.8f, 1.05f, 0.9f, 1.0f, 0.88f})
      .build();
}

dat::GfxObj pond_mesh() {
  // The water is one 16-corner disc, and the sand and dirt are rings of quads outside it, each
  // band 1 cm lower than the one inside it.
  return MeshKit(pond)
      .ring(surface_water, {0, 0, 0.03f}, 0, 2.5f, 16, 0.5f)
      .ring(surface_sand, {0, 0, 0.02f}, 2.5f, 3.1f, 16, 0.5f)
      .ring(surface_dirt, {0, 0, 0.01f}, 3.1f, 3.8f, 16, 0.5f)
      .build();
}

}  // namespace

SampleModels make_sample_models() {
  SampleModels out;
  out.meshes = figure_meshes();
  // Moves each group's meshes into one flat list, because GfxObj is move-only.
  for (auto* group : {building_meshes, tree_meshes, lamp_meshes}) {
    for (dat::GfxObj& m : group()) out.meshes.push_back(std::move(m));
  }
  out.meshes.push_back(crate_mesh());
  out.meshes.push_back(rock_mesh());
  out.meshes.push_back(pond_mesh());

  out.setups.push_back(figure_setup());
  // The frames follow the parts list: the walls and roof sit at the model origin, and the door
  // stands 2 cm in front of the front wall, spanning x -0.5 to 0.5, on top of the 0.4 m
  // foundation.
  out.setups.push_back(setup(building, {mesh_walls, mesh_roof, mesh_door},
                             {Frame{}, Frame{}, Frame{{-0.5f, -3.02f, 0.4f}, identity}}));
  out.setups.push_back(setup(tree, {mesh_trunk, mesh_foliage}, {Frame{}, Frame{}}));
  dat::SetupModel lamp_model =
      setup(lamp, {mesh_lamp_post, mesh_lantern}, {Frame{}, Frame{{0, 0, 2.54f}, identity}});
  // A warm point light in the lantern and a narrower, dimmer one shining down from its cap.
  lamp_model.lights[0] = dat::LightInfo{Frame{{0, 0, 2.72f}, identity}, 0xFFFFC878, 1.6f, 9.0f, 0.0f};
  lamp_model.lights[1] =
      dat::LightInfo{Frame{{0, 0, 2.9f}, axis_angle(x_axis, pi)}, 0xFFFFE6B4, 0.6f, 4.0f, 0.9f};
  out.setups.push_back(std::move(lamp_model));

  out.animations = {idle_animation_record(), walk_animation_record()};
  out.motion_tables = {figure_motion_table()};
  return out;
}

}  // namespace vantrel::app::detail
