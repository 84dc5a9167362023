#pragma once
// The `vantrel` command-line tool, callable in-process: main() is run_cli over std::cout and
// std::cerr, and the tests drive it with string streams.
//
// One subcommand per operation of the operation table (operation.hpp), plus `sample` and the tool
// commands handed in (the server's `serve`). Every operation prints one JSON document
// (json_shapes.hpp) on `out`, or writes its binary answer to -o FILE and prints what it wrote.
// Exit status 0 on success; 1 when a record cannot be loaded or an operation fails (its text on
// `err`); 2 for bad arguments (usage on `err`). Hostile records never crash it: they end in
// status 1 or in a document whose broken pieces are simply absent.

#include <ostream>
#include <span>

#include "vantrel/app/tool_command.hpp"

namespace vantrel::app {

[[nodiscard]] int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          std::span<const ToolCommand> commands = {});

}  // namespace vantrel::app
