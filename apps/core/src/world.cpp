#include "vantrel/app/world.hpp"

#include <fmt/format.h>

#include "vantrel/app/landblock_file.hpp"

namespace vantrel::app {

std::string_view ModelEntry::kind() const noexcept {
  return dat::is_did_type(did, dat::DidType::SetupModel) ? "setup" : "gfxobj";
}

World directory_world(const std::filesystem::path& dir) {
  auto source = std::make_shared<const DirectorySource>(dir);
  World world;
  for (std::uint32_t did : source->list(dat::portal_namespace)) {
    if (dat::is_did_type(did, dat::DidType::SetupModel) || dat::is_did_type(did, dat::DidType::GfxObj)) {
      world.models.push_back(ModelEntry{did});
    } else if (dat::is_did_type(did, dat::DidType::Surface)) {
      world.surfaces.push_back(did);
    }
  }
  world.source = source;
  world.directory = std::move(source);
  return world;
}

std::expected<void, std::string> load_landblocks(World& world) {
  if (!world.directory) return {};
  std::vector<dat::LandblockInfo> out;
  for (const std::filesystem::path& file : list_landblock_files(world.directory->root())) {
    auto info = read_landblock_file(file);
    if (!info) return std::unexpected(info.error());
    out.push_back(std::move(*info));
  }
  world.landblocks = std::move(out);
  return {};
}

}  // namespace vantrel::app
