#include "vantrel/app/cli.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "commands.hpp"
#include "vantrel/app/args.hpp"
#include "vantrel/app/limits.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/web/version.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, const ServeCommand& serve_command) {
  using namespace cli;
  Args a;
  CLI::App app{"Vantrel: render data from the game's records, as JSON and glTF", "vantrel"};
  app.add_option("--source", a.source_dir,
                 "Folder of record files (DIR/eor/portal/DDDDDDDD.bin); default: the built-in sample world");
  app.add_option("--overrides", a.overrides,
                 "Surface override document (JSON, the built-in table's format) used before the built-in table");
  std::uint64_t max_result_mb = default_max_result_mb;
  app.add_option("--max-result-mb", max_result_mb,
                 "Refuse an answer (JSON document or glTF file) larger than this many MiB (default 256)")
      ->check(CLI::PositiveNumber);
  app.set_version_flag("--version", "vantrel " + std::string(web::version()));
  app.require_subcommand(1);
  // Options of the tool as a whole are taken after the subcommand too ("vantrel serve --source DIR"):
  // a subcommand hands the options it does not know to the tool. Subcommands made after this
  // inherit it.
  app.fallthrough();
  const std::string tool_options =
      "Also, before or after the command: --source DIR, --overrides FILE, --max-result-mb N (vantrel --help)";

  // Repeatable options take one value per occurrence, so they never swallow the positionals.
  const auto repeatable = [](CLI::App* sub, const char* name, std::vector<std::string>& into,
                             const std::string& help) { sub->add_option(name, into, help)->allow_extra_args(false); };
  const auto model_variants = [&](CLI::App* sub) {
    repeatable(sub, "--sub", a.subs, std::string(substitution_form) + ": draw MESH in place of part PART");
    repeatable(sub, "--swap", a.swaps, std::string(swap_form) + ": surface NEW in place of OLD on part PART");
  };

  using Handler = Command;
  std::vector<std::pair<CLI::App*, Handler>> commands;
  const auto command = [&](const char* name, const char* help, Handler h) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->footer(tool_options);
    commands.emplace_back(sub, h);
    return sub;
  };
  const auto did_positional = [&](CLI::App* sub) {
    sub->add_option("DID", a.did, "0x-prefixed hexadecimal or decimal")->required();
  };

  auto* tris = command("tris", "Triangles of a model or mesh: {\"tris\": [Tri...]}", cli::tris);
  did_positional(tris);
  model_variants(tris);
  tris->add_option("--at", a.at, "ANIM:K: pose the model by frame K of animation ANIM");

  auto* parts = command("parts", "Per-part triangles with rest poses: {\"parts\": [...]}", cli::parts);
  did_positional(parts);
  model_variants(parts);

  auto* keyframes = command("keyframes", "Animation data of a model: parts, rest poses, keyframes, hooks",
                            cli::keyframes);
  did_positional(keyframes);
  model_variants(keyframes);
  keyframes->add_option("--motion-table", a.motion_table, "Motion table in place of the model's own");
  keyframes->add_option("--command", a.command,
                        "Command of the cycle (default: the stance's default command; 0: the rest pose)");
  keyframes->add_option("--stance", a.stance, "Stance of the cycle (default 0: the table's default)");

  did_positional(command("cycles", "Motion cycles of a model: stances, commands, frames", cli::cycles));

  auto* batch = command("keyframes-batch", "Animation data of many models: {\"results\": [...]}",
                        cli::keyframes_batch);
  batch->add_option("DIDS", a.dids, "Model DIDs")->required();

  did_positional(command("lights", "Lights of a model: {\"lights\": [...]}", cli::lights));

  auto* surface = command("surface", "Pixels, maps and material of a surface", cli::surface);
  did_positional(surface);
  surface->add_option("--palette", a.palette, "Palette in place of the texture's own (0: none)");
  repeatable(surface, "--overlay", a.overlays, std::string(overlay_form) + ": splice palette colours");
  surface->add_option("--png", a.png, "Also write the RGBA pixels as a PNG file");

  command("models", "Models and surfaces of the source", cli::models);
  command("landblock", "Placement columns of the source's landblocks", cli::landblock);

  auto* sample = command("sample", "Write the built-in sample world as a record folder", cli::sample);
  sample->add_option("--out", a.out_path, "Folder to write")->required();

  // serve runs until a signal rather than printing one document: handled apart below.
  ServerOptions serve_options;
  std::string static_dir;
  CLI::App* serve = app.add_subcommand("serve", "Serve the viewer and its HTTP API (loopback unless --host)");
  serve->footer(tool_options);
  serve->add_option("--host", serve_options.host, "Address to listen on (default 127.0.0.1)");
  serve->add_option("--port", serve_options.port, "Port to listen on (default 8080; 0 picks a free one)");
  std::size_t cache_mb = serve_options.cache_bytes >> 20;
  serve->add_option("--cache-mb", cache_mb,
                    "Memory for finished answers, in MiB (default 256; 0 keeps none); least recently used leave first")
      ->check(CLI::Range(std::size_t{0}, std::size_t{1} << 20));
  serve->add_option("--max-connections", serve_options.max_connections,
                    "Connections served at once (default 512, and below the file limit); beyond it a new one "
                    "replaces the longest-idle or unfinished one, or is answered 503")
      ->check(CLI::Range(1u, 1u << 20));
  serve->add_option("--max-connections-per-client", serve_options.max_connections_per_client,
                    "Connections from one client address at once (default 64; 0: only the total cap); raise it "
                    "behind a proxy")
      ->check(CLI::Range(0u, 1u << 20));
  double header_seconds = std::chrono::duration<double>(serve_options.header_timeout).count();
  serve->add_option("--header-timeout", header_seconds,
                    "Seconds a request may take to arrive whole, from its first byte (default 5)")
      ->check(CLI::Range(0.05, 3600.0));
  double idle_seconds = std::chrono::duration<double>(serve_options.idle_timeout).count();
  serve->add_option("--idle-timeout", idle_seconds,
                    "Seconds a keep-alive connection may wait for its next request (default 15)")
      ->check(CLI::Range(0.05, 3600.0));
  serve->add_option("--static", static_dir,
                    "Folder holding viewer/ and node_modules/three/ (default: the source tree it was built from)");

  auto* exp = command("export", "Write a model as glTF binary (or every model with --all)", cli::glb_export);
  exp->add_option("DID", a.did, "Model DID");
  exp->add_flag("--all", a.all, "Export every model of the source into the folder -o");
  exp->add_option("-o,--out", a.out_path, "Output .glb file (a folder with --all)")->required();
  exp->add_option("--stance", a.stance, "Stance of the animated cycle (default 0)");
  exp->add_option("--command", a.command, "Command of the animated cycle (default: the stance's default)");
  exp->add_option("--shard", a.shard,
                  "K/N with --all: only the K-th of N disjoint parts of the models (by DID), so N machines or "
                  "jobs export a source once between them");
  exp->add_option("--jobs", a.jobs, "With --all: models exported at once (default: one per usable processor)");

  const auto usage = [&](const CLI::App* sub) {
    return sub == nullptr ? app.help() : sub->help("vantrel");
  };
  const CLI::App* chosen = nullptr;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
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
    if (subs.empty() && !left.empty() && !left.front().starts_with('-')) {
      err << "vantrel: unknown command '" << left.front() << "'\n" << usage(nullptr);
      return 2;
    }
    err << "vantrel: " << e.what() << '\n' << usage(subs.empty() ? nullptr : subs.front());
    return 2;
  }

  if (serve->parsed()) {
    if (!a.source_dir.empty()) serve_options.source_dir = fs::path(a.source_dir);
    if (!a.overrides.empty()) serve_options.overrides_file = fs::path(a.overrides);
    serve_options.static_root = static_dir.empty() ? fs::path(VANTREL_REPO_ROOT) : fs::path(static_dir);
    serve_options.cache_bytes = cache_mb << 20;
    serve_options.limits.max_result_bytes = result_bytes_of_mb(max_result_mb);
    const auto millis = [](double seconds) { return std::chrono::milliseconds(std::llround(seconds * 1000)); };
    serve_options.header_timeout = millis(header_seconds);
    serve_options.idle_timeout = millis(idle_seconds);
    if (!serve_command) {
      err << "vantrel: this build cannot serve\n";
      return 2;
    }
    return serve_command(serve_options);
  }

  Handler handler = nullptr;
  for (const auto& [sub, h] : commands) {
    if (sub->parsed()) {
      chosen = sub;
      handler = h;
    }
  }
  if (handler == nullptr) {
    err << usage(nullptr);
    return 2;
  }

  World world;
  if (a.source_dir.empty()) {
    world = sample_world_view();
  } else {
    std::error_code ec;
    if (!fs::is_directory(a.source_dir, ec)) {
      err << "vantrel: --source " << a.source_dir << " is not a folder\n" << usage(nullptr);
      return 2;
    }
    auto opened = open_directory_world(a.source_dir);
    if (!opened) {
      err << "vantrel: --source " << opened.error() << '\n';
      return 1;
    }
    world = std::move(*opened);
  }
  if (!a.overrides.empty()) {
    auto overrides = load_override_file(a.overrides);
    if (!overrides) {
      err << "vantrel: --overrides " << overrides.error() << '\n';
      return 1;
    }
    world.overrides = std::move(*overrides);
  }
  OperationLimits limits;
  limits.max_result_bytes = result_bytes_of_mb(max_result_mb);
  // The command reads its records through a budget: when it ran out, whatever the command made of
  // the records it was refused is not printed.
  const dat::FetchBudget budget(*world.source, limits.fetch_budget_bytes);
  const Env env{world, err, budget, limits};

  Outcome outcome = handler(env, a);
  if (budget.exceeded()) {
    const std::string what = a.did.empty() ? chosen->get_name() : fmt::format("{} {}", chosen->get_name(), a.did);
    outcome = std::unexpected(Failure{1, fetch_budget_spent(what, limits.fetch_budget_bytes).text, {}});
  } else if (outcome && outcome->size() > limits.max_result_bytes) {
    const auto too_large = result_too_large(chosen->get_name(), outcome->size(), limits.max_result_bytes);
    outcome = std::unexpected(Failure{1, too_large->text, {}});
  }
  if (outcome) {
    out << *outcome << '\n';
    return 0;
  }
  if (!outcome.error().document.empty()) out << outcome.error().document << '\n';
  err << "vantrel: " << outcome.error().text << '\n';
  if (outcome.error().status == 2) err << usage(chosen);
  return outcome.error().status;
}

}  // namespace vantrel::app
