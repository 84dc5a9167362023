#pragma once
// `vantrel serve`: the server around a world, run the way a user runs it.

#include <functional>

#include "vantrel/app/server_options.hpp"
#include "vantrel/app/tool_command.hpp"

namespace vantrel::app {

// Opens the world of the tool's settings (the folder of --source, or the built-in sample world),
// listens, prints "Serving on http://HOST:PORT/ (Ctrl-C to stop)" and serves until SIGINT or
// SIGTERM. Returns the process exit status (1 with a message on standard error when the source or
// the address cannot be used).
int run_server(const ServerOptions& options, const ToolSettings& settings);

using ServeRunner = std::function<int(const ServerOptions&, const ToolSettings&)>;

// The tool command `serve` with the server's options; run hands them, once parsed, to `runner`.
[[nodiscard]] ToolCommand serve_command(ServeRunner runner = run_server);

}  // namespace vantrel::app
