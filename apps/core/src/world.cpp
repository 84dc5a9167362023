#include "vantrel/app/world.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/landblock_file.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

std::string_view ModelEntry::kind() const noexcept {
  return dat::is_did_type(did, dat::DidType::SetupModel) ? "setup" : "gfxobj";
}

std::expected<World, std::string> open_directory_world(const fs::path& dir) {
  const fs::path portal = dir / fs::path(std::string(dat::portal_namespace));
  std::error_code ec;
  if (!fs::is_directory(portal, ec)) {
    return std::unexpected(fmt::format("{} holds no {} folder: a record folder holds {}/DDDDDDDD.bin files "
                                       "(`vantrel sample --out DIR` writes one)",
                                       dir.string(), dat::portal_namespace, dat::portal_namespace));
  }
  auto source = std::make_shared<const DirectorySource>(dir);
  auto dids = source->list_checked(dat::portal_namespace);
  if (!dids) return std::unexpected(dids.error());
  World world;
  for (std::uint32_t did : *dids) {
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

std::expected<std::shared_ptr<const web::OverrideTable>, std::string> load_override_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("cannot read {}: {}", file.string(),
                                       std::error_code(errno, std::system_category()).message()));
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", file.string()));
  auto table = std::make_shared<const web::OverrideTable>(web::parse_overrides_str(text));
  if (table->empty()) {
    return std::unexpected(fmt::format("{} holds no surface override (expected {{\"version\": 1, \"overrides\": "
                                       "{{\"0x08000001\": {{\"category\": \"Stone\"}}, ...}}}})",
                                       file.string()));
  }
  return table;
}

}  // namespace vantrel::app
