#pragma once
// A model as a glTF 2.0 binary (.glb), for other tools to open.
//
// Layout of the file: a root node turning the game's z-up space into glTF's y-up (a rotation of
// -90 degrees about x), one child node per part at its rest pose holding the part's triangles in
// the part's own space (positions, normals, uvs, indices), one material per surface and sidedness
// with the surface's texture as PNG (its normal map as normalTexture; metallic and roughness from
// the material category, the surface's own roughness winning; BLEND for translucent surfaces or
// textures with a real share of partial alpha, MASK for cut-out alpha or foliage; double-sided
// for triangles without a matching back face, and for foliage and cloth), and the motion cycle as
// one animation of the part nodes (LINEAR translation and rotation, key f at f / framerate, plus a
// closing key that repeats frame 0 at num_frames / framerate so the cycle loops seamlessly).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

// The .glb bytes of model did (a setup, top byte 0x02, or a single mesh, 0x01) with the cycle
// (stance, command) as its animation; stance 0 means the motion table's default stance, command 0
// the stance's default command in the model's motion table (its idle motion). Fails with
// the keyframe builder's text when the model cannot be loaded, or with the writer's text. Broken
// pieces (a part, a surface, a texture) are left out; values that are not finite are dropped or
// replaced by identity, so the file stays valid whatever the records hold.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> export_glb(
    const dat::ResourceSource& source, std::uint32_t did, std::uint32_t stance, std::uint32_t command);

// The command that export_glb plays for command 0: the default command of the stance (0: the
// table's default stance) in the motion table of model did, or 0 when the model is no setup or
// has no readable motion table or no such stance.
[[nodiscard]] std::uint32_t default_command(const dat::ResourceSource& source, std::uint32_t did,
                                            std::uint32_t stance);

}  // namespace vantrel::app
