#pragma once
// Loading a model, mesh or surface the way the tool and the server both answer for it: the documents built
// from it, or why it cannot be used (web/diagnosis.hpp), in words that lead with what was asked
// for: "model 0x0200FFFF: File ID 0200FFFF not found in provider". Each record is fetched once;
// nothing is fetched again to explain a failure. Missing diagnoses are records the source does
// not hold (the server's 404), Unusable ones records that are there but cannot be used (422).
//
// warnings, when given, collects what an option named without effect: a substitution or swap of a
// part the model does not have, a command or stance without a cycle.
//
// max_result_bytes: a document sure to be longer (limits.hpp) is refused before its text is
// made, and one that turns out longer is refused after ("0x...: the answer would be at least N
// bytes, more than the M allowed (--max-result-mb)", Unusable).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/app/limits.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/diagnosis.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

// "0x7F000001 is not a model (0x02) or mesh (0x01) DID" (Missing) for a DID of another type;
// nothing for a model or mesh DID. Fetches nothing.
[[nodiscard]] std::optional<web::Diagnosis> model_type_error(std::uint32_t did);

// The triangles of a mesh at identity with the swaps of part 0, or why the mesh cannot be used
// ("mesh 0x...: ..."). Substitutions, and swaps of other parts, do not apply to a mesh: each is a
// warning.
[[nodiscard]] std::expected<std::vector<web::Tri>, web::Diagnosis> mesh_tris(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, web::Warnings* warnings = nullptr);

// The `parts` document of a model or mesh.
[[nodiscard]] std::expected<std::string, web::Diagnosis> parts_document(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, web::Warnings* warnings = nullptr,
    std::uint64_t max_result_bytes = no_result_limit);

// The keyframes document of a model or mesh for the cycle (stance, command); without a command,
// the stance's default command in the model's motion table (the override's, when given), 0 when
// there is none. The document says which command it plays. A stance asked for that has no
// default command is a warning, as is a command without a cycle.
[[nodiscard]] std::expected<std::string, web::Diagnosis> keyframes_document(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, std::optional<std::uint32_t> motion_table,
    std::optional<std::uint32_t> command, std::uint32_t stance, web::Warnings* warnings = nullptr,
    std::uint64_t max_result_bytes = no_result_limit);

// The cycles document of a model (a mesh, or a model without a motion table, lists none).
[[nodiscard]] std::expected<std::string, web::Diagnosis> cycles_document(const dat::ResourceSource& source,
                                                                         std::uint32_t did);

// The lights document of a model (a mesh has none).
[[nodiscard]] std::expected<std::string, web::Diagnosis> lights_document(const dat::ResourceSource& source,
                                                                         std::uint32_t did);

// A surface's render data with the entity's palette settings and the world's user overrides
// (overrides may be null), or why it cannot be had: "0x... is not a surface (0x08) DID" (Missing,
// nothing fetched), more than max_overlays overlays (Unusable, nothing fetched) or the diagnosis
// of fetch_entity_surface_pixels_diagnosed. Overlays left out are warnings.
[[nodiscard]] std::expected<web::SurfacePixels, web::Diagnosis> surface_pixels(
    const dat::ResourceSource& source, std::uint32_t did, std::uint32_t palette,
    std::span<const web::PaletteOverlay> overlays, const web::OverrideTable* overrides,
    web::Warnings* warnings = nullptr);

}  // namespace vantrel::app
