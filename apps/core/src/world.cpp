/*
 * Builds a World from a folder of record files. open_directory_world requires a portal namespace
 * subfolder, lists its records, and sorts the ids into models and surfaces. load_landblocks then
 * reads the landblock files under the same folder, which needs a world opened from a directory.
 * load_override_file parses a separate surface override table.
 */
#include "vantrel/app/world.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/landblock_file.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

// Any did that is not a setup model is reported as gfxobj.
std::string_view ModelEntry::kind() const noexcept {
  return dat::is_did_type(did, dat::DidType::SetupModel) ? "setup" : "gfxobj";
}

std::expected<World, std::string> open_directory_world(const fs::path& dir) {
  const fs::path portal = dir / fs::path(std::string(dat::portal_namespace));
  std::error_code ec;
  // An error from the filesystem query counts as no folder and gets the same message.
  if (!fs::is_directory(portal, ec)) {
    return std::unexpected(fmt::format("{} holds no {} folder: a record folder holds {}/DDDDDDDD.bin files "
                                       "(`vantrel sample --out DIR` writes one)",
                                       dir.string(), dat::portal_namespace, dat::portal_namespace));
  }
  auto source = std::make_shared<const DirectorySource>(dir);
  auto dids = source->list_checked(dat::portal_namespace);
  if (!dids) return std::unexpected(dids.error());
  World world;
  // Ids of any other type are left out of the world.
  for (std::uint32_t did : *dids) {
    if (dat::is_did_type(did, dat::DidType::SetupModel) || dat::is_did_type(did, dat::DidType::GfxObj)) {
      world.models.push_back(ModelEntry{did});
    } else if (dat::is_did_type(did, dat::DidType::Surface)) {
      world.surfaces.push_back(did);
    }
  }
  // The same shared DirectorySource serves as both the generic source and the directory.
  world.source = source;
  world.directory = std::move(source);
  return world;
}

std::vector<std::string> load_landblocks(World& world) {
  std::vector<std::string> warnings;
  // Without a directory, no warning is returned and any landblocks already loaded are kept.
  if (!world.directory) return warnings;
  const fs::path& root = world.directory->root();
  std::vector<dat::LandblockInfo> out;
  for (const fs::path& file : list_landblock_files(root)) {
    // A landblock file, like a record file, must lie inside the folder once links are resolved.
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    // The root's path components must be a full prefix of the resolved path, so a link to a
    // sibling folder is refused.
    const auto [mismatch, unused] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (ec || mismatch != root.end()) {
      warnings.push_back(fmt::format("landblock file {} left out: it leads outside {}", file.string(), root.string()));
      continue;
    }
    auto info = read_landblock_file(real);
    if (!info) {
      warnings.push_back(fmt::format("landblock file left out: {}", info.error()));
      continue;
    }
    out.push_back(std::move(*info));
  }
  // The list is replaced only once all files are read; files that were skipped appear only as
  // warnings.
  world.landblocks = std::move(out);
  return warnings;
}

std::expected<std::shared_ptr<const web::OverrideTable>, std::string> load_override_file(const fs::path& file) {
  // Reading is capped at max_document_bytes, and any read error is passed through.
  auto text = read_regular_file(file, max_document_bytes);
  if (!text) return std::unexpected(text.error());
  auto table = std::make_shared<const web::OverrideTable>(web::parse_overrides_str(*text));
  // A table with no entries is refused; the doubled braces print as single literal braces in the
  // example.
  if (table->empty()) {
    return std::unexpected(fmt::format("{} holds no surface override (expected {{\"version\": 1, \"overrides\": "
                                       "{{\"0x08000001\": {{\"category\": \"Stone\"}}, ...}}}})",
                                       file.string()));
  }
  return table;
}

}  // namespace vantrel::app
