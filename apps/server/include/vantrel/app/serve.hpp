#pragma once
// `vantrel serve`: the server around a world, run the way a user runs it.

#include "vantrel/app/server_options.hpp"

namespace vantrel::app {

// Opens the world (the folder of options.source_dir, or the built-in sample world), listens,
// prints "Serving on http://HOST:PORT/ (Ctrl-C to stop)" and serves until SIGINT or SIGTERM.
// Returns the process exit status (1 with a message on standard error when the source or the
// address cannot be used).
int run_server(const ServerOptions& options);

}  // namespace vantrel::app
