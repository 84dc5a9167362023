#pragma once
// What the tool and the server work on: a record source with the models and surfaces it lists
// and the landblocks that place them. Either a folder of record files (--source DIR) or the
// built-in sample world (which the sample world's own target makes).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/limits.hpp"
#include "vantrel/dat/landblock.hpp"
#include "vantrel/dat/resource_source.hpp"
#include "vantrel/web/surface_overrides.hpp"

namespace vantrel::app {

// A model of a source: a setup (top byte 0x02) or a single mesh (0x01).
struct ModelEntry {
  std::uint32_t did = 0;
  // "setup" or "gfxobj"
  [[nodiscard]] std::string_view kind() const noexcept;
  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

struct World {
  // Shared read-only by every computation; safe for concurrent fetches.
  std::shared_ptr<const dat::ResourceSource> source;
  // The folder behind source; null for the built-in sample world.
  std::shared_ptr<const DirectorySource> directory;
  std::vector<ModelEntry> models;       // ascending by DID for a folder
  std::vector<std::uint32_t> surfaces;  // ascending
  // The decoded landblocks, ascending by id: the sample world's, or a folder's once
  // load_landblocks has read its files.
  std::vector<dat::LandblockInfo> landblocks;
  // The user's surface overrides (--overrides FILE), consulted before the built-in table; null
  // when there are none.
  std::shared_ptr<const web::OverrideTable> overrides;
  // What each computation on the world may read and answer (the server's; the tool has its own).
  OperationLimits limits;
};

// A folder of record files: every setup and mesh under DIR/eor/portal as a model, every surface,
// and the landblock files under DIR/landblock. Fails with a text naming the folder and what was
// expected when DIR/eor/portal is not a folder (a source one level too deep, or an unrelated
// folder) or cannot be listed.
[[nodiscard]] std::expected<World, std::string> open_directory_world(const std::filesystem::path& dir);

// The user's override document FILE, in the format of the built-in one (web/surface_overrides.hpp;
// its parser's warnings go to standard error). Fails with a text naming the file when it cannot be
// read (it must be a regular file of at most max_document_bytes, limits.hpp) or yields no override at all.
[[nodiscard]] std::expected<std::shared_ptr<const web::OverrideTable>, std::string> load_override_file(
    const std::filesystem::path& file);

// Reads every landblock file of a folder world into world.landblocks (nothing to do for the
// sample world). A file that cannot be used is left out, with one warning line naming it and why:
// a file whose real location (links resolved) lies outside the folder, one that is not a regular
// file of at most max_document_bytes, or one that does not hold a landblock. Returns the warnings.
[[nodiscard]] std::vector<std::string> load_landblocks(World& world);

}  // namespace vantrel::app
