// The worlds the server can serve and the `vantrel serve` command around the server.
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/cli.hpp"
#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/app/server.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

// Builds the world to serve, either from the built-in sample or from a folder of landblock files,
// and run_server picks between them by whether a source folder was given. It then hands the world
// to a Server, listens, prints the address, blocks until a signal and stops. Any failure is
// written to stderr and gives exit status 1.
ServedWorld sample_served_world() {
  const SampleWorld& sample = sample_world();
  ServedWorld world;
  // The sample world lives for the whole process: a non-owning handle.
  world.source = std::shared_ptr<const dat::ResourceSource>(std::shared_ptr<void>{}, &sample.source);
  world.models = source_models(nullptr);
  world.surfaces = source_surfaces(nullptr);
  world.landblocks = {sample.landblock};
  return world;
}

std::expected<ServedWorld, std::string> directory_served_world(const fs::path& dir) {
  std::error_code ec;
  // Passing ec keeps the check from throwing, so a missing path and a failed check both end up in
  // this error.
  if (!fs::is_directory(dir, ec)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  auto source = std::make_shared<DirectorySource>(dir);
  ServedWorld world;
  world.models = source_models(source.get());
  world.surfaces = source_surfaces(source.get());
  // Moved only after models and surfaces have taken its raw pointer.
  world.source = std::move(source);
  for (const fs::path& file : list_landblock_files(dir)) {
    auto info = read_landblock_file(file);
    // One unreadable landblock file fails the whole world, and the message names that file.
    if (!info) return std::unexpected(fmt::format("{}: {}", file.string(), info.error()));
    world.landblocks.push_back(std::move(*info));
  }
  return world;
}

int run_server(const ServerOptions& options) {
  std::expected<ServedWorld, std::string> world =
      options.source_dir ? directory_served_world(*options.source_dir) : sample_served_world();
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
  // IPv6 literals contain colons, so they are bracketed in the URL; for example, ::1 prints as
  // [::1].
  const std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::printf("Serving on http://%s:%u/ (Ctrl-C to stop)\n", host.c_str(), static_cast<unsigned>(*port));
  std::fflush(stdout);
  server.run_until_signal();
  server.stop();
  return 0;
}

}  // namespace vantrel::app
