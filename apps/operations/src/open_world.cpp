/*
 * Builds the world the operations read: with --source, a folder that is checked, opened and, when
 * asked, given its landblocks (their warnings kept); otherwise the sample world. An --overrides
 * file then replaces the world's overrides, and the settings' limits are set last.
 */
#include "vantrel/app/open_world.hpp"

#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/sample_world.hpp"

namespace vantrel::app {

std::expected<OpenedWorld, WorldError> open_world(const ToolSettings& settings, bool with_landblocks) {
  OpenedWorld out;
  if (settings.source_dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*settings.source_dir, ec)) {
      // Only this failure carries true; a failed open or override load carries false.
      return std::unexpected(WorldError{true, fmt::format("--source {} is not a folder", settings.source_dir->string())});
    }
    auto opened = open_directory_world(*settings.source_dir);
    if (!opened) return std::unexpected(WorldError{false, "--source " + opened.error()});
    out.world = std::move(*opened);
    if (with_landblocks) out.warnings = load_landblocks(out.world);
  } else {
    out.world = sample_world_view();
  }
  if (settings.overrides_file) {
    auto overrides = load_override_file(*settings.overrides_file);
    if (!overrides) return std::unexpected(WorldError{false, "--overrides " + overrides.error()});
    out.world.overrides = std::move(*overrides);
  }
  out.world.limits = settings.limits;
  return out;
}

}  // namespace vantrel::app
