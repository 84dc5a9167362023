#pragma once
// The `vantrel` command-line tool, callable in-process: main() is run_cli over std::cout and
// std::cerr, and the tests drive it with string streams.
//
// Every command prints one JSON document (json_shapes.hpp) on `out`. Exit status 0 on success;
// 1 when a record cannot be loaded or an operation fails (its text on `err`); 2 for bad arguments
// (usage on `err`). Hostile records never crash it: they end in status 1 or in a document whose
// broken pieces are simply absent.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/setup_walk.hpp"

namespace vantrel::app {

[[nodiscard]] int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// A DID or other 32-bit number as the tool accepts it: "0x" followed by 1 to 8 hexadecimal
// digits, or decimal digits up to 4294967295. Anything else (signs, spaces, empty) is nothing.
[[nodiscard]] std::optional<std::uint32_t> parse_did(std::string_view text) noexcept;

// The pieces of the commands that the HTTP server answers with too.

// The models of the source (dir, or the built-in sample world when dir is null): the sample
// world's list, or every setup and mesh file of the folder; and its surfaces, ascending.
[[nodiscard]] std::vector<ModelEntry> source_models(const DirectorySource* dir);
[[nodiscard]] std::vector<std::uint32_t> source_surfaces(const DirectorySource* dir);

// Why a model or mesh cannot be used: "0x7F000001 is not a model (0x02) or mesh (0x01) DID" for
// another type (nothing is fetched), else the source's or the reader's text; nothing when the
// record loads.
[[nodiscard]] std::optional<std::string> model_load_error(const dat::ResourceSource& source, std::uint32_t did);

// The triangles of a mesh at identity with the swaps of part 0; empty when it does not load.
[[nodiscard]] std::vector<web::Tri> mesh_tris(const dat::ResourceSource& source, std::uint32_t did,
                                              std::span<const web::TextureSwap> swaps);

// The `parts` document of a model or mesh, or the text of why it cannot be made.
[[nodiscard]] std::expected<std::string, std::string> parts_document(const dat::ResourceSource& source,
                                                                     std::uint32_t did,
                                                                     std::span<const web::PartSubstitution> subs,
                                                                     std::span<const web::TextureSwap> swaps);

}  // namespace vantrel::app
