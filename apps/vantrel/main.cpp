// The vantrel command-line tool: the command line, with the server behind `vantrel serve` and the
// static site behind `vantrel site`.
#include <array>
#include <iostream>

#include "vantrel/app/cli.hpp"
#include "vantrel/app/process_memory.hpp"
#include "vantrel/app/serve.hpp"
#include "vantrel/app/site.hpp"

int main(int argc, char** argv) {
  vantrel::app::keep_freed_memory();
  const std::array commands{vantrel::app::serve_command(), vantrel::app::site_command()};
  return vantrel::app::run_cli(argc, argv, std::cout, std::cerr, commands);
}
