#include "commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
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
  std::error_code ec;
  fs::create_directories(a.out_path, ec);
  if (ec) return std::unexpected(failed(fmt::format("cannot create {}: {}", a.out_path, ec.message())));
  const auto& models = env.world.models;
  const bool progress = isatty(STDERR_FILENO) == 1;
  w.begin_object().key("exported").begin_array();
  std::vector<std::pair<std::uint32_t, std::string>> failures;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const std::uint32_t did = models[i].did;
    if (progress) draw_progress(env.err, i, models.size(), did);
    web::Warnings warnings;
    // Each model reads its records on a budget of its own.
    const dat::FetchBudget model_source(*env.world.source, env.limits.fetch_budget_bytes);
    auto glb = app::export_glb(model_source, did, stance, command, env.world.overrides.get(), &warnings,
                               env.limits.max_result_bytes);
    const std::uint32_t model_command = played(model_source, did);
    if (model_source.exceeded()) {
      glb = std::unexpected(fetch_budget_spent(fmt::format("0x{:08X}", did), env.limits.fetch_budget_bytes));
    }
    const fs::path file = fs::path(a.out_path) / fmt::format("{:08X}.glb", did);
    if (glb) {
      if (auto r = write_file(file, *glb); !r) glb = std::unexpected(web::Diagnosis{web::Diagnosis::Kind::Unusable, r.error()});
    }
    if (progress && !warnings.empty()) env.err << '\n';
    print_warnings(env, warnings);
    if (!glb) {
      failures.emplace_back(did, glb.error().text);
      continue;
    }
    write_exported(w, did, file.string(), glb->size(), model_command);
  }
  if (progress) {
    draw_progress(env.err, models.size(), models.size(), models.empty() ? 0 : models.back().did);
    env.err << '\n';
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
                                                  failures.size(), models.size()), w.take()});
  }
  return w.take();
}

}  // namespace vantrel::app::cli
