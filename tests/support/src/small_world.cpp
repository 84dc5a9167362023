/*
 * Assembles the small world's records as (DID, bytes) pairs: the two meshes from the mesh
 * builders, the models, a motion table with its animation, surfaces with their texture chains, and
 * two broken records. The pairs are then sorted by DID, since they are appended out of order.
 */
#include "vantrel/test_support/small_world.hpp"

#include <algorithm>

#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace vantrel::test::small_world {

namespace {

// Surface did -> surface texture 0x05.. -> texture 0x06.. (same low bytes).
void textured(std::vector<std::pair<std::uint32_t, dat::Bytes>>& out, std::uint32_t did, const dat::Texture* texture) {
  // Example: 0x08000031 has low 0x31, so the chain is 0x05000031 then 0x06000031. With a null
  // texture the chain ends at the surface texture, whose texture record is absent.
  const std::uint32_t low = did & 0x00FFFFFF;
  dat::Surface s;
  s.surface_type = 0x02;
  s.texture_refs = dat::TextureRefs{0x05000000 | low, 0};
  out.emplace_back(did, encode(s));
  out.emplace_back(0x05000000 | low, encode(dat::SurfaceTexture{0x05000000 | low, 0, 0, {0x06000000 | low}}));
  if (texture != nullptr) {
    dat::Texture t = *texture;
    // The given texture's id is overwritten so the chain's last link always matches it.
    t.id = 0x06000000 | low;
    out.emplace_back(t.id, encode(t));
  }
}

}  // namespace

std::vector<std::pair<std::uint32_t, dat::Bytes>> records() {
  std::vector<std::pair<std::uint32_t, dat::Bytes>> out;
  out.emplace_back(mesh_triangle, one_triangle_mesh(mesh_triangle, surface_rgb).bytes());
  out.emplace_back(mesh_grid, grid_mesh(mesh_grid, 3, surface_solid).bytes());

  dat::SetupModel two = setup_model(model_two_parts, {mesh_triangle, mesh_grid});
  two.default_motion_table = motion_table;
  dat::LightInfo light;
  light.viewer_space_location = frame_at(0, 0, 1);
  light.color = 0xFFFFCC88;
  light.intensity = 1;
  two.lights[0] = light;
  out.emplace_back(model_two_parts, pack(two));
  out.emplace_back(model_one_part, pack(setup_model(model_one_part, {mesh_grid})));
  // Inside this namespace motion_table and animation name the constants, so the builder functions
  // must be reached as test::motion_table and test::animation.
  out.emplace_back(motion_table,
                   encode(test::motion_table(motion_table, stance, {{stance, idle}},
                                             {{cycle_key(stance, idle), motion_data({anim_range(animation)})},
                                              {cycle_key(stance, walk), motion_data({anim_range(animation)})}})));
  out.emplace_back(animation, encode(test::animation(animation, 2, 4)));

  // 2 x 2 pixels at 3 bytes each is 12 bytes.
  const dat::Texture rgb = make_texture(dat::PixelFormatKind::R8G8B8, 2, 2, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
  textured(out, surface_rgb, &rgb);
  dat::Surface solid;
  solid.surface_type = 0x01;
  solid.color_value = 0xFF336699;
  out.emplace_back(surface_solid, encode(solid));
  // An 8 x 4 DXT1 image is two 4 x 4 blocks of 8 bytes; all indices are 0, so every pixel takes
  // c0, full red.
  const auto block = colour_block(rgb565(31, 0, 0), rgb565(0, 63, 0), 0);
  dat::Bytes blocks;
  for (int b = 0; b < 2; ++b) blocks.insert(blocks.end(), block.begin(), block.end());
  const dat::Texture dxt = make_texture(dat::PixelFormatKind::Dxt1, 8, 4, blocks);
  textured(out, surface_unused, &dxt);

  // Cut after the part count: the part list ends early.
  dat::Bytes cut = pack(setup_model(broken_model, {mesh_triangle, mesh_grid}));
  cut.resize(14);
  out.emplace_back(broken_model, cut);
  textured(out, broken_surface, nullptr);

  // Only the DID is compared; each DID occurs once, so the order is fully determined.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace vantrel::test::small_world
