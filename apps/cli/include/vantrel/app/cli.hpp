#pragma once
// The `vantrel` command-line tool, callable in-process: main() is run_cli over std::cout and
// std::cerr, and the tests drive it with string streams.
//
// Every command prints one JSON document (json_shapes.hpp) on `out`. Exit status 0 on success;
// 1 when a record cannot be loaded or an operation fails (its text on `err`); 2 for bad arguments
// (usage on `err`). Hostile records never crash it: they end in status 1 or in a document whose
// broken pieces are simply absent.

#include <functional>
#include <ostream>

#include "vantrel/app/server_options.hpp"

namespace vantrel::app {

// What `vantrel serve` runs once its options are parsed: the server, which the command line
// itself does not know (main wires it in). Returns the exit status.
using ServeCommand = std::function<int(const ServerOptions&)>;

// Without a serve command, `vantrel serve` says that this build cannot serve (status 2).
[[nodiscard]] int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          const ServeCommand& serve = {});

}  // namespace vantrel::app
