// Writes the seed corpus of keyframes_fuzz: a flags byte, command, stance, then the setup, two
// meshes, a motion table and an animation, each behind a u16 length.
// Build and run from the repository root after an asan build:
//   g++ -std=c++23 -Ilibs/common/include -Ilibs/dat/include -Ilibs/web/include \
//     -Itests/support/include -fsanitize=address,undefined fuzz/seeds/keyframes_seeds.cpp \
//     build-asan/tests/support/libvantrel_test_support.a build-asan/libs/web/libvantrel_web.a \
//     build-asan/libs/dat/libvantrel_dat.a build-asan/libs/common/libvantrel_common.a -lfmt \
//     -o /tmp/keyframes_seeds && /tmp/keyframes_seeds
#include <cstdio>
#include <fstream>
#include <string>

#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The records of one input point at each other through these ids: the setup lists mesh_1 and
// mesh_2 and names table_did, and the table's ranges name anim_did.
constexpr std::uint32_t setup_did = 0x02000001;
constexpr std::uint32_t mesh_1 = 0x01000001;
constexpr std::uint32_t mesh_2 = 0x01000002;
constexpr std::uint32_t table_did = 0x09000001;
constexpr std::uint32_t anim_did = 0x03000001;
constexpr std::uint32_t stance = 0x3D;
constexpr std::uint32_t walk = 0x45000005;

// Lays out one harness input: the flags byte, command and stance, then each record behind its u16
// length. The cast keeps only the low 16 bits, so each record must stay under 65536 bytes.
Bytes input(std::uint8_t flags, std::uint32_t command, std::uint32_t stance_asked,
            std::initializer_list<Bytes> records) {
  dat::ByteBuffer buf;
  buf.write_u8(flags);
  buf.write_u32(command);
  buf.write_u32(stance_asked);
  // Records follow in the order given. An empty Bytes writes a zero length with no payload, as the
  // mesh_only seed does for its setup slot.
  for (const Bytes& r : records) {
    buf.write_u16(static_cast<std::uint16_t>(r.size()));
    buf.write_bytes(r);
  }
  // take() hands over the bytes and resets the buffer's position to 0.
  return buf.take();
}

// Replaces any file already at path with exactly these bytes.
void save(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main() {
  // The path is relative, so the program must run from the repository root, and the directory must
  // already exist.
  const std::string dir = "fuzz/corpus/keyframes_fuzz/";
  dat::SetupModel setup = setup_model(setup_did, {mesh_1, mesh_2});
  // Placement frame 0 carries a pose, so the setup has a stored frame to fall back on.
  setup.placement_frames[0].anim_frame = tagged_pose(2, 3.0f);
  setup.default_motion_table = table_did;
  const Bytes mesh_a = one_triangle_mesh(mesh_1, 0x08000001).bytes();
  // A quad drawn with surface 0 on its front and surface 1 on its back (sides_type 2) gives mesh_b
  // two surfaces where mesh_a has one.
  const Bytes mesh_b = MeshBuilder(mesh_2)
                           .surface(0x08000001)
                           .surface(0x08000003)
                           .vertex(0, {0, 0, 0}, {{0, 0}})
                           .vertex(1, {1, 0, 0}, {{1, 0}})
                           .vertex(2, {1, 1, 0}, {{1, 1}})
                           .vertex(3, {0, 1, 0}, {{0, 1}})
                           .polygon(1, {0, 1, 2, 3}, Face{.pos_surface = 0, .sides_type = 2, .neg_surface = 1})
                           .bytes();
  // One stance default and three cycles: frames 0 to 0 for the default motion, frames 1 to 2 at
  // rate 10 for motion 0, and the whole animation for walk.
  const auto table = motion_table(table_did, stance, {{stance, 0x41000003}},
                                  {{cycle_key(stance, 0x41000003), motion_data({anim_range(anim_did, 0, 0)})},
                                   {cycle_key(stance, 0), motion_data({anim_range(anim_did, 1, 2, 10.0f)})},
                                   {cycle_key(stance, walk), motion_data({anim_range(anim_did)})}});
  // part_frames[3] is written below, so this animation has at least four frames. Hooks on frames 1
  // and 3 cover the fixed hook and both variable hook forms.
  dat::Animation anim = animation(anim_did, 2, 4);
  anim.part_frames[1].hooks = {fixed_hook(1, 1), short_variable_hook()};
  anim.part_frames[3].hooks = {long_variable_hook()};
  // All zero: no flags, no command and no stance asked.
  save(dir + "idle_and_cycle.bin", input(0, 0, 0, {pack(setup), mesh_a, mesh_b, encode(table), encode(anim)}));
  // Flags 0x0F sets all four low bits, together with the walk command in the table's stance.
  save(dir + "walk_all_flags.bin",
       input(0x0F, walk, stance, {pack(setup), mesh_a, mesh_b, encode(table), encode(anim)}));

  // Three parts on two-entry frames, at framerate 0.
  dat::SetupModel three = setup_model(setup_did, {mesh_1, mesh_2, mesh_1});
  three.default_motion_table = table_did;
  // No stance defaults, and a single walk cycle whose range is -1 to -1.
  const auto still = motion_table(table_did, stance, {},
                                  {{cycle_key(stance, walk), motion_data({anim_range(anim_did, -1, -1, 0.0f)})}});
  save(dir + "short_frames.bin",
       input(0, walk, 0, {pack(three), mesh_a, mesh_b, encode(still), encode(anim)}));
  // An empty setup record followed by one mesh, with the remaining record slots left out.
  save(dir + "mesh_only.bin", input(0, 0, 0, {Bytes{}, mesh_a}));
  std::puts("seeds written");
}
