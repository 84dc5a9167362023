// The vantrel command-line tool.
#include <iostream>

#include "vantrel/app/cli.hpp"

int main(int argc, char** argv) { return vantrel::app::run_cli(argc, argv, std::cout, std::cerr); }
