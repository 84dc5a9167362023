#include "vantrel/app/serve.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "vantrel/app/open_world.hpp"
#include "vantrel/app/process_memory.hpp"
#include "vantrel/app/server.hpp"

namespace vantrel::app {

int run_server(const ServerOptions& options, const ToolSettings& settings) {
  keep_at_most_freed(arena_freed_memory_kept);
  // The world with its landblocks and the user's overrides read once, up front; a landblock file
  // that cannot be used is left out and the server starts with the others.
  auto opened = open_world(settings, true);
  if (!opened) {
    std::fprintf(stderr, "vantrel serve: %s\n", opened.error().text.c_str());
    return 1;
  }
  for (const std::string& warning : opened->warnings) {
    std::fprintf(stderr, "vantrel serve: warning: %s\n", warning.c_str());
  }
  Server server(options, std::move(opened->world));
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
  if (!server.stop(options.grace)) {
    // Computations still run past the grace time: end without waiting for them.
    std::fputs("vantrel serve: stopped with computations still running\n", stderr);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

ToolCommand serve_command(ServeRunner runner) {
  auto options = std::make_shared<ServerOptions>();
  options->static_root = default_static_root();
  return ToolCommand{"serve", "Serve the viewer and its HTTP API (loopback unless --host)",
                     server_option_specs(*options),
                     [options, runner = std::move(runner)](const ToolSettings& settings) {
                       return runner(*options, settings);
                     }};
}

}  // namespace vantrel::app
