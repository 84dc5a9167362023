#pragma once
// The command line's side of an operation: the texts CLI11 gathered for its subcommand, turned
// into the operation's arguments, run, and its answer printed or written to files.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "vantrel/app/operation.hpp"
#include "vantrel/app/tool_command.hpp"

namespace vantrel::app::cli {

// One parameter's texts: a single value (empty: not given) or every value of a repeatable one.
struct ParamTexts {
  std::string single;
  std::vector<std::string> many;
};

// Everything an operation's subcommand reads from the command line, as typed.
struct OperationTexts {
  std::string did;
  std::vector<std::string> dids;
  std::vector<ParamTexts> params;         // one per parameter of the operation
  std::vector<std::string> output_files;  // one per output; empty: not asked for
  std::string out_path;                   // -o: the file of a binary answer, the folder with --all
  bool all = false;                       // every model of the world (into the folder -o)
  std::string shard;                      // with --all: "K/N", the K-th of N parts of the models
  unsigned jobs = 0;                      // with --all: models at once; 0: one per usable processor
  std::size_t image_cache_mb = 0;         // with --all: memory for images encoded once; 0: the default
};

// A command's failure: status 1 (could not be done) or 2 (bad arguments) with its text, and a
// document printed on standard output all the same when not empty.
struct Failure {
  int status = 1;
  std::string text;
  std::string document;
  bool tool_usage = false;  // a bad argument of the tool as a whole (its usage, not the command's)
};
using Outcome = std::expected<std::string, Failure>;

[[nodiscard]] inline Failure bad_argument(std::string text) { return Failure{2, std::move(text), {}}; }
[[nodiscard]] inline Failure failed(std::string text) { return Failure{1, std::move(text), {}}; }
// An operation's failure with its status: 2 for a bad argument, else 1.
[[nodiscard]] Failure failed(OperationError why);

// One line that redraws itself: [#####.....] 5/10 0x02000001
void draw_progress(std::ostream& err, std::size_t done, std::size_t total, std::uint32_t did);

// One "vantrel: warning: " line each.
void print_warnings(std::ostream& err, const web::Warnings& warnings);

// Writes bytes to path, replacing what was there.
[[nodiscard]] std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);

// Runs op as its subcommand was given: the arguments parsed (a bad one is status 2), the world
// opened, the answer computed; returns the document to print (for a binary answer, what was
// written where). Progress and warnings go to err.
[[nodiscard]] Outcome run_operation_command(const Operation& op, const OperationTexts& texts,
                                            const ToolSettings& settings, std::ostream& err);

// op for every model of world (or the --shard part of them), each answer written into the folder
// texts.out_path as DDDDDDDD.<ext>, on texts.jobs threads; the document lists what was written and
// what failed (status 1 with the document when any failed).
[[nodiscard]] Outcome run_for_all_models(const Operation& op, const World& world, const OperationArgs& args,
                                         const OperationTexts& texts, std::ostream& err);

}  // namespace vantrel::app::cli
