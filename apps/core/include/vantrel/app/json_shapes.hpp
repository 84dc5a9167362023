#pragma once
// The JSON documents that the command-line tool prints and the HTTP server answers: one function
// per shape, so both give the very same text. Floats in their shortest round-trip form, NaN as
// null, DIDs as integers, byte buffers as base64.
//
//   Tri       {"pos": [[x,y,z] x3], "uv": [[u,v] x3], "normal": [x,y,z], "surface_did": N,
//              "one_sided": bool}   one_sided: drawn from the front only (the list holds its
//                                   explicit back face); otherwise from both sides
//   tris      {"tris": [Tri...]}
//   parts     {"parts": [{"origin": [x,y,z], "orientation": [w,x,y,z], "tris": [Tri...]}...]}
//   keyframes {"part_count", "part_tris", "rest_origins", "rest_orientations", "part_frames",
//              "num_frames", "framerate", "resolved_stance",
//              "hooks": [{"time", "type", "direction", "data"}...]}
//              (a single model's document adds "command": the command whose cycle it plays,
//              0 for the rest pose)
//   batch     {"results": [keyframes or {"error": "text"}...]}
//   cycles    {"did", "motion_table": N|null, "default_stance",
//              "stances": [{"stance", "default_command": N|null,
//                           "commands": [{"command", "frames", "framerate", "default"}...]}...]}
//   lights    {"lights": [{"index","x","y","z","r","g","b","intensity","falloff","cone_angle"}...]}
//   surface   {"width","height","surface_type","category","roughness","normal_scale",
//              "material": {"roughness","metalness","alpha_mode": "OPAQUE"|"MASK"|"BLEND",
//                           "alpha_cutoff","double_sided","opacity","emissive"},
//              "pixels","normal_pixels","height_pixels"}
//   The sidedness and the material are the render rules' decisions (web/render_rules.hpp):
//   renderers apply them as they stand.
//   models    {"models": [{"did", "kind": "setup"|"gfxobj"}...], "surfaces": [N...]}
//   landblock {"id","model_ids","landblock_ids","positions","quaternions","scales","is_building"}
//   error     {"error": "text"}

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/world.hpp"
#include "vantrel/common/math.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/motion_cycles.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::dat {
struct LandblockInfo;
}

namespace vantrel::app {

void write_tri(JsonWriter& w, const web::Tri& tri, bool one_sided);
// A JSON array of Tri, each with its sidedness within the list.
void write_tri_list(JsonWriter& w, std::span<const web::Tri> tris);
[[nodiscard]] std::string tris_json(std::span<const web::Tri> tris);

// One part: its rest pose and its triangles in its own space.
struct PartJson {
  common::Vector3 origin;
  common::Quaternion orientation;
  std::span<const web::Tri> tris;
};
[[nodiscard]] std::string parts_json(std::span<const PartJson> parts);

void write_keyframes(JsonWriter& w, const web::EntityAnimationKeyframesInner& k,
                     std::optional<std::uint32_t> command = std::nullopt);
// One model's keyframes, with the command it plays.
[[nodiscard]] std::string keyframes_json(const web::EntityAnimationKeyframesInner& k, std::uint32_t command);
[[nodiscard]] std::string keyframes_batch_json(
    std::span<const std::expected<web::EntityAnimationKeyframesInner, std::string>> results);

[[nodiscard]] std::string cycles_json(std::uint32_t did, const web::MotionCycles& cycles);

[[nodiscard]] std::string lights_json(std::span<const web::LightPlain> lights);

[[nodiscard]] std::string surface_json(const web::SurfacePixels& s);

[[nodiscard]] std::string models_json(std::span<const ModelEntry> models,
                                      std::span<const std::uint32_t> surfaces);

// The placement columns of append_landblock_objects_to_soa over one or more landblocks.
struct LandblockColumns {
  std::uint32_t id = 0;  // the first landblock's id (0 when there is none)
  std::vector<std::uint32_t> model_ids;
  std::vector<std::uint32_t> landblock_ids;
  std::vector<float> positions;
  std::vector<float> quaternions;
  std::vector<float> scales;
  std::vector<std::uint8_t> is_building;
  // Appends the rows of info; the first call sets id.
  void append(const dat::LandblockInfo& info);

 private:
  bool has_id_ = false;
};
[[nodiscard]] std::string landblock_json(const LandblockColumns& columns);

[[nodiscard]] std::string error_json(std::string_view text);

// Lower bounds of the documents above, from the sizes alone, so that an answer sure to pass the
// result limit is refused before its text is made: every number written in its shortest form
// ("0"), every list at its shortest.
[[nodiscard]] std::uint64_t tri_list_json_bytes_at_least(std::uint64_t tris);
[[nodiscard]] std::uint64_t keyframes_json_bytes_at_least(const web::EntityAnimationKeyframesInner& k);
// The surface document's base64 buffers, exactly.
[[nodiscard]] std::uint64_t surface_json_bytes_at_least(const web::SurfacePixels& s);

}  // namespace vantrel::app
