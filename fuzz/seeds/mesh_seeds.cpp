// Writes the seed corpora of gfx_obj_fuzz and bsp_node_fuzz from meshes built in code.
// Build and run from the repository root after an asan build:
//   g++ -std=c++23 -Ilibs/common/include -Ilibs/dat/include -Ilibs/web/include \
//     -Itests/support/include -fsanitize=address,undefined fuzz/seeds/mesh_seeds.cpp \
//     build-asan/tests/libvantrel_test_support.a build-asan/libs/web/libvantrel_web.a \
//     build-asan/libs/dat/libvantrel_dat.a build-asan/libs/common/libvantrel_common.a -lfmt \
//     -o /tmp/mesh_seeds && /tmp/mesh_seeds
#include <cstdio>
#include <fstream>
#include <string>

#include "vantrel/test_support/mesh_builder.hpp"

using namespace vantrel;
using test::Face;
using test::MeshBuilder;

namespace {

// Replaces any file already at path with exactly these bytes.
void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The kind byte comes first and selects the format the tree is written in. A failed write aborts,
// so no seed is saved with a partial tree.
std::vector<std::uint8_t> tree_seed(std::uint8_t kind, const dat::BspNode& tree) {
  dat::ByteBuffer buf;
  buf.write_u8(kind);
  if (!tree.write(buf, static_cast<dat::BspTreeKind>(kind))) std::abort();
  return buf.take();
}

}  // namespace

int main() {
  const std::string mesh_dir = "fuzz/corpus/gfx_obj_fuzz/";
  const std::string tree_dir = "fuzz/corpus/bsp_node_fuzz/";
  // A mesh with no surfaces, vertices or polygons.
  save(mesh_dir + "empty.bin", MeshBuilder().bytes());
  save(mesh_dir + "triangle.bin", MeshBuilder()
                                      .surface(0x08000001)
                                      .vertex(0, {0, 0, 0}, {{0, 0}})
                                      .vertex(1, {1, 0, 0}, {{1, 0}})
                                      .vertex(2, {0, 1, 0}, {{0, 1}})
                                      .polygon(1, {0, 1, 2})
                                      .bytes());
  // Vertex 0 has two UV sets and vertex 3 has none. A two-sided quad, a second polygon with draw
  // flag 0x08, a physics polygon, trailing(7) and flags(0x04) together reach the optional parts of
  // the format.
  save(mesh_dir + "both_trees.bin",
       MeshBuilder()
           .surface(0x08000001)
           .surface(0x08000002)
           .vertex(0, {0, 0, 0}, {{0, 0}, {1, 1}})
           .vertex(1, {1, 0, 0}, {{1, 0}})
           .vertex(2, {1, 1, 0}, {{1, 1}})
           .vertex(3, {0, 1, 0}, {})
           .polygon(4, {0, 1, 2, 3}, Face{.pos_surface = 0, .sides_type = 2, .neg_surface = 1})
           .polygon(2, {0, 2, 3}, Face{.draw_flags = 0x08})
           .physics_polygon(1, {0, 1, 2})
           .trailing(7)
           .flags(0x04)
           .bytes());
  // The polygon ids the sample trees refer to, matching polygons 1 and 2.
  const std::vector<std::int16_t> ids{1, 2};
  save(tree_dir + "drawing.bin", tree_seed(0, test::sample_drawing_tree(ids)));
  save(tree_dir + "physics.bin", tree_seed(1, test::sample_physics_tree(ids)));
  // Kind 2 writes the same drawing tree, so the third format is seeded from data that the first
  // format also reads.
  save(tree_dir + "partition.bin", tree_seed(2, test::sample_drawing_tree(ids)));
  std::puts("seeds written");
}
