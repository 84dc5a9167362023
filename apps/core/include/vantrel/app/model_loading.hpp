#pragma once
// Loading a model or mesh the way the tool and the server both answer for it: why it cannot be
// used, in words that lead with what was asked for, and the documents built from it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/setup_walk.hpp"

namespace vantrel::app {

// Why a model or mesh cannot be used: "0x7F000001 is not a model (0x02) or mesh (0x01) DID" for
// another type (nothing is fetched), else "model 0x...: " or "mesh 0x...: " and the source's or
// the reader's text; nothing when the record loads.
[[nodiscard]] std::optional<std::string> model_load_error(const dat::ResourceSource& source, std::uint32_t did);

// The triangles of a mesh at identity with the swaps of part 0; empty when it does not load.
[[nodiscard]] std::vector<web::Tri> mesh_tris(const dat::ResourceSource& source, std::uint32_t did,
                                              std::span<const web::TextureSwap> swaps);

// The `parts` document of a model or mesh, or the text of why it cannot be made.
[[nodiscard]] std::expected<std::string, std::string> parts_document(const dat::ResourceSource& source,
                                                                     std::uint32_t did,
                                                                     std::span<const web::PartSubstitution> subs,
                                                                     std::span<const web::TextureSwap> swaps);

// The keyframes document of a model or mesh for the cycle (stance, command); without a command,
// the stance's default command in the model's motion table (the override's, when given), 0 when
// there is none. The document says which command it plays. The keyframe builder's text when the
// model cannot be loaded.
[[nodiscard]] std::expected<std::string, std::string> keyframes_document(
    const dat::ResourceSource& source, std::uint32_t did, std::span<const web::PartSubstitution> subs,
    std::span<const web::TextureSwap> swaps, std::optional<std::uint32_t> motion_table,
    std::optional<std::uint32_t> command, std::uint32_t stance);

// The cycles document of a model (a mesh, or a model without a motion table, lists none), or the
// text of why the model cannot be used.
[[nodiscard]] std::expected<std::string, std::string> cycles_document(const dat::ResourceSource& source,
                                                                      std::uint32_t did);

// "model 0x...: more than N triangles": a model that loads but whose walk passes the bound.
[[nodiscard]] std::string too_many_triangles(std::uint32_t did);

}  // namespace vantrel::app
