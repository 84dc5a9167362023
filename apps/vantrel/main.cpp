// The vantrel command-line tool: the command line, with the server behind `vantrel serve`.
#include <iostream>

#include "vantrel/app/cli.hpp"
#include "vantrel/app/serve.hpp"

int main(int argc, char** argv) {
  return vantrel::app::run_cli(argc, argv, std::cout, std::cerr, vantrel::app::run_server);
}
