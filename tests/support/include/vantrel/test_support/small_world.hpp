#pragma once
// A world of a few records, for what answers about a world as a whole (its index): two models, the
// two meshes they share, three surfaces in three forms, and one broken record of each kind.
//
//   0x02000010  model of 2 parts (meshes 0x01000011, 0x01000012) whose motion table 0x09000010
//               names two cycles in stance 0x3D (both play animation 0x03000010), with one light
//   0x02000020  model of 1 part (mesh 0x01000012), no motion, no light
//   0x01000011  mesh: one triangle drawn with surface 0x08000031
//   0x01000012  mesh: a 3 x 3 grid, 8 triangles, drawn with surface 0x08000032
//   0x08000031  surface: a 2 x 2 R8G8B8 texture (0x05000031 -> 0x06000031)
//   0x08000032  surface: a solid colour
//   0x08000033  surface: an 8 x 4 DXT1 texture (0x05000033 -> 0x06000033) that no model draws
//   0x02000040  broken: a model record cut inside its part list
//   0x08000034  broken: a surface whose texture 0x06000034 is not there

#include <cstdint>
#include <utility>
#include <vector>

#include "vantrel/dat/resource_source.hpp"

namespace vantrel::test::small_world {

inline constexpr std::uint32_t model_two_parts = 0x02000010;
inline constexpr std::uint32_t model_one_part = 0x02000020;
inline constexpr std::uint32_t mesh_triangle = 0x01000011;
inline constexpr std::uint32_t mesh_grid = 0x01000012;
inline constexpr std::uint32_t surface_rgb = 0x08000031;
inline constexpr std::uint32_t surface_solid = 0x08000032;
inline constexpr std::uint32_t surface_unused = 0x08000033;
inline constexpr std::uint32_t broken_model = 0x02000040;
inline constexpr std::uint32_t broken_surface = 0x08000034;
inline constexpr std::uint32_t motion_table = 0x09000010;
inline constexpr std::uint32_t animation = 0x03000010;
inline constexpr std::uint32_t stance = 0x3D;
inline constexpr std::uint32_t walk = 0x45000005;
inline constexpr std::uint32_t idle = 0x41000003;

// Every record of the world, ascending by DID.
[[nodiscard]] std::vector<std::pair<std::uint32_t, dat::Bytes>> records();

}  // namespace vantrel::test::small_world
