#pragma once
// Opening the world that the tool's commands and the server work on, the same way for both: the
// folder of --source (or the built-in sample world), the user's --overrides and the limits.

#include <expected>
#include <string>
#include <vector>

#include "vantrel/app/tool_command.hpp"
#include "vantrel/app/world.hpp"

namespace vantrel::app {

struct WorldError {
  bool bad_argument = false;  // --source is not a folder at all (the tool's status 2)
  std::string text;           // "--source DIR is not a folder", "--source DIR holds no ...", "--overrides ..."
};

struct OpenedWorld {
  World world;
  // Landblock files left out, one line each (load_landblocks).
  std::vector<std::string> warnings;
};

// The world of the settings, its landblocks read when with_landblocks (a folder's landblock files
// are read up front, each one that cannot be used left out with a warning).
[[nodiscard]] std::expected<OpenedWorld, WorldError> open_world(const ToolSettings& settings, bool with_landblocks);

}  // namespace vantrel::app
