/*
 * Builds one CLI11 parser and runs the one subcommand parsed. The parser holds the tool-wide
 * options, a subcommand per command-line operation of the operation table, `sample`, and each tool
 * command handed in. Parsed values land in locals and in one OperationTexts per operation, kept in
 * a deque in the same order as operation_commands, so the chosen subcommand's texts are found by
 * its position. Tool commands return their own status. `sample` and the operations give an
 * Outcome: a document on `out`, or text on `err` with usage when the status is 2.
 */
#include "vantrel/app/cli.hpp"

#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "commands.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/limits.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/web/version.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

// Joins several lambdas into one visitor, so std::visit calls the lambda whose parameter type
// matches the alternative held by the option's target.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A tool command's option, as CLI11 reads it: checked against its range, converted from the unit
// users type into the one the command keeps.
void add_option(CLI::App& sub, const OptionSpec& o) {
  const std::string name(o.name);
  const std::string help(o.help);
  std::visit(Overloaded{
                 [&](std::string* text) { sub.add_option(name, *text, help); },
                 [&](fs::path* path) {
                   // A path option is read as a string and assigned, so the std::filesystem::path
                   // conversion happens in the callback.
                   sub.add_option_function<std::string>(name, [path](const std::string& v) { *path = v; }, help);
                 },
                 [&](bool* v) { sub.add_flag(name, *v, help); },
                 [&](std::uint16_t* v) {
                   // o.min and o.max are cast to the target's own type, so CLI11 checks the range
                   // before anything is stored.
                   sub.add_option(name, *v, help)->check(CLI::Range(static_cast<std::uint16_t>(o.min),
                                                                    static_cast<std::uint16_t>(o.max)));
                 },
                 [&](unsigned* v) {
                   sub.add_option(name, *v, help)->check(CLI::Range(static_cast<unsigned>(o.min),
                                                                    static_cast<unsigned>(o.max)));
                 },
                 [&](MebiBytesTarget t) {
                   // The range is checked on the MiB the user typed, not on bytes; 3 is stored as
                   // 3 << 20 = 3145728 bytes.
                   sub.add_option_function<std::size_t>(name, [t](const std::size_t& mb) { *t.bytes = mb << 20; }, help)
                       ->check(CLI::Range(static_cast<std::size_t>(o.min), static_cast<std::size_t>(o.max)));
                 },
                 [&](KibPerSecondTarget t) {
                   // The range is checked on KiB/s as typed; 64 is stored as 65536 bytes per
                   // second.
                   sub.add_option_function<std::size_t>(
                          name, [t](const std::size_t& kib) { *t.bytes_per_second = kib * 1024; }, help)
                       ->check(CLI::Range(static_cast<std::size_t>(o.min), static_cast<std::size_t>(o.max)));
                 },
                 [&](SecondsTarget t) {
                   // Seconds are rounded to the nearest millisecond; 1.2345 becomes
                   // llround(1234.5) = 1235 ms.
                   sub.add_option_function<double>(
                          name,
                          [t](const double& seconds) {
                            *t.time = std::chrono::milliseconds(std::llround(seconds * 1000));
                          },
                          help)
                       ->check(CLI::Range(o.min, o.max));
                 },
             },
             o.target);
}

// An operation's subcommand: its subject as the positional, a command-line option per parameter
// and per output that the command line can write to a file, -o for a binary answer, and --all
// with its --shard and --jobs where the operation runs for every model.
void add_operation(CLI::App& sub, const Operation& op, cli::OperationTexts& t) {
  const std::string subject_help(op.subject_help);
  if (op.subject == Subject::Model || op.subject == Subject::Record) {
    auto* did = sub.add_option("DID", t.did, subject_help);
    // With for_all_models the DID may be left out because --all can take its place;
    // run_operation_command then requires exactly one of the two.
    if (!op.for_all_models) did->required();
  } else if (op.subject == Subject::Models) {
    sub.add_option("DIDS", t.dids, subject_help)->required();
  }
  // Sized once, before any pointer into it is taken, so the &t.params[i] below stays valid;
  // parse_args reads t.params[i] with the same index i as op.params.
  t.params.resize(op.params.size());
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const ParamSpec& p = op.params[i];
    if (p.option.empty()) continue;
    // Repeatable options take one value per occurrence, so they never swallow the positionals.
    if (p.flag) {
      auto* text = &t.params[i].single;
      // A flag stores "1" as text, so parse_args hands it to p.parse like any typed value.
      sub.add_flag_callback(std::string(p.option), [text] { *text = "1"; }, std::string(p.help));
    } else if (p.repeatable) {
      // Without allow_extra_args(false), the values after a repeatable option would be taken up to
      // the next option, including the DID positional.
      sub.add_option(std::string(p.option), t.params[i].many, std::string(p.help))->allow_extra_args(false);
    } else {
      sub.add_option(std::string(p.option), t.params[i].single, std::string(p.help));
    }
  }
  t.output_files.resize(op.outputs.size());
  // Starts at 1: output 0 is the main answer, printed or written to -o, never to a file of its
  // own.
  for (std::size_t i = 1; i < op.outputs.size(); ++i) {
    if (!op.outputs[i].option.empty()) {
      sub.add_option(std::string(op.outputs[i].option), t.output_files[i], std::string(op.outputs[i].help));
    }
  }
  // A binary main answer cannot go to the terminal, so -o is required; with --all it names the
  // folder.
  if (op.outputs.front().kind != OutputKind::Json) {
    sub.add_option("-o,--out", t.out_path,
                   fmt::format("Output .{} file{}", extension_of(op.outputs.front().kind),
                               op.for_all_models ? " (a folder with --all)" : ""))
        ->required();
  }
  if (op.for_all_models) {
    sub.add_flag("--all", t.all, "Every model of the source, one file each into the folder -o");
    sub.add_option("--shard", t.shard,
                   "K/N with --all: only the K-th of N disjoint parts of the models (by DID), so N machines or "
                   "jobs cover a source once between them");
    sub.add_option("--jobs", t.jobs, "With --all: models at once (default: one per usable processor)");
    sub.add_option("--image-cache-mb", t.image_cache_mb,
                   fmt::format("With --all: memory for images encoded once and reused by every model that shows them "
                               "(default {})",
                               encoded_png_cache_bytes >> 20))
        ->check(CLI::Range(std::size_t{1}, max_image_cache_mb));
  }
}

// Returns {"out": PATH} on success, or status 1 naming the folder and the system error.
cli::Outcome write_sample(const std::string& out_path) {
  if (auto r = write_sample_world(out_path); !r) {
    return std::unexpected(
        cli::failed(fmt::format("cannot write the sample world to {}: {}", out_path, r.error().message())));
  }
  JsonWriter w;
  w.begin_object().key("out").value(out_path).end_object();
  return w.take();
}

}  // namespace

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            std::span<const ToolCommand> commands) {
  CLI::App app{"Vantrel: render data from the game's records, as JSON and glTF", "vantrel"};
  ToolSettings settings;
  std::string source_dir;
  std::string overrides;
  app.add_option("--source", source_dir,
                 "Folder of record files (DIR/eor/portal/DDDDDDDD.bin); default: the built-in sample world");
  app.add_option("--overrides", overrides,
                 "Surface override document (JSON, the built-in table's format) used before the built-in table");
  std::uint64_t max_result_mb = default_max_result_mb;
  app.add_option("--max-result-mb", max_result_mb,
                 fmt::format("Refuse an answer (JSON document or glTF file) larger than this many MiB (default {})",
                             default_max_result_mb))
      ->check(CLI::PositiveNumber);
  app.set_version_flag("--version", "vantrel " + std::string(web::version()));
  // Exactly one subcommand; none at all ends in a ParseError and status 2.
  app.require_subcommand(1);
  // Options of the tool as a whole are taken after the subcommand too ("vantrel serve --source DIR"):
  // a subcommand hands the options it does not know to the tool. Subcommands made after this
  // inherit it.
  app.fallthrough();
  const std::string tool_options =
      "Also, before or after the command: --source DIR, --overrides FILE, --max-result-mb N (vantrel --help)";

  // emplace_back on a deque never moves the elements already in it, whereas a vector's
  // reallocation would leave CLI11 writing into freed memory.
  std::deque<cli::OperationTexts> texts;  // stable addresses: CLI11 writes into them
  std::vector<std::pair<CLI::App*, const Operation*>> operation_commands;
  for (const Operation& op : operations()) {
    if (!op.on_command_line) continue;
    CLI::App* sub = app.add_subcommand(std::string(op.name), std::string(op.help));
    sub->footer(tool_options);
    // texts and operation_commands grow together here, so index n of one matches index n of the
    // other.
    add_operation(*sub, op, texts.emplace_back());
    operation_commands.emplace_back(sub, &op);
  }
  std::string sample_out;
  CLI::App* sample = app.add_subcommand("sample", "Write the built-in sample world as a record folder");
  sample->footer(tool_options);
  sample->add_option("--out", sample_out, "Folder to write")->required();
  std::vector<std::pair<CLI::App*, const ToolCommand*>> tool_commands;
  for (const ToolCommand& c : commands) {
    CLI::App* sub = app.add_subcommand(std::string(c.name), std::string(c.help));
    sub->footer(tool_options);
    for (const OptionSpec& o : c.options) add_option(*sub, o);
    tool_commands.emplace_back(sub, &c);
  }

  // Null gives the tool's whole usage; otherwise the subcommand's own help, with "vantrel" as its
  // prefix.
  const auto usage = [&](const CLI::App* sub) { return sub == nullptr ? app.help() : sub->help("vantrel"); };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // `vantrel show --help` prints the help of `show`, not of the tool.
    const auto subs = app.get_subcommands();
    out << usage(subs.empty() ? nullptr : subs.front());
    return 0;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    const auto subs = app.get_subcommands();
    // A word where the subcommand belongs that names none: say which.
    const std::vector<std::string> left = app.remaining();
    // No subcommand was matched and the first word left is not an option, so it was meant as a
    // command name.
    if (subs.empty() && !left.empty() && !left.front().starts_with('-')) {
      err << "vantrel: unknown command '" << left.front() << "'\n" << usage(nullptr);
      return 2;
    }
    err << "vantrel: " << e.what() << '\n' << usage(subs.empty() ? nullptr : subs.front());
    return 2;
  }
  if (!source_dir.empty()) settings.source_dir = fs::path(source_dir);
  if (!overrides.empty()) settings.overrides_file = fs::path(overrides);
  settings.limits.max_result_bytes = result_bytes_of_mb(max_result_mb);

  // Tool commands are checked first and return their status directly, with no document printed.
  for (const auto& [sub, command] : tool_commands) {
    if (sub->parsed()) return command->run(settings);
  }
  // `sample` is the default so that its usage is shown if it fails with status 2; it is replaced
  // below when an operation was parsed.
  const CLI::App* chosen = sample;
  cli::Outcome outcome;
  if (sample->parsed()) {
    outcome = write_sample(sample_out);
  } else {
    const auto it = std::find_if(operation_commands.begin(), operation_commands.end(),
                                 [](const auto& c) { return c.first->parsed(); });
    // Only reached when nothing was parsed, which require_subcommand(1) should already have
    // refused.
    if (it == operation_commands.end()) {
      err << usage(nullptr);
      return 2;
    }
    chosen = it->first;
    // The iterator's distance from the start is the operation's index, which also indexes texts.
    const auto index = static_cast<std::size_t>(it - operation_commands.begin());
    outcome = cli::run_operation_command(*it->second, texts[index], settings, err);
  }
  if (outcome) {
    out << *outcome << '\n';
    return 0;
  }
  // A failure may still carry a document, for instance --all listing the files written beside the
  // models that failed, so it goes to `out` first.
  if (!outcome.error().document.empty()) out << outcome.error().document << '\n';
  err << "vantrel: " << outcome.error().text << '\n';
  // tool_usage marks a bad tool-wide argument (such as --source), for which the whole tool's usage
  // fits better than the subcommand's.
  if (outcome.error().status == 2) err << usage(outcome.error().tool_usage ? nullptr : chosen);
  return outcome.error().status;
}

}  // namespace vantrel::app
