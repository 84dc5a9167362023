// --all: an operation run for every model of the world, one file each, on several threads.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "commands.hpp"
#include "vantrel/app/args.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/png_cache.hpp"

namespace vantrel::app::cli {

namespace fs = std::filesystem;

namespace {

std::expected<Shard, Failure> shard_arg(std::string_view text) {
  if (text.empty()) return Shard{};
  if (auto shard = parse_shard(text)) return *shard;
  return std::unexpected(bad_argument(fmt::format("invalid --shard '{}': expected K/N with 1 <= K <= N", text)));
}

// One model's run: what was written, or why not, and the warnings met on the way.
struct ModelResult {
  std::string file;
  std::size_t bytes = 0;
  std::optional<std::uint32_t> command;
  std::string error;  // empty on success
  web::Warnings warnings;
};

// Runs op for every DID into folder/DDDDDDDD.<ext> on `jobs` threads, each taking the next model
// in turn; results come back in the order of dids, each file exactly what one thread would write.
std::vector<ModelResult> run_each(const Operation& op, const World& world, const OperationArgs& args,
                                  const std::vector<std::uint32_t>& dids, const fs::path& folder, unsigned jobs,
                                  std::ostream* progress) {
  std::vector<ModelResult> results(dids.size());
  // Multi-part models first: they take longest, and a long one started last would leave the
  // other workers idle at the end.
  std::vector<std::size_t> order(dids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return dat::is_did_type(dids[i], dat::DidType::SetupModel); });
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex progress_mutex;
  const std::string_view extension = extension_of(op.outputs.front().kind);
  const auto work = [&] {
    for (std::size_t n = next.fetch_add(1); n < order.size(); n = next.fetch_add(1)) {
      const std::size_t i = order[n];
      const std::uint32_t did = dids[i];
      ModelResult& r = results[i];
      try {
        OperationArgs model_args = args;
        model_args.did = did;
        // Each model reads its records on a budget of its own.
        auto answer = run_operation(op, world, model_args, 0, &r.warnings);
        const fs::path file = folder / fmt::format("{:08X}.{}", did, extension);
        if (answer) {
          if (auto written = write_file(file.string(), answer->bytes); !written) {
            answer = std::unexpected(OperationError{OperationError::Kind::Unusable, written.error()});
          }
        }
        if (answer) {
          r.file = file.string();
          r.bytes = answer->bytes.size();
          r.command = answer->command;
        } else {
          r.error = answer.error().text;
        }
      } catch (const std::exception& e) {  // out of memory: this model fails, the others go on
        r.error = fmt::format("0x{:08X}: {}", did, e.what());
      }
      if (progress != nullptr) {
        const std::lock_guard lock(progress_mutex);
        draw_progress(*progress, ++done, dids.size(), did);
      }
    }
  };
  const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(dids.size(), 1)));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  if (progress != nullptr) *progress << '\n';
  return results;
}

// One line for people: how many files went where, the first few models by hex DID.
std::string summary_line(const Operation& op, const std::vector<std::uint32_t>& dids,
                         const std::vector<ModelResult>& results, const std::string& folder) {
  constexpr std::size_t shown = 8;
  std::string listed_dids;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < dids.size(); ++i) {
    if (!results[i].error.empty()) continue;
    if (listed++ < shown) listed_dids += fmt::format(" 0x{:08X}", dids[i]);
  }
  if (listed > shown) listed_dids += " ...";
  return fmt::format("vantrel: {}ed {} of {} models to {}{}{}", op.name, listed, dids.size(), folder,
                     listed > 0 ? ":" : "", listed_dids);
}

}  // namespace

Outcome run_for_all_models(const Operation& op, const World& world, const OperationArgs& args,
                           const OperationTexts& t, std::ostream& err) {
  VANTREL_TRY(const Shard shard, shard_arg(t.shard));
  std::error_code ec;
  fs::create_directories(t.out_path, ec);
  if (ec) return std::unexpected(failed(fmt::format("cannot create {}: {}", t.out_path, ec.message())));
  std::vector<std::uint32_t> dids;
  for (const ModelEntry& m : world.models) {
    if (in_shard(m.did, shard)) dids.push_back(m.did);
  }
  const unsigned jobs = t.jobs != 0 ? t.jobs : usable_processors();
  if (t.image_cache_mb != 0) set_png_cache_capacity(t.image_cache_mb << 20);
  const std::vector<ModelResult> results =
      run_each(op, world, args, dids, fs::path(t.out_path), jobs, isatty(STDERR_FILENO) == 1 ? &err : nullptr);

  JsonWriter w;
  w.begin_object().key(fmt::format("{}ed", op.name)).begin_array();
  std::size_t failures = 0;
  for (std::size_t i = 0; i < dids.size(); ++i) {
    const ModelResult& r = results[i];
    print_warnings(err, r.warnings);  // in model order, whichever worker met them
    if (!r.error.empty()) {
      ++failures;
      continue;
    }
    w.begin_object().key("did").value(dids[i]).key("file").value(r.file);
    w.key("bytes").value(static_cast<std::uint64_t>(r.bytes));
    if (r.command) w.key("command").value(*r.command);
    w.end_object();
  }
  w.end_array().key("failed").begin_array();
  for (std::size_t i = 0; i < dids.size(); ++i) {
    if (results[i].error.empty()) continue;
    w.begin_object().key("did").value(dids[i]).key("error").value(results[i].error).end_object();
  }
  w.end_array().end_object();
  err << summary_line(op, dids, results, t.out_path) << '\n';
  if (failures != 0) {
    for (const ModelResult& r : results) {
      if (!r.error.empty()) err << "vantrel: " << r.error << '\n';
    }
    // The summary still goes out, so a caller sees what was written beside the failures.
    return std::unexpected(Failure{1, fmt::format("{} of {} models failed to {}", failures, dids.size(), op.name),
                                   w.take()});
  }
  return w.take();
}

}  // namespace vantrel::app::cli
