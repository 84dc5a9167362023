#include "commands.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "vantrel/app/args.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/open_world.hpp"

namespace vantrel::app::cli {

namespace {

constexpr std::string_view did_form = "0x-prefixed hexadecimal or decimal";

std::expected<std::uint32_t, Failure> did_arg(std::string_view text) {
  if (auto v = parse_did(text)) return *v;
  return std::unexpected(bad_argument(fmt::format("invalid DID '{}': expected {}", text, did_form)));
}

// The operation's arguments from the texts; the first that does not parse is a bad argument
// that shows the expected form.
std::expected<OperationArgs, Failure> parse_args(const Operation& op, const OperationTexts& t, bool did_given) {
  OperationArgs args;
  if (did_given) {
    VANTREL_TRY(args.did, did_arg(t.did));
  }
  for (const std::string& text : t.dids) {
    VANTREL_TRY(auto did, did_arg(text));
    args.dids.push_back(did);
  }
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const ParamSpec& p = op.params[i];
    if (p.option.empty()) continue;
    const ParamTexts& given = t.params[i];
    std::vector<std::string_view> texts(given.many.begin(), given.many.end());
    if (!given.single.empty()) texts.insert(texts.begin(), given.single);
    for (const std::string_view text : texts) {
      if (!p.parse(text, args)) {
        return std::unexpected(bad_argument(fmt::format("invalid {} '{}': expected {}", p.option, text, p.form)));
      }
    }
  }
  return args;
}

// {"did", "file", "bytes", "command"}: what was written, and the command whose cycle it plays.
std::string written_summary(std::uint32_t did, const std::string& file, const Answer& answer) {
  JsonWriter w;
  w.begin_object().key("did").value(did).key("file").value(file);
  w.key("bytes").value(static_cast<std::uint64_t>(answer.bytes.size()));
  if (answer.command) w.key("command").value(*answer.command);
  w.end_object();
  return w.take();
}

}  // namespace

Failure failed(OperationError why) {
  return Failure{exit_status_of(why.kind), std::move(why.text), {}};
}

void draw_progress(std::ostream& err, std::size_t done, std::size_t total, std::uint32_t did) {
  constexpr std::size_t width = 30;
  const std::size_t filled = total == 0 ? width : done * width / total;
  err << '\r' << '[' << std::string(filled, '#') << std::string(width - filled, '.') << "] " << done << '/' << total
      << fmt::format(" 0x{:08X}", did) << std::flush;
}

void print_warnings(std::ostream& err, const web::Warnings& warnings) {
  for (const std::string& w : warnings) err << "vantrel: warning: " << w << '\n';
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(fmt::format("cannot open {} for writing", path));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) return std::unexpected(fmt::format("cannot write {}", path));
  return {};
}

Outcome run_operation_command(const Operation& op, const OperationTexts& t, const ToolSettings& settings,
                              std::ostream& err) {
  const bool has_did = op.subject == Subject::Model || op.subject == Subject::Record;
  if (op.for_all_models) {
    if (t.all == !t.did.empty()) return std::unexpected(bad_argument(fmt::format("{} takes either a DID or --all", op.name)));
    if (!t.all && !t.shard.empty()) return std::unexpected(bad_argument("--shard goes with --all"));
  }
  VANTREL_TRY(OperationArgs args, parse_args(op, t, has_did && !t.all));
  if (!t.all) {
    if (auto refused = check_operation(op, args)) return std::unexpected(failed(std::move(*refused)));
  }

  auto opened = open_world(settings, op.reads_landblocks);
  if (!opened) {
    const bool bad = opened.error().bad_argument;
    return std::unexpected(Failure{bad ? 2 : 1, opened.error().text, {}, bad});
  }
  print_warnings(err, opened->warnings);
  const World& world = opened->world;
  if (t.all) return run_for_all_models(op, world, args, t, err);

  web::Warnings warnings;
  // The outputs asked for besides the first, each to its file.
  std::vector<std::pair<std::size_t, std::string>> extra;
  for (std::size_t i = 1; i < op.outputs.size(); ++i) {
    if (i < t.output_files.size() && !t.output_files[i].empty()) extra.emplace_back(i, t.output_files[i]);
  }
  std::expected<Answer, OperationError> answer;
  if (op.staged()) {
    // One preparation for every output asked for; the files first, each bounded by its own size.
    const auto prepared = prepare_operation(op, world, args, &warnings);
    print_warnings(err, warnings);
    if (!prepared) return std::unexpected(failed(prepared.error()));
    std::string written;  // what went to the files, for a document that cannot be printed
    for (const auto& [output, file] : extra) {
      auto more = render_operation(op, world, args, **prepared, output);
      if (!more) return std::unexpected(failed(std::move(more).error()));
      if (auto w = write_file(file, more->bytes); !w) return std::unexpected(failed(w.error()));
      written = written_summary(args.did, file, *more);
    }
    answer = render_operation(op, world, args, **prepared, 0);
    if (!answer && answer.error().kind == OperationError::Kind::TooLarge && !written.empty()) {
      // The file asked for is written; the document, too large to print, is left out.
      print_warnings(err, {fmt::format("{}; printed what was written instead", answer.error().text)});
      return written;
    }
    if (!answer) return std::unexpected(failed(std::move(answer).error()));
  } else {
    // An operation over the whole world tells how far it has come: a line redrawn on a terminal at
    // most ten times a second, and at its end.
    bool drawn = false;
    auto last = std::chrono::steady_clock::time_point{};
    const Progress progress = [&](std::size_t done, std::size_t total, std::uint32_t did) {
      const auto now = std::chrono::steady_clock::now();
      if (done != total && now - last < std::chrono::milliseconds(100)) return;
      last = now;
      drawn = true;
      draw_progress(err, done, total, did);
    };
    answer = run_operation(op, world, args, 0, &warnings, isatty(STDERR_FILENO) == 1 ? &progress : nullptr);
    if (drawn) err << '\n';
    print_warnings(err, warnings);
    if (!answer) return std::unexpected(failed(std::move(answer).error()));
  }
  if (answer->kind == OutputKind::Json) return std::move(answer->bytes);
  if (auto w = write_file(t.out_path, answer->bytes); !w) return std::unexpected(failed(w.error()));
  return written_summary(args.did, t.out_path, *answer);
}

}  // namespace vantrel::app::cli
