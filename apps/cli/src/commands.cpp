#include "commands.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "vantrel/app/args.hpp"
#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/model_loading.hpp"
#include "vantrel/app/png.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/pose.hpp"
#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app::cli {

namespace fs = std::filesystem;

namespace {

Failure bad_argument(std::string text) { return Failure{2, std::move(text), {}}; }
Failure failed(std::string text) { return Failure{1, std::move(text), {}}; }
Failure failed(const web::Diagnosis& why) { return failed(why.text); }

// What an option named without effect, one "vantrel: warning: " line each.
void print_warnings(const Env& env, const web::Warnings& warnings) {
  for (const std::string& w : warnings) env.err << "vantrel: warning: " << w << '\n';
}

// A document, or the failure of why it could not be made; the warnings met on the way either way.
Outcome with_warnings(const Env& env, const web::Warnings& warnings, std::expected<std::string, web::Diagnosis> document) {
  print_warnings(env, warnings);
  if (!document) return std::unexpected(failed(document.error()));
  return std::move(*document);
}

std::expected<std::uint32_t, Failure> did_arg(std::string_view what, std::string_view text) {
  if (auto v = parse_did(text)) return *v;
  return std::unexpected(bad_argument(
      fmt::format("invalid {} '{}': expected 0x-prefixed hexadecimal or decimal", what, text)));
}

// Every text of a repeatable option through one parser; the first that does not parse is a bad
// argument that shows the expected form.
template <class Parse>
auto list_arg(const std::vector<std::string>& texts, std::string_view option, std::string_view form,
              Parse&& parse) -> std::expected<std::vector<typename std::invoke_result_t<Parse, std::string_view>::value_type>, Failure> {
  std::vector<typename std::invoke_result_t<Parse, std::string_view>::value_type> out;
  for (const std::string& t : texts) {
    auto v = parse(t);
    if (!v) return std::unexpected(bad_argument(fmt::format("invalid {} '{}': expected {}", option, t, form)));
    out.push_back(*v);
  }
  return out;
}

auto substitutions_arg(const Args& a) { return list_arg(a.subs, "--sub", substitution_form, parse_substitution); }
auto swaps_arg(const Args& a) { return list_arg(a.swaps, "--swap", swap_form, parse_swap); }
auto overlays_arg(const Args& a) { return list_arg(a.overlays, "--overlay", overlay_form, parse_overlay); }

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(fmt::format("cannot open {} for writing", path.string()));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

const dat::ResourceSource& source_of(const Env& env) { return env.source; }

// One line that redraws itself: [#####.....] 5/10 0x02000001
void draw_progress(std::ostream& err, std::size_t done, std::size_t total, std::uint32_t did) {
  constexpr std::size_t width = 30;
  const std::size_t filled = total == 0 ? width : done * width / total;
  err << '\r' << '[' << std::string(filled, '#') << std::string(width - filled, '.') << "] "
      << done << '/' << total << fmt::format(" 0x{:08X}", did) << std::flush;
}

// {"did", "file", "bytes", "command"}: what was written, and the command whose cycle it plays.
void write_exported(JsonWriter& w, std::uint32_t did, const std::string& file, std::size_t bytes,
                    std::uint32_t command) {
  w.begin_object().key("did").value(did).key("file").value(file);
  w.key("bytes").value(static_cast<std::uint64_t>(bytes)).key("command").value(command).end_object();
}

// --shard K/N: the part of the models to export, {0, 1} (all) when not given.
struct Shard {
  std::uint32_t index = 0;  // 0-based
  std::uint32_t count = 1;
};

std::expected<Shard, Failure> shard_arg(std::string_view text) {
  if (text.empty()) return Shard{};
  const std::size_t slash = text.find('/');
  const auto k = parse_number(text.substr(0, slash), 0xFFFF);
  const auto n = slash == std::string_view::npos ? std::nullopt : parse_number(text.substr(slash + 1), 0xFFFF);
  if (!k || !n || *k == 0 || *k > *n) {
    return std::unexpected(bad_argument(fmt::format("invalid --shard '{}': expected K/N with 1 <= K <= N", text)));
  }
  return Shard{*k - 1, *n};
}

// A model's shard depends on its DID alone (a 32-bit mix, modulo N), not on what else the source
// holds or in which order it lists it, so N runs on N machines split a source the same way.
bool in_shard(std::uint32_t did, const Shard& shard) {
  std::uint32_t x = did;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x % shard.count == shard.index;
}

// The processors this process may run on (its affinity mask, so `taskset -c 0` means one).
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// One model's export: what was written, or why not, and the warnings met on the way.
struct ExportResult {
  std::string file;
  std::size_t bytes = 0;
  std::uint32_t command = 0;
  std::string error;  // empty on success
  web::Warnings warnings;
};

// Exports every DID into folder/DDDDDDDD.glb on `jobs` threads, each taking the next model in
// turn; results come back in the order of dids, each file exactly what one thread would write.
std::vector<ExportResult> export_each(const dat::ResourceSource& source, const web::OverrideTable* overrides,
                                      const std::vector<std::uint32_t>& dids, const fs::path& folder,
                                      std::uint32_t stance, std::uint32_t command, const OperationLimits& limits,
                                      unsigned jobs, std::ostream* progress) {
  std::vector<ExportResult> results(dids.size());
  // Multi-part models first: they take longest, and a long one started last would leave the
  // other workers idle at the end.
  std::vector<std::size_t> order(dids.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_partition(order.begin(), order.end(),
                        [&](std::size_t i) { return dat::is_did_type(dids[i], dat::DidType::SetupModel); });
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex progress_mutex;
  const auto work = [&] {
    for (std::size_t n = next.fetch_add(1); n < order.size(); n = next.fetch_add(1)) {
      const std::size_t i = order[n];
      const std::uint32_t did = dids[i];
      ExportResult& r = results[i];
      try {
        // Each model reads its records on a budget of its own.
        const dat::FetchBudget model_source(source, limits.fetch_budget_bytes);
        auto glb = app::export_glb(model_source, did, stance, command, overrides, &r.warnings, limits.max_result_bytes);
        const std::uint32_t played = command != 0 ? command : web::default_command(model_source, did, stance);
        if (model_source.exceeded()) {
          glb = std::unexpected(fetch_budget_spent(fmt::format("0x{:08X}", did), limits.fetch_budget_bytes));
        }
        const fs::path file = folder / fmt::format("{:08X}.glb", did);
        if (glb) {
          if (auto written = write_file(file, *glb); !written) {
            glb = std::unexpected(web::Diagnosis{web::Diagnosis::Kind::Unusable, written.error()});
          }
        }
        if (glb) {
          r.file = file.string();
          r.bytes = glb->size();
          r.command = played;
        } else {
          r.error = glb.error().text;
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
std::string exported_summary(const std::vector<ModelEntry>& models,
                             const std::vector<std::pair<std::uint32_t, std::string>>& failures,
                             const std::string& folder) {
  constexpr std::size_t shown = 8;
  std::string dids;
  std::size_t listed = 0;
  for (const ModelEntry& m : models) {
    const bool failed_model = std::any_of(failures.begin(), failures.end(), [&](const auto& f) { return f.first == m.did; });
    if (failed_model) continue;
    if (listed++ < shown) dids += fmt::format(" 0x{:08X}", m.did);
  }
  if (listed > shown) dids += " ...";
  return fmt::format("vantrel: exported {} of {} models to {}{}{}", listed, models.size(), folder,
                     listed > 0 ? ":" : "", dids);
}

}  // namespace

Outcome tris(const Env& env, const Args& a) {
  const dat::ResourceSource& source = source_of(env);
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a));
  VANTREL_TRY(auto swaps, swaps_arg(a));
  std::optional<dat::AnimationFrame> frame;  // the override, when --at names one
  std::uint32_t anim_did = 0;
  std::uint32_t frame_index = 0;
  if (!a.at.empty()) {
    const std::size_t colon = a.at.find(':');
    const auto anim = colon == std::string::npos ? std::nullopt : parse_did(std::string_view(a.at).substr(0, colon));
    const auto k = colon == std::string::npos ? std::nullopt : parse_number(std::string_view(a.at).substr(colon + 1), UINT32_MAX);
    if (!anim || !k) return std::unexpected(bad_argument(fmt::format("invalid --at '{}': expected ANIM:FRAME", a.at)));
    if (!dat::is_did_type(did, dat::DidType::SetupModel)) {
      return std::unexpected(bad_argument("--at poses a model (a DID with top byte 0x02)"));
    }
    anim_did = *anim;
    frame_index = *k;
  }
  if (auto e = model_type_error(did)) return std::unexpected(failed(*e));

  web::Warnings warnings;
  if (dat::is_did_type(did, dat::DidType::GfxObj)) {
    auto tris = mesh_tris(source, did, subs, swaps, &warnings);
    print_warnings(env, warnings);
    if (!tris) return std::unexpected(failed(tris.error()));
    if (auto e = result_too_large(did, tri_list_json_bytes_at_least(tris->size()), env.limits.max_result_bytes)) {
      return std::unexpected(failed(*e));
    }
    return tris_json(*tris);
  }
  if (!a.at.empty()) {
    auto anim = dat::fetch_record<dat::Animation>(source, anim_did);
    if (!anim) return std::unexpected(failed(web::record_diagnosis("animation", anim_did, anim.error())));
    if (frame_index >= anim->part_frames.size()) {
      return std::unexpected(failed(fmt::format("animation 0x{:08X} has {} frames; there is no frame {}",
                                                anim_did, anim->part_frames.size(), frame_index)));
    }
    frame = std::move(anim->part_frames[frame_index]);
  }
  std::vector<web::Tri> out;
  auto walked = web::walk_setup_parts_diagnosed(source, did, subs, swaps, std::nullopt, frame ? &*frame : nullptr,
                                                out, &warnings);
  print_warnings(env, warnings);
  if (!walked) return std::unexpected(failed(walked.error()));
  if (auto e = result_too_large(did, tri_list_json_bytes_at_least(out.size()), env.limits.max_result_bytes)) {
    return std::unexpected(failed(*e));
  }
  return tris_json(out);
}

Outcome parts(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a));
  VANTREL_TRY(auto swaps, swaps_arg(a));
  web::Warnings warnings;
  auto document = parts_document(source_of(env), did, subs, swaps, &warnings, env.limits.max_result_bytes);
  return with_warnings(env, warnings, std::move(document));
}

Outcome keyframes(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a));
  VANTREL_TRY(auto swaps, swaps_arg(a));
  VANTREL_TRY(auto stance, did_arg("--stance", a.stance));
  std::optional<std::uint32_t> command;  // absent: the stance's default
  if (!a.command.empty()) {
    VANTREL_TRY(auto c, did_arg("--command", a.command));
    command = c;
  }
  std::optional<std::uint32_t> motion_table;
  if (!a.motion_table.empty()) {
    VANTREL_TRY(auto mt, did_arg("--motion-table", a.motion_table));
    motion_table = mt;
  }
  web::Warnings warnings;
  auto document = keyframes_document(source_of(env), did, subs, swaps, motion_table, command, stance, &warnings,
                                     env.limits.max_result_bytes);
  return with_warnings(env, warnings, std::move(document));
}

Outcome cycles(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  return with_warnings(env, {}, cycles_document(source_of(env), did));
}

Outcome keyframes_batch(const Env& env, const Args& a) {
  std::vector<std::uint32_t> dids;
  for (const std::string& t : a.dids) {
    VANTREL_TRY(auto did, did_arg("DID", t));
    dids.push_back(did);
  }
  const auto results = web::build_entity_animation_data_batch(source_of(env), dids);
  std::uint64_t at_least = 0;
  for (const auto& r : results) at_least += r ? keyframes_json_bytes_at_least(*r) : 0;
  if (auto e = result_too_large("keyframes-batch", at_least, env.limits.max_result_bytes)) {
    return std::unexpected(failed(*e));
  }
  return keyframes_batch_json(results);
}

Outcome lights(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  return with_warnings(env, {}, lights_document(source_of(env), did));
}

Outcome surface(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto palette, did_arg("--palette", a.palette));
  VANTREL_TRY(auto overlays, overlays_arg(a));
  web::Warnings warnings;
  auto pixels = surface_pixels(source_of(env), did, palette, overlays, env.world.overrides.get(), &warnings);
  print_warnings(env, warnings);
  if (!pixels) return std::unexpected(failed(pixels.error()));
  const web::SurfacePixels& s = *pixels;
  if (auto e = result_too_large(did, surface_json_bytes_at_least(s), env.limits.max_result_bytes)) {
    return std::unexpected(failed(*e));
  }
  if (!a.png.empty()) {
    auto png = encode_png(s.pixels, s.width, s.height, 4);
    if (!png) return std::unexpected(failed(png.error()));
    if (auto w = write_file(a.png, *png); !w) return std::unexpected(failed(w.error()));
  }
  return surface_json(s);
}

Outcome models(const Env& env, const Args&) { return models_json(env.world.models, env.world.surfaces); }

Outcome landblock(const Env& env, const Args&) {
  print_warnings(env, load_landblocks(env.world));
  LandblockColumns columns;
  for (const dat::LandblockInfo& info : env.world.landblocks) columns.append(info);
  return landblock_json(columns);
}

Outcome sample(const Env&, const Args& a) {
  if (auto r = write_sample_world(a.out_path); !r) {
    return std::unexpected(failed(fmt::format("cannot write the sample world to {}: {}", a.out_path,
                                              r.error().message())));
  }
  JsonWriter w;
  w.begin_object().key("out").value(a.out_path).end_object();
  return w.take();
}

Outcome glb_export(const Env& env, const Args& a) {
  const dat::ResourceSource& source = source_of(env);
  VANTREL_TRY(auto command, did_arg("--command", a.command.empty() ? "0" : a.command));
  VANTREL_TRY(auto stance, did_arg("--stance", a.stance));
  if (a.all == !a.did.empty()) return std::unexpected(bad_argument("export takes either a DID or --all"));
  if (!a.all && !a.shard.empty()) return std::unexpected(bad_argument("--shard goes with --all"));
  // The command whose cycle a file plays: the one asked for, else the stance's default.
  const auto played = [&](const dat::ResourceSource& from, std::uint32_t did) {
    return command != 0 ? command : web::default_command(from, did, stance);
  };
  JsonWriter w;
  if (!a.all) {
    VANTREL_TRY(auto did, did_arg("DID", a.did));
    web::Warnings warnings;
    auto glb = app::export_glb(source, did, stance, command, env.world.overrides.get(), &warnings,
                               env.limits.max_result_bytes);
    print_warnings(env, warnings);
    if (!glb) return std::unexpected(failed(glb.error()));
    if (auto r = write_file(a.out_path, *glb); !r) return std::unexpected(failed(r.error()));
    write_exported(w, did, a.out_path, glb->size(), played(source, did));
    return w.take();
  }
  VANTREL_TRY(auto shard, shard_arg(a.shard));
  std::error_code ec;
  fs::create_directories(a.out_path, ec);
  if (ec) return std::unexpected(failed(fmt::format("cannot create {}: {}", a.out_path, ec.message())));
  std::vector<ModelEntry> models;
  std::vector<std::uint32_t> dids;
  for (const ModelEntry& m : env.world.models) {
    if (!in_shard(m.did, shard)) continue;
    models.push_back(m);
    dids.push_back(m.did);
  }
  const unsigned jobs = a.jobs != 0 ? a.jobs : usable_processors();
  const std::vector<ExportResult> results =
      export_each(source, env.world.overrides.get(), dids, fs::path(a.out_path), stance, command, env.limits, jobs,
                  isatty(STDERR_FILENO) == 1 ? &env.err : nullptr);

  w.begin_object().key("exported").begin_array();
  std::vector<std::pair<std::uint32_t, std::string>> failures;
  for (std::size_t i = 0; i < dids.size(); ++i) {
    const ExportResult& r = results[i];
    print_warnings(env, r.warnings);  // in model order, whichever worker met them
    if (!r.error.empty()) {
      failures.emplace_back(dids[i], r.error);
      continue;
    }
    write_exported(w, dids[i], r.file, r.bytes, r.command);
  }
  w.end_array().key("failed").begin_array();
  for (const auto& [did, text] : failures) {
    w.begin_object().key("did").value(did).key("error").value(text).end_object();
  }
  w.end_array().end_object();
  env.err << exported_summary(models, failures, a.out_path) << '\n';
  if (!failures.empty()) {
    for (const auto& [did, text] : failures) env.err << "vantrel: " << text << '\n';
    // The summary still goes out, so a caller sees what was written beside the failures.
    return std::unexpected(Failure{1, fmt::format("{} of {} models failed to export",
                                                  failures.size(), dids.size()), w.take()});
  }
  return w.take();
}

}  // namespace vantrel::app::cli
