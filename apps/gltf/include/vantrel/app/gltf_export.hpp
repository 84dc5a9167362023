#pragma once
// A model as a glTF 2.0 binary (.glb), for other tools to open.
//
// Layout of the file: a root node turning the game's z-up space into glTF's y-up (a rotation of
// -90 degrees about x), one child node per part at its rest pose holding the part's triangles in
// the part's own space (positions, normals, uvs, indices), one material per surface and sidedness
// with the surface's texture as PNG (its normal map as normalTexture) and the material that the
// render rules decide (web/render_rules.hpp: metallic, roughness, alpha mode and cutoff, opacity
// as the base colour's alpha, glow as the emissive texture; double-sided for triangles without a
// matching back face and where the category asks for it; the surface's category label as the
// material's extras.category, or, for a surface that cannot be drawn, plain grey with the reason
// as extras.error), the model's lights as KHR_lights_punctual point lights on nodes
// under the root ("light <index>", at the light's place in model space), and every motion cycle
// of the model's motion table as an animation of the part nodes (LINEAR translation and rotation,
// key f at f / framerate, plus a closing key that repeats frame 0 at num_frames / framerate so the
// cycle loops seamlessly) named "stance 0x<stance> command 0x<command>" as the cycles answer lists
// them, its extras holding stance, command, default (the stance's default command) and hooks
// (time in seconds, type, direction, data as base64, as the keyframes answer lists them). The
// cycle played for the export's command comes first; the others follow in the table's order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/limits.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/surface_overrides.hpp"

namespace vantrel::app {

// Which form of the file export_glb writes.
struct ExportForm {
  // Geometry and animation quantized and encoded with meshoptimizer (KHR_mesh_quantization and
  // EXT_meshopt_compression, both required; see apps/gltf/src/meshopt_compress.hpp).
  bool compact = false;
  // Images are not in the file: each texture names the server's answers for its surface by URLs
  // relative to the file's own /api/export/<DID>.glb, so that a texture many models use is
  // fetched once: its pixels.png as the texture's source, pixels.webp under EXT_texture_webp and,
  // for a surface stored as DXT1 or DXT5 blocks, texture.ktx2 under KHR_texture_basisu (the
  // normal map: normal.png and the lossy normal_lossy.webp). Neither extension is required: a loader without
  // them takes the PNG.
  bool linked_textures = false;
};

// The URL of output (pixels.png, texture.ktx2, ...) of surface did, relative to an export's URL.
[[nodiscard]] std::string surface_texture_url(std::uint32_t did, std::string_view output);

// The .glb bytes of model did (a setup, top byte 0x02, or a single mesh, 0x01) with the cycle
// (stance, command) as its first animation; stance 0 means the motion table's default stance,
// command 0 plays no cycle first (the caller looks a stance's default command up). Fails with the keyframe
// builder's diagnosis when the model cannot be loaded ("model 0x...: File ID ... not found in
// provider"), or with the writer's text. Broken pieces (a part, a surface, a texture) are
// left out; values that are not finite are dropped or replaced by identity, so the file stays
// valid whatever the records hold. overrides, when given, label surfaces before the built-in
// table; warnings collects a command that plays no cycle.
//
// form: the plain file (the default), the compact one, with embedded or linked textures.
//
// motion_table: the motion table whose cycles play in place of the model's own (absent or 0: its
// own), as keyframe building takes it.
//
// max_bytes: a file that would be larger is refused (result_too_large, limits.hpp) as soon as
// that is known: before anything is built when the triangles' indices alone pass it, after each
// part's mesh, before each animation is built, and at the end.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, web::Diagnosis> export_glb(
    const dat::ResourceSource& source, std::uint32_t did, std::uint32_t stance, std::uint32_t command,
    const web::OverrideTable* overrides = nullptr, web::Warnings* warnings = nullptr,
    std::uint64_t max_bytes = no_result_limit, ExportForm form = {},
    std::optional<std::uint32_t> motion_table = std::nullopt);

}  // namespace vantrel::app
