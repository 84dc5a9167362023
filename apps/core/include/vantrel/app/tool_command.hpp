#pragma once
// A command of the `vantrel` tool that is not an operation on a world's records (the server is
// one): it declares its options as data, which the command line turns into its own options, and
// runs with the tool's settings once they are parsed. So a part of the program that the command
// line does not know (the command line never includes the server) brings its own options.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/app/limits.hpp"

namespace vantrel::app {

// Where a parsed option goes, in the unit users type it in.
struct MebiBytesTarget {
  std::size_t* bytes;  // typed in MiB, kept in bytes
};
struct SecondsTarget {
  std::chrono::milliseconds* time;  // typed in (decimal) seconds, kept in milliseconds
};
struct KibPerSecondTarget {
  std::size_t* bytes_per_second;  // typed in KiB/s, kept in bytes a second
};
// A bool is a switch: present sets it.
using OptionTarget = std::variant<std::string*, std::filesystem::path*, std::uint16_t*, unsigned*, bool*,
                                  MebiBytesTarget, SecondsTarget, KibPerSecondTarget>;

// One option: "--name VALUE", checked to lie within [min, max] for the numeric kinds.
struct OptionSpec {
  std::string_view name;
  std::string help;
  OptionTarget target;
  double min = 0;
  double max = 0;
};

// The settings of the tool as a whole (--source, --overrides, --max-result-mb), before or after
// the command.
struct ToolSettings {
  std::optional<std::filesystem::path> source_dir;  // the built-in sample world when absent
  std::optional<std::filesystem::path> overrides_file;
  OperationLimits limits;
};

struct ToolCommand {
  std::string_view name;
  std::string_view help;
  std::vector<OptionSpec> options;  // their targets live as long as the command
  // Runs the command once its options are set; the process's exit status.
  std::function<int(const ToolSettings&)> run;
};

}  // namespace vantrel::app
