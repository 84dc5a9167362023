#include "vantrel/app/serve.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/sample_world.hpp"
#include "vantrel/app/server.hpp"

namespace vantrel::app {

namespace {

// The world to serve, with its landblocks and the user's overrides read once, up front.
std::expected<World, std::string> open_world(const ServerOptions& options) {
  World world;
  if (options.source_dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options.source_dir, ec)) {
      return std::unexpected(fmt::format("--source {} is not a folder", options.source_dir->string()));
    }
    auto opened = open_directory_world(*options.source_dir);
    if (!opened) return std::unexpected("--source " + opened.error());
    world = std::move(*opened);
    // A landblock file that cannot be used is left out: the server starts with the others.
    for (const std::string& warning : load_landblocks(world)) {
      std::fprintf(stderr, "vantrel serve: warning: %s\n", warning.c_str());
    }
  } else {
    world = sample_world_view();
  }
  if (options.overrides_file) {
    auto overrides = load_override_file(*options.overrides_file);
    if (!overrides) return std::unexpected("--overrides " + overrides.error());
    world.overrides = std::move(*overrides);
  }
  world.limits = options.limits;
  return world;
}

}  // namespace

int run_server(const ServerOptions& options) {
  auto world = open_world(options);
  if (!world) {
    std::fprintf(stderr, "vantrel serve: %s\n", world.error().c_str());
    return 1;
  }
  Server server(options, std::move(*world));
  const auto port = server.listen();
  if (!port) {
    std::fprintf(stderr, "vantrel serve: %s\n", port.error().c_str());
    return 1;
  }
  const std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::printf("Serving on http://%s:%u/ (Ctrl-C to stop)\n", host.c_str(), static_cast<unsigned>(*port));
  std::fflush(stdout);
  if (server.max_connections() < options.max_connections) {
    std::fprintf(stderr, "vantrel serve: serving at most %zu connections at once (the file limit is too low for %u)\n",
                 server.max_connections(), options.max_connections);
  }
  server.run_until_signal();
  if (!server.stop(options.shutdown_grace)) {
    // Computations still run past the grace time: end without waiting for them.
    std::fputs("vantrel serve: stopped with computations still running\n", stderr);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace vantrel::app
