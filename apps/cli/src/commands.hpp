#pragma once
// The commands of the `vantrel` tool, apart from how their arguments reach them: each takes the
// world and the arguments as typed and returns the JSON document to print, or a failure.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "vantrel/app/limits.hpp"
#include "vantrel/app/world.hpp"

namespace vantrel::app::cli {

// Everything the commands read from the command line, as typed.
struct Args {
  std::string source_dir;
  std::string overrides;  // a user override document, empty for none
  std::string did;
  std::vector<std::string> dids;
  std::vector<std::string> subs;
  std::vector<std::string> swaps;
  std::vector<std::string> overlays;
  std::string at;
  std::string motion_table;
  std::string command;  // empty: the stance's default command
  std::string stance = "0";
  std::string palette = "0";
  std::string png;
  std::string out_path;
  bool all = false;
  std::string shard;  // export --all: "K/N", the K-th of N parts of the models
  unsigned jobs = 0;  // export --all: models exported at once; 0: one per usable processor
};

// A command's failure: status 1 (could not be done) or 2 (bad arguments) with its text, and a
// document printed on standard output all the same when not empty.
struct Failure {
  int status = 1;
  std::string text;
  std::string document;
};
using Outcome = std::expected<std::string, Failure>;

struct Env {
  World& world;
  std::ostream& err;  // progress and per-item messages
  // The command's view of world.source: a fetch budget (limits.hpp) that the command line checks
  // after the command. export --all gives each model a budget of its own over world.source.
  const dat::ResourceSource& source;
  OperationLimits limits;
};

using Command = Outcome (*)(const Env&, const Args&);

[[nodiscard]] Outcome tris(const Env& env, const Args& a);
[[nodiscard]] Outcome parts(const Env& env, const Args& a);
[[nodiscard]] Outcome keyframes(const Env& env, const Args& a);
[[nodiscard]] Outcome cycles(const Env& env, const Args& a);
[[nodiscard]] Outcome keyframes_batch(const Env& env, const Args& a);
[[nodiscard]] Outcome lights(const Env& env, const Args& a);
[[nodiscard]] Outcome surface(const Env& env, const Args& a);
[[nodiscard]] Outcome models(const Env& env, const Args& a);
[[nodiscard]] Outcome landblock(const Env& env, const Args& a);
[[nodiscard]] Outcome sample(const Env& env, const Args& a);
[[nodiscard]] Outcome glb_export(const Env& env, const Args& a);

}  // namespace vantrel::app::cli
