#pragma once
// The built-in sample world: records made by the project's own code (meshes, multi-part models
// with an idle pose and a walking cycle, surfaces, textures in every supported pixel format,
// palettes) served from memory, plus a decoded landblock that places the models. It is what the
// tools run on when no --source folder is given.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/dat/landblock.hpp"
#include "vantrel/dat/resource_source.hpp"

namespace vantrel::app {

struct SampleModel {
  std::uint32_t did = 0;
  std::string name;  // "figure", "building", "tree", "lamp", "crate", ...
};

struct SampleWorld {
  dat::InMemorySource source;
  dat::LandblockInfo landblock;
  std::vector<SampleModel> models;      // setups and meshes worth showing, in a stable order
  std::vector<std::uint32_t> surfaces;  // every Surface DID of the world, ascending
};

// The sample world, built on first use (once per process) and read-only afterwards.
[[nodiscard]] const SampleWorld& sample_world();

// Writes the world as a directory source: DIR/eor/portal/DDDDDDDD.bin for every record, and the
// landblock as DIR/landblock/IIIIIIII.json (the library has no landblock reader; this is the
// tools' own form of the decoded record).
[[nodiscard]] std::expected<void, dat::DatError> write_sample_world(const std::filesystem::path& dir);

// The landblock files of a directory source.
[[nodiscard]] std::expected<void, dat::DatError> write_landblock_file(
    const std::filesystem::path& dir, const dat::LandblockInfo& info);
[[nodiscard]] std::expected<dat::LandblockInfo, std::string> read_landblock_file(
    const std::filesystem::path& file);
// Every landblock file under DIR/landblock, ascending by id.
[[nodiscard]] std::vector<std::filesystem::path> list_landblock_files(const std::filesystem::path& dir);

}  // namespace vantrel::app
