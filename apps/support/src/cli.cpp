/*
 * Parses the `vantrel` command line with CLI11 and turns each subcommand into one JSON document
 * printed on the output stream. run_cli registers every subcommand and its handler against one
 * shared Args, parses, and then takes one of two paths. It hands `serve` to run_server, or it
 * builds an Env over the chosen source (a record folder via --source, else the built-in sample
 * world) and calls the one parsed handler. Handlers check their text arguments with parse_did,
 * parse_decimal and split_fields, and answer with an Outcome: a document, or a Failure whose
 * status becomes the exit code. Status 2 means a bad argument and also prints the usage.
 */
#include "vantrel/app/cli.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/png.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/app/server.hpp"
#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/dat/file_type/animation.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/setup_walk.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

// The models of the source: the sample world's list, or every setup and mesh file of a folder.
std::vector<ModelEntry> source_models(const DirectorySource* dir) {
  std::vector<ModelEntry> out;
  // Sample world: its own model list, in its own order.
  if (dir == nullptr) {
    for (const SampleModel& m : sample_world().models) out.push_back(ModelEntry{m.did});
    return out;
  }
  // Folder: every DID that the portal namespace listing returns whose type is setup model or mesh,
  // in listing order. Other types, such as surfaces, are skipped.
  for (std::uint32_t did : dir->list(dat::portal_namespace)) {
    if (dat::is_did_type(did, dat::DidType::SetupModel) || dat::is_did_type(did, dat::DidType::GfxObj)) {
      out.push_back(ModelEntry{did});
    }
  }
  return out;
}

// Surfaces come from the sample world's sorted list, or from a folder's portal listing filtered to
// Surface DIDs.
std::vector<std::uint32_t> source_surfaces(const DirectorySource* dir) {
  if (dir == nullptr) return sample_world().surfaces;
  std::vector<std::uint32_t> out;
  for (std::uint32_t did : dir->list(dat::portal_namespace)) {
    if (dat::is_did_type(did, dat::DidType::Surface)) out.push_back(did);
  }
  return out;
}

// Why a model or mesh cannot be used: the source's or the reader's text, or nothing when it loads.
std::optional<std::string> model_load_error(const dat::ResourceSource& source, std::uint32_t did) {
  // Only setup models (top byte 0x02) and meshes (0x01) pass, so a surface DID stops here before
  // any fetch.
  const bool setup = dat::is_did_type(did, dat::DidType::SetupModel);
  if (!setup && !dat::is_did_type(did, dat::DidType::GfxObj)) {
    return fmt::format("0x{:08X} is not a model (0x02) or mesh (0x01) DID", did);
  }
  // Both the fetch and the unpack are tried, so a missing record and a malformed one each give
  // their own text. The unpacked value itself is thrown away.
  auto bytes = dat::fetch_portal(source, did);
  if (!bytes) return fmt::format("model 0x{:08X}: {}", did, bytes.error().message());
  dat::ByteCursor cur(*bytes);
  if (setup) {
    if (auto m = dat::SetupModel::unpack(cur); !m) {
      return fmt::format("model 0x{:08X}: {}", did, m.error().to_string());
    }
  } else if (auto g = dat::GfxObj::unpack(cur); !g) {
    return fmt::format("mesh 0x{:08X}: {}", did, g.error().to_string());
  }
  return std::nullopt;
}

// The triangles of a mesh that model_load_error has accepted, at identity, with the swaps of part 0.
std::vector<web::Tri> mesh_tris(const dat::ResourceSource& source, std::uint32_t did,
                                std::span<const web::TextureSwap> swaps) {
  // An empty list comes back when the fetch or the unpack fails, so callers run model_load_error
  // first to tell a failure from an empty mesh.
  std::vector<web::Tri> tris;
  auto bytes = dat::fetch_portal(source, did);
  if (!bytes) return tris;
  dat::ByteCursor cur(*bytes);
  auto mesh = dat::GfxObj::unpack(cur);
  if (!mesh) return tris;
  // A lone mesh is drawn as part 0, so only swaps aimed at part 0 apply; a --swap of 1:OLD:NEW has
  // no effect here.
  std::vector<web::SwapPair> pairs;
  for (const web::TextureSwap& s : swaps) {
    if (s.part_index == 0) pairs.push_back(web::SwapPair{s.old_did, s.new_did});
  }
  web::append_gfx_tris_with_tex_swaps(tris, *mesh, common::Vector3{}, common::Quaternion{}, pairs);
  return tris;
}

std::expected<std::string, std::string> parts_document(const dat::ResourceSource& source, std::uint32_t did,
                                                      std::span<const web::PartSubstitution> subs,
                                                      std::span<const web::TextureSwap> swaps) {
  // Load errors are checked first, so a later failure of the setup triangulation can only be its
  // triangle bound, and the message says so.
  if (auto e = model_load_error(source, did)) return std::unexpected(*e);
  // A mesh becomes a one-part document whose part sits at the origin with the default orientation.
  if (dat::is_did_type(did, dat::DidType::GfxObj)) {
    const auto tris = mesh_tris(source, did, swaps);
    const PartJson part{common::Vector3{}, common::Quaternion{}, tris};
    return parts_json(std::span(&part, 1));
  }
  auto result = web::triangulate_setup_model_per_part_with_rest_pose(source, did, subs, swaps);
  if (!result) return std::unexpected(fmt::format("model 0x{:08X}: more than {} triangles", did, web::max_walk_triangles));
  const auto& buckets = result->buckets;
  const auto& poses = result->rest_poses;
  std::vector<PartJson> parts;
  // Buckets and rest poses are paired by index, and the loop stops at the shorter list, so a part
  // without a matching pose is left out.
  for (std::size_t i = 0; i < buckets.size() && i < poses.size(); ++i) {
    parts.push_back(PartJson{poses[i].origin, poses[i].orientation, buckets[i]});
  }
  return parts_json(parts);
}

namespace {

// A command's outcome: the JSON document to print, or a status (1 or 2) with its text.
struct Failure {
  // 1 for a command that failed, 2 for a malformed argument; for 2, run_cli also prints the usage.
  int status = 1;
  std::string text;
  std::string document;  // printed on out all the same, when not empty
};
using Outcome = std::expected<std::string, Failure>;

// Both helpers leave the document empty, so nothing is printed on out for these failures.
Failure bad_argument(std::string text) { return Failure{2, std::move(text), {}}; }
Failure failed(std::string text) { return Failure{1, std::move(text), {}}; }

// Decimal digits only, no sign, within [0, max].
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) noexcept {
  // from_chars accepts no sign, prefix or spaces, and the end check rejects trailing text. With
  // max 255, "12" gives 12, while "12x", "" and "300" give nothing. A value beyond uint32_t range
  // makes from_chars report an error, so it also gives nothing.
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc{} || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// Splits "a:b:c" into exactly n fields.
std::optional<std::vector<std::string_view>> split_fields(std::string_view text, std::size_t n) {
  // Every colon starts a new field and empty fields are kept. "1::3" is three fields with an empty
  // middle one, which the field parsers then reject; "1:2", when 3 fields are wanted, fails on the
  // count.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    // With no colon left, the length passed is npos, so substr takes the rest of the text.
    out.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

std::expected<std::uint32_t, Failure> did_arg(std::string_view what, std::string_view text) {
  // Accepts what parse_did accepts; anything else is a status-2 failure that names the option and
  // echoes the text.
  if (auto v = parse_did(text)) return *v;
  return std::unexpected(bad_argument(
      fmt::format("invalid {} '{}': expected 0x-prefixed hexadecimal or decimal", what, text)));
}

std::expected<std::vector<web::PartSubstitution>, Failure> substitutions_arg(
    const std::vector<std::string>& texts) {
  std::vector<web::PartSubstitution> out;
  for (const std::string& t : texts) {
    const auto f = split_fields(t, 2);
    // Part indices are capped at 255 to fit the uint8_t field. For example, "3:0x01000010" draws
    // mesh 0x01000010 in place of part 3.
    const auto part = f ? parse_decimal((*f)[0], 255) : std::nullopt;
    const auto mesh = f ? parse_did((*f)[1]) : std::nullopt;
    if (!part || !mesh) {
      return std::unexpected(bad_argument(fmt::format("invalid --sub '{}': expected PART:MESH", t)));
    }
    out.push_back(web::PartSubstitution{static_cast<std::uint8_t>(*part), *mesh});
  }
  return out;
}

std::expected<std::vector<web::TextureSwap>, Failure> swaps_arg(const std::vector<std::string>& texts) {
  std::vector<web::TextureSwap> out;
  for (const std::string& t : texts) {
    // Each --swap needs exactly three fields, and every field is checked before anything is
    // appended, so one bad entry fails the whole list.
    const auto f = split_fields(t, 3);
    const auto part = f ? parse_decimal((*f)[0], 255) : std::nullopt;
    const auto old_did = f ? parse_did((*f)[1]) : std::nullopt;
    const auto new_did = f ? parse_did((*f)[2]) : std::nullopt;
    if (!part || !old_did || !new_did) {
      return std::unexpected(
          bad_argument(fmt::format("invalid --swap '{}': expected PART:OLD:NEW", t)));
    }
    out.push_back(web::TextureSwap{static_cast<std::uint8_t>(*part), *old_did, *new_did});
  }
  return out;
}

std::expected<std::vector<web::PaletteOverlay>, Failure> overlays_arg(
    const std::vector<std::string>& texts) {
  std::vector<web::PaletteOverlay> out;
  for (const std::string& t : texts) {
    const auto f = split_fields(t, 3);
    const auto palette = f ? parse_did((*f)[0]) : std::nullopt;
    // Offset and length are decimal only, each within 0–255, to fit their uint8_t fields; the
    // palette accepts the DID syntax.
    const auto offset = f ? parse_decimal((*f)[1], 255) : std::nullopt;
    const auto length = f ? parse_decimal((*f)[2], 255) : std::nullopt;
    if (!palette || !offset || !length) {
      return std::unexpected(bad_argument(
          fmt::format("invalid --overlay '{}': expected PALETTE:OFFSET:LENGTH (decimal 0-255)", t)));
    }
    out.push_back(web::PaletteOverlay{*palette, static_cast<std::uint8_t>(*offset),
                                      static_cast<std::uint8_t>(*length)});
  }
  return out;
}

std::expected<void, std::string> write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // Any existing file is truncated. The stream is checked again after close, so a failure to flush
  // buffered bytes is reported as a write error rather than a success.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return std::unexpected(fmt::format("cannot open {} for writing", path.string()));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  f.close();
  if (!f) return std::unexpected(fmt::format("cannot write {}", path.string()));
  return {};
}

// Everything the commands read from the command line, as typed.
struct Args {
  // Holds raw text; each handler parses only the fields its subcommand declared. command, stance
  // and palette default to "0", so did_arg turns an absent option into 0.
  std::string source_dir;
  std::string did;
  std::vector<std::string> dids;
  std::vector<std::string> subs;
  std::vector<std::string> swaps;
  std::vector<std::string> overlays;
  std::string at;
  std::string motion_table;
  std::string command = "0";
  std::string stance = "0";
  std::string palette = "0";
  std::string png;
  std::string out_path;
  bool all = false;
};

// Holds references, so source and dir must outlive the handler call; run_cli keeps both alive on
// its own stack for that call.
struct Env {
  const dat::ResourceSource& source;
  const DirectorySource* dir;  // null for the sample world
  std::ostream& err;
};

Outcome cmd_tris(const Env& env, const Args& a) {
  // Every argument is parsed before anything is loaded, so a malformed argument is reported with
  // status 2 even when the model is also missing.
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a.subs));
  VANTREL_TRY(auto swaps, swaps_arg(a.swaps));
  std::optional<dat::AnimationFrame> frame;  // the override, when --at names one
  std::uint32_t anim_did = 0;
  std::uint32_t frame_index = 0;
  // --at is checked in full before the load: ANIM:FRAME must parse, and the DID must be a setup
  // model, since a lone mesh has no parts to pose.
  if (!a.at.empty()) {
    const auto f = split_fields(a.at, 2);
    const auto anim = f ? parse_did((*f)[0]) : std::nullopt;
    // The frame index may be any uint32_t here; its range is checked against the animation's frame
    // count once the animation is read.
    const auto k = f ? parse_decimal((*f)[1], UINT32_MAX) : std::nullopt;
    if (!anim || !k) return std::unexpected(bad_argument(fmt::format("invalid --at '{}': expected ANIM:FRAME", a.at)));
    if (!dat::is_did_type(did, dat::DidType::SetupModel)) {
      return std::unexpected(bad_argument("--at poses a model (a DID with top byte 0x02)"));
    }
    anim_did = *anim;
    frame_index = *k;
  }
  if (auto e = model_load_error(env.source, did)) return std::unexpected(failed(*e));

  std::vector<web::Tri> tris;
  // Meshes skip the --sub list and are triangulated straight away with only their part-0 swaps.
  if (dat::is_did_type(did, dat::DidType::GfxObj)) return tris_json(mesh_tris(env.source, did, swaps));
  if (!a.at.empty()) {
    auto bytes = dat::fetch_portal(env.source, anim_did);
    if (!bytes) return std::unexpected(failed(fmt::format("animation 0x{:08X}: {}", anim_did, bytes.error().message())));
    dat::ByteCursor cur(*bytes);
    auto anim = dat::Animation::read(cur);
    if (!anim) return std::unexpected(failed(fmt::format("animation 0x{:08X}: {}", anim_did, anim.error().to_string())));
    // Frame indices count from zero: an animation with 12 frames accepts 0 through 11, and 12
    // fails with status 1.
    if (frame_index >= anim->part_frames.size()) {
      return std::unexpected(failed(fmt::format("animation 0x{:08X} has {} frames; there is no frame {}",
                                                anim_did, anim->part_frames.size(), frame_index)));
    }
    // The frame is moved out of the local animation so it stays alive after anim leaves scope, for
    // the walk below.
    frame = std::move(anim->part_frames[frame_index]);
  }
  if (!web::walk_setup_parts(env.source, did, subs, swaps, std::nullopt, frame ? &*frame : nullptr, tris)) {
    // The record loaded above, so what is left is the walk's bound on its output.
    return std::unexpected(
        failed(fmt::format("model 0x{:08X}: more than {} triangles", did, web::max_walk_triangles)));
  }
  return tris_json(tris);
}

Outcome cmd_parts(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a.subs));
  VANTREL_TRY(auto swaps, swaps_arg(a.swaps));
  // parts_document's error text already names the DID, so every failure there passes through as
  // status 1.
  auto document = parts_document(env.source, did, subs, swaps);
  if (!document) return std::unexpected(failed(document.error()));
  return std::move(*document);
}

Outcome cmd_keyframes(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto subs, substitutions_arg(a.subs));
  VANTREL_TRY(auto swaps, swaps_arg(a.swaps));
  // Command and stance use the same hex-or-decimal syntax as DIDs; their "0" defaults parse to 0.
  VANTREL_TRY(auto command, did_arg("--command", a.command));
  VANTREL_TRY(auto stance, did_arg("--stance", a.stance));
  std::optional<std::uint32_t> motion_table;
  // The motion table stays unset unless --motion-table is given, and only then is its text parsed.
  if (!a.motion_table.empty()) {
    VANTREL_TRY(auto mt, did_arg("--motion-table", a.motion_table));
    motion_table = mt;
  }
  auto k = web::build_entity_animation_data_inner_v2(env.source, did, subs, swaps, motion_table,
                                                      command, stance);
  if (!k) return std::unexpected(failed(k.error()));
  return keyframes_json(*k);
}

Outcome cmd_keyframes_batch(const Env& env, const Args& a) {
  // Every DID is parsed before the batch is built, so one malformed DID fails the whole command
  // with status 2.
  std::vector<std::uint32_t> dids;
  for (const std::string& t : a.dids) {
    VANTREL_TRY(auto did, did_arg("DID", t));
    dids.push_back(did);
  }
  return keyframes_batch_json(web::build_entity_animation_data_batch(env.source, dids));
}

Outcome cmd_lights(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  // A model or mesh that cannot be loaded fails with its load text as status 1, before any lights
  // are collected.
  if (auto e = model_load_error(env.source, did)) return std::unexpected(failed(*e));
  return lights_json(web::collect_setup_model_lights(env.source, did));
}

Outcome cmd_surface(const Env& env, const Args& a) {
  VANTREL_TRY(auto did, did_arg("DID", a.did));
  VANTREL_TRY(auto palette, did_arg("--palette", a.palette));
  VANTREL_TRY(auto overlays, overlays_arg(a.overlays));
  const web::SurfacePixels s = web::fetch_entity_surface_pixels_impl(env.source, did, palette, overlays);
  // The library answers every failure with the empty result; no real surface is 0 x 0.
  if (s.width == 0 || s.height == 0) {
    return std::unexpected(failed(fmt::format("surface 0x{:08X} cannot be resolved", did)));
  }
  // The PNG is written only once the surface has resolved, with 4 channels per pixel for the RGBA
  // pixels. A failure to encode or write it fails the whole command, even though the pixels were
  // found.
  if (!a.png.empty()) {
    auto png = encode_png(s.pixels, s.width, s.height, 4);
    if (!png) return std::unexpected(failed(png.error()));
    if (auto w = write_file(a.png, *png); !w) return std::unexpected(failed(w.error()));
  }
  return surface_json(s);
}

Outcome cmd_models(const Env& env, const Args&) {
  // Uses the same listings as the folder scans above; the sample world needs no scan.
  const auto models = source_models(env.dir);
  const auto surfaces = source_surfaces(env.dir);
  return models_json(models, surfaces);
}

Outcome cmd_landblock(const Env& env, const Args&) {
  LandblockColumns columns;
  // The sample world holds exactly one landblock, kept in memory.
  if (env.dir == nullptr) {
    columns.append(sample_world().landblock);
    return landblock_json(columns);
  }
  // Files come sorted by landblock id. The first file that cannot be read or parsed stops the
  // command with status 1, so no partial columns are printed.
  for (const fs::path& file : list_landblock_files(env.dir->root())) {
    auto info = read_landblock_file(file);
    if (!info) return std::unexpected(failed(fmt::format("{}: {}", file.string(), info.error())));
    columns.append(*info);
  }
  return landblock_json(columns);
}

Outcome cmd_sample(const Env&, const Args& a) {
  if (auto r = write_sample_world(a.out_path); !r) {
    return std::unexpected(failed(fmt::format("cannot write the sample world to {}: {}", a.out_path,
                                              r.error().message())));
  }
  // The document only echoes the folder that was written.
  JsonWriter w;
  w.begin_object().key("out").value(a.out_path).end_object();
  return w.take();
}

// One line that redraws itself: [#####.....] 5/10 0x02000001
void draw_progress(std::ostream& err, std::size_t done, std::size_t total, std::uint32_t did) {
  constexpr std::size_t width = 30;
  // The bar is 30 cells wide: 5 of 10 done fills 15 cells with '#' and 15 with '.'. With no
  // models, the bar is drawn full. The leading '\r' returns to the start of the line, so each call
  // overwrites the last.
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

Outcome cmd_export(const Env& env, const Args& a) {
  VANTREL_TRY(auto command, did_arg("--command", a.command));
  VANTREL_TRY(auto stance, did_arg("--stance", a.stance));
  // Exactly one of a DID or --all is allowed. The comparison is true when both are given (true ==
  // true) or neither is (false == false), and either case is a bad argument.
  if (a.all == !a.did.empty()) return std::unexpected(bad_argument("export takes either a DID or --all"));
  JsonWriter w;
  if (!a.all) {
    VANTREL_TRY(auto did, did_arg("DID", a.did));
    auto glb = export_glb(env.source, did, stance, command);
    if (!glb) return std::unexpected(failed(glb.error()));
    if (auto r = write_file(a.out_path, *glb); !r) return std::unexpected(failed(r.error()));
    // When --command is 0, the command reported is the one default_command picks for this model
    // and stance.
    write_exported(w, did, a.out_path, glb->size(), command != 0 ? command : default_command(env.source, did, stance));
    return w.take();
  }
  std::error_code ec;
  // With --all, -o names a folder, created along with any missing parents; a folder that already
  // exists is fine.
  fs::create_directories(a.out_path, ec);
  if (ec) return std::unexpected(failed(fmt::format("cannot create {}: {}", a.out_path, ec.message())));
  const auto models = source_models(env.dir);
  // Progress is drawn only when standard error is a terminal, so redirected output gets no
  // carriage-return lines.
  const bool progress = isatty(STDERR_FILENO) == 1;
  w.begin_object().key("exported").begin_array();
  std::vector<std::pair<std::uint32_t, std::string>> failures;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const std::uint32_t did = models[i].did;
    if (progress) draw_progress(env.err, i, models.size(), did);
    auto glb = export_glb(env.source, did, stance, command);
    // Each model goes to a file named by its DID in eight uppercase hex digits: 0x0200A003 becomes
    // 0200A003.glb.
    const fs::path file = fs::path(a.out_path) / fmt::format("{:08X}.glb", did);
    if (glb) {
      // A write failure replaces the glb with its error text, so export and write failures take
      // the same path into failures.
      if (auto r = write_file(file, *glb); !r) glb = std::unexpected(r.error());
    }
    // A failing model is recorded and skipped, and the loop goes on with the remaining models.
    if (!glb) {
      failures.emplace_back(did, glb.error());
      continue;
    }
    write_exported(w, did, file.string(), glb->size(),
                   command != 0 ? command : default_command(env.source, did, stance));
  }
  if (progress) {
    // The final draw shows total/total with the last model's DID, then a newline so that later
    // output starts on a fresh line.
    draw_progress(env.err, models.size(), models.size(), models.empty() ? 0 : models.back().did);
    env.err << '\n';
  }
  w.end_array().key("failed").begin_array();
  for (const auto& [did, text] : failures) {
    w.begin_object().key("did").value(did).key("error").value(text).end_object();
  }
  w.end_array().end_object();
  // Any failure makes the exit status 1. Each error text goes to standard error as well as being
  // listed under "failed" in the document.
  if (!failures.empty()) {
    for (const auto& [did, text] : failures) env.err << "vantrel: " << text << '\n';
    // The summary still goes out, so a caller sees what was written beside the failures.
    return std::unexpected(Failure{1, fmt::format("{} of {} models failed to export",
                                                  failures.size(), models.size()), w.take()});
  }
  return w.take();
}

}  // namespace

std::optional<std::uint32_t> parse_did(std::string_view text) noexcept {
  // Hex needs a 0x or 0X prefix and at most 8 digits, so "0x0200A003" parses and "0x100000000" is
  // rejected before from_chars. "0x" alone is only two characters, so it falls through to the
  // decimal parser and fails there.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string_view hex = text.substr(2);
    if (hex.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
    return v;
  }
  // Text without the prefix is decimal, up to UINT32_MAX.
  return parse_decimal(text, UINT32_MAX);
}

int run_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Args a;
  CLI::App app{"Vantrel: render data from the game's records, as JSON and glTF", "vantrel"};
  app.add_option("--source", a.source_dir,
                 "Folder of record files (DIR/eor/portal/DDDDDDDD.bin); default: the built-in sample world");
  // Exactly one subcommand is required, so a bare `vantrel` or two subcommands is a parse error
  // that exits with 2.
  app.require_subcommand(1);

  // Repeatable options take one value per occurrence, so they never swallow the positionals.
  const auto repeatable = [](CLI::App* sub, const char* name, std::vector<std::string>& into,
                             const char* help) { sub->add_option(name, into, help)->allow_extra_args(false); };
  const auto model_variants = [&](CLI::App* sub) {
    repeatable(sub, "--sub", a.subs, "PART:MESH: draw MESH in place of part PART");
    repeatable(sub, "--swap", a.swaps, "PART:OLD:NEW: surface NEW in place of OLD on part PART");
  };

  using Handler = Outcome (*)(const Env&, const Args&);
  // Pairs each subcommand with its handler, so the dispatch after parsing can find the one that
  // was parsed; serve is left out because it is dispatched on its own.
  std::vector<std::pair<CLI::App*, Handler>> commands;
  const auto command = [&](const char* name, const char* help, Handler h) {
    CLI::App* sub = app.add_subcommand(name, help);
    commands.emplace_back(sub, h);
    return sub;
  };
  const auto did_positional = [&](CLI::App* sub) {
    // The DID positional is required wherever did_positional is used. export declares its own
    // optional DID instead, because --all replaces it.
    sub->add_option("DID", a.did, "0x-prefixed hexadecimal or decimal")->required();
  };

  auto* tris = command("tris", "Triangles of a model or mesh: {\"tris\": [Tri...]}", cmd_tris);
  did_positional(tris);
  model_variants(tris);
  tris->add_option("--at", a.at, "ANIM:K: pose the model by frame K of animation ANIM");

  auto* parts = command("parts", "Per-part triangles with rest poses: {\"parts\": [...]}", cmd_parts);
  did_positional(parts);
  model_variants(parts);

  auto* keyframes = command("keyframes", "Animation data of a model: parts, rest poses, keyframes, hooks",
                            cmd_keyframes);
  did_positional(keyframes);
  model_variants(keyframes);
  keyframes->add_option("--motion-table", a.motion_table, "Motion table in place of the model's own");
  keyframes->add_option("--command", a.command, "Command of the cycle (default 0)");
  keyframes->add_option("--stance", a.stance, "Stance of the cycle (default 0: the table's default)");

  auto* batch = command("keyframes-batch", "Animation data of many models: {\"results\": [...]}",
                        cmd_keyframes_batch);
  // DIDS collects every remaining positional argument into one list.
  batch->add_option("DIDS", a.dids, "Model DIDs")->required();

  did_positional(command("lights", "Lights of a model: {\"lights\": [...]}", cmd_lights));

  auto* surface = command("surface", "Pixels, maps and material of a surface", cmd_surface);
  did_positional(surface);
  surface->add_option("--palette", a.palette, "Palette in place of the texture's own (0: none)");
  repeatable(surface, "--overlay", a.overlays, "PALETTE:OFFSET:LENGTH: splice colours (decimal 0-255)");
  surface->add_option("--png", a.png, "Also write the RGBA pixels as a PNG file");

  command("models", "Models and surfaces of the source", cmd_models);
  command("landblock", "Placement columns of the source's landblocks", cmd_landblock);

  auto* sample = command("sample", "Write the built-in sample world as a record folder", cmd_sample);
  sample->add_option("--out", a.out_path, "Folder to write")->required();

  // serve runs until a signal rather than printing one document: handled apart below.
  ServerOptions serve_options;
  // --static is kept as text, so that when it is absent the build-time repository root can be used
  // below.
  std::string static_dir;
  CLI::App* serve = app.add_subcommand("serve", "Serve the viewer and its HTTP API (loopback unless --host)");
  serve->add_option("--host", serve_options.host, "Address to listen on (default 127.0.0.1)");
  serve->add_option("--port", serve_options.port, "Port to listen on (default 8080; 0 picks a free one)");
  serve->add_option("--static", static_dir,
                    "Folder holding viewer/ and node_modules/three/ (default: the source tree it was built from)");

  auto* exp = command("export", "Write a model as glTF binary (or every model with --all)", cmd_export);
  exp->add_option("DID", a.did, "Model DID");
  exp->add_flag("--all", a.all, "Export every model of the source into the folder -o");
  // -o is required in both forms: the output .glb file for one DID, or the target folder with
  // --all.
  exp->add_option("-o,--out", a.out_path, "Output .glb file (a folder with --all)")->required();
  exp->add_option("--stance", a.stance, "Stance of the animated cycle (default 0)");
  exp->add_option("--command", a.command, "Command of the animated cycle (default 0)");

  // Help text of the chosen subcommand when there is one, else of the whole app.
  const auto usage = [&](const CLI::App* sub) {
    return sub == nullptr ? app.help() : sub->help("vantrel");
  };
  const CLI::App* chosen = nullptr;
  try {
    // --help throws CallForHelp, which prints help on out and exits 0. Any other parse error
    // prints the message and the usage on err and exits 2, the same status as bad arguments found
    // later by the handlers.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    const auto subs = app.get_subcommands();
    out << usage(subs.empty() ? nullptr : subs.front());
    return 0;
  } catch (const CLI::ParseError& e) {
    const auto subs = app.get_subcommands();
    err << "vantrel: " << e.what() << '\n' << usage(subs.empty() ? nullptr : subs.front());
    return 2;
  }

  // serve is dispatched before the --source folder check, so its source is passed through as a
  // path and run_server reports any problem with it.
  if (serve->parsed()) {
    if (!a.source_dir.empty()) serve_options.source_dir = fs::path(a.source_dir);
    serve_options.static_root = static_dir.empty() ? fs::path(VANTREL_REPO_ROOT) : fs::path(static_dir);
    return run_server(serve_options);
  }

  // With require_subcommand(1), at most one subcommand is parsed, so at most one handler is
  // picked.
  Handler handler = nullptr;
  for (const auto& [sub, h] : commands) {
    if (sub->parsed()) {
      chosen = sub;
      handler = h;
    }
  }
  // Reached when none of the registered handlers' subcommands was parsed: the full usage is
  // printed and the status is 2.
  if (handler == nullptr) {
    err << usage(nullptr);
    return 2;
  }

  std::unique_ptr<DirectorySource> dir;
  // --source must name an existing folder. This is checked before any handler runs, so every
  // command answers a bad folder with the same status 2 and the full usage.
  if (!a.source_dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(a.source_dir, ec)) {
      err << "vantrel: --source " << a.source_dir << " is not a folder\n" << usage(nullptr);
      return 2;
    }
    dir = std::make_unique<DirectorySource>(a.source_dir);
  }
  // dir owns the folder source until run_cli returns, and the sample world's source is a
  // function-local static, so either reference stays valid through the handler call.
  const dat::ResourceSource& source = dir ? static_cast<const dat::ResourceSource&>(*dir)
                                          : sample_world().source;
  const Env env{source, dir.get(), err};

  const Outcome outcome = handler(env, a);
  if (outcome) {
    out << *outcome << '\n';
    return 0;
  }
  // A failure's document is still printed on out before the error text; this is how export --all
  // reports what it wrote despite failures.
  if (!outcome.error().document.empty()) out << outcome.error().document << '\n';
  err << "vantrel: " << outcome.error().text << '\n';
  // Usage follows only for bad arguments, and it is the chosen subcommand's usage when one was
  // parsed.
  if (outcome.error().status == 2) err << usage(chosen);
  return outcome.error().status;
}

}  // namespace vantrel::app
