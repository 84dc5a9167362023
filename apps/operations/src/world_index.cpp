// The index of a world: per model the facts an explorer filters on, per surface its format, size,
// category and the models that draw it, and per record that cannot be used why. Each model and
// each surface is read on a fetch budget of its own (the operation's budget, per record), so the
// index of a large world is bounded per record as any answer is, and a record past its budget is
// listed as broken like any other; one bad record never fails the index.
//
// A folder world's index is kept beside its records (DIR/index.json) under the folder's
// fingerprint and read back while the folder still has that fingerprint; not with a user's
// overrides (the categories would differ), and not for the built-in sample world.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "computations.hpp"
#include "vantrel/app/folder_fingerprint.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/dat/fetch_record.hpp"
#include "vantrel/dat/file_type/gfx_obj.hpp"
#include "vantrel/dat/file_type/setup_model.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/web/gfx_tris.hpp"
#include "vantrel/web/motion_cycles.hpp"

namespace vantrel::app::ops {

namespace {

using dat::PixelFormatKind;

// The version of the index document: a kept index of another version is computed again.
constexpr std::uint32_t index_version = 1;
constexpr std::string_view kept_index_file = "index.json";
// How every index document begins (a file by that name that does not is not replaced).
constexpr std::string_view kept_index_start = "{\"fingerprint\":";

struct ModelFacts {
  std::uint32_t parts = 0;
  std::uint64_t triangles = 0;
  std::uint32_t cycles = 0;
  std::uint32_t lights = 0;
  std::vector<std::uint32_t> surfaces;  // ascending, each once
};

struct SurfaceFacts {
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  dat::SurfaceCategory category = dat::SurfaceCategory::Generic;
};

// One entry of the index: a model or a surface, its facts or why it cannot be used.
struct Entry {
  std::uint32_t did = 0;
  bool is_model = true;
  ModelFacts model;
  SurfaceFacts surface;
  std::string error;  // empty: usable
};

std::string format_label(const dat::PixelFormat& f) {
  switch (f.kind) {
    case PixelFormatKind::R8G8B8: return "R8G8B8";
    case PixelFormatKind::A8R8G8B8: return "A8R8G8B8";
    case PixelFormatKind::R5G6B5: return "R5G6B5";
    case PixelFormatKind::A4R4G4B4: return "A4R4G4B4";
    case PixelFormatKind::A8: return "A8";
    case PixelFormatKind::P8: return "P8";
    case PixelFormatKind::Index16: return "INDEX16";
    case PixelFormatKind::Rgb8: return "RGB8";
    case PixelFormatKind::Grey8: return "GREY8";
    case PixelFormatKind::Dxt1: return "DXT1";
    case PixelFormatKind::Dxt3: return "DXT3";
    case PixelFormatKind::Dxt5: return "DXT5";
    case PixelFormatKind::Unknown:
    case PixelFormatKind::Other: break;
  }
  return fmt::format("code {}", f.raw);
}

std::vector<std::uint32_t> surfaces_of(const std::vector<web::Tri>& tris) {
  std::vector<std::uint32_t> out;
  for (const web::Tri& t : tris) {
    if (t.surface_did != 0) out.push_back(t.surface_did);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A model's facts as the model operations see it: its triangles as `tris` draws them at rest, its
// parts, the cycles `cycles` lists and its lights.
std::expected<ModelFacts, web::Diagnosis> model_facts(const dat::ResourceSource& source, std::uint32_t did,
                                                      std::vector<web::Tri>& tris) {
  ModelFacts facts;
  tris.clear();
  if (!dat::is_did_type(did, dat::DidType::SetupModel)) {
    const auto mesh = dat::fetch_record<dat::GfxObj>(source, did);
    if (!mesh) return std::unexpected(web::record_diagnosis("mesh", did, mesh.error()));
    web::append_gfx_tris_with_tex_swaps(tris, *mesh, common::Vector3{}, common::Quaternion{}, {});
    facts.parts = 1;
  } else {
    const auto setup = dat::fetch_record<dat::SetupModel>(source, did);
    if (!setup) return std::unexpected(web::record_diagnosis("model", did, setup.error()));
    if (auto walked = web::walk_setup_parts_diagnosed(source, did, {}, {}, std::nullopt, nullptr, tris); !walked) {
      return std::unexpected(walked.error());
    }
    facts.parts = static_cast<std::uint32_t>(setup->parts.size());
    facts.lights = static_cast<std::uint32_t>(setup->lights.size());
    for (const web::StanceCycles& s : web::list_motion_cycles(source, *setup).stances) {
      facts.cycles += static_cast<std::uint32_t>(s.commands.size());
    }
  }
  facts.triangles = tris.size();
  facts.surfaces = surfaces_of(tris);
  return facts;
}

// A surface's facts: the size and category of what `surface` answers, and the pixel format of the
// texture it shows (its surface texture's last, as the pixels come from), "solid" for a colour.
std::expected<SurfaceFacts, web::Diagnosis> surface_facts(const dat::ResourceSource& source, std::uint32_t did,
                                                          const web::OverrideTable* overrides) {
  auto pixels = web::fetch_entity_surface_pixels_diagnosed(source, did, 0, {}, overrides);
  if (!pixels) return std::unexpected(std::move(pixels).error());
  SurfaceFacts facts{"solid", pixels->width, pixels->height, pixels->category};
  // The chain has just decoded, so each record below is there and reads.
  const auto surface = dat::fetch_record<dat::Surface>(source, did);
  if (surface && surface->texture_refs) {
    const auto st = dat::fetch_record<dat::SurfaceTexture>(source, surface->texture_refs->orig_texture_id);
    if (st && !st->textures.empty()) {
      const auto texture = dat::fetch_record<dat::Texture>(source, st->textures.back());
      if (texture) facts.format = format_label(texture->format());
    }
  }
  return facts;
}

// Every model and surface of the world, each on its own budget, on `jobs` threads; entries in the
// order of `dids`, whichever thread made them.
std::vector<Entry> index_entries(const OperationContext& ctx, const std::vector<std::pair<std::uint32_t, bool>>& dids,
                                 unsigned jobs) {
  std::vector<Entry> entries(dids.size());
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex progress_mutex;
  const auto work = [&] {
    std::vector<web::Tri> tris;  // reused from model to model
    for (std::size_t i = next.fetch_add(1); i < dids.size(); i = next.fetch_add(1)) {
      Entry& e = entries[i];
      e.did = dids[i].first;
      e.is_model = dids[i].second;
      const dat::FetchBudget budget(*ctx.world.source, ctx.limits.fetch_budget_bytes);
      if (e.is_model) {
        auto facts = model_facts(budget, e.did, tris);
        if (facts) e.model = std::move(*facts);
        else e.error = std::move(facts.error().text);
      } else {
        auto facts = surface_facts(budget, e.did, ctx.world.overrides.get());
        if (facts) e.surface = std::move(*facts);
        else e.error = std::move(facts.error().text);
      }
      if (budget.exceeded()) e.error = fetch_budget_spent(fmt::format("0x{:08X}", e.did), budget.max_bytes()).text;
      if (ctx.progress != nullptr) {
        const std::lock_guard lock(progress_mutex);
        (*ctx.progress)(++done, dids.size(), e.did);
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(work);
    work();
  }
  return entries;
}

void write_fingerprint(JsonWriter& w, const std::optional<FolderFingerprint>& fp, const OperationLimits& limits) {
  w.key("fingerprint");
  if (!fp) {
    w.null();
    return;
  }
  w.begin_object().key("version").value(index_version).key("files").value(fp->files).key("bytes").value(fp->bytes);
  w.key("newest_mtime_ns").value(fp->newest_mtime_ns).key("fetch_budget").value(limits.fetch_budget_bytes).end_object();
}

// The document after its fingerprint: models, surfaces with their users, broken records.
void write_index(JsonWriter& w, const std::vector<Entry>& entries) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> users;  // surface -> models, ascending
  for (const Entry& e : entries) {
    if (!e.is_model || !e.error.empty()) continue;
    for (std::uint32_t s : e.model.surfaces) users[s].push_back(e.did);
  }
  w.key("models").begin_array();
  for (const Entry& e : entries) {
    if (!e.is_model || !e.error.empty()) continue;
    const ModelFacts& m = e.model;
    w.begin_object().key("did").value(e.did).key("kind").value(ModelEntry{e.did}.kind());
    w.key("parts").value(m.parts).key("triangles").value(m.triangles);
    w.key("has_cycles").value(m.cycles != 0).key("cycles").value(m.cycles);
    w.key("has_lights").value(m.lights != 0).key("lights").value(m.lights);
    w.key("surfaces").array(m.surfaces).end_object();
  }
  w.end_array().key("surfaces").begin_array();
  for (const Entry& e : entries) {
    if (e.is_model || !e.error.empty()) continue;
    const SurfaceFacts& s = e.surface;
    w.begin_object().key("did").value(e.did).key("format").value(s.format);
    w.key("width").value(s.width).key("height").value(s.height).key("category").value(dat::category_label(s.category));
    const auto u = users.find(e.did);
    w.key("models").array(u == users.end() ? std::vector<std::uint32_t>{} : u->second).end_object();
  }
  w.end_array().key("broken").begin_array();
  for (const Entry& e : entries) {
    if (e.error.empty()) continue;
    w.begin_object().key("did").value(e.did).key("record").value(e.is_model ? "model" : "surface");
    w.key("error").value(e.error).end_object();
  }
  w.end_array();
}

// The threads of one index: the processors, at most max_index_threads.
unsigned index_jobs() { return std::max(1u, std::min(std::thread::hardware_concurrency(), max_index_threads)); }

}  // namespace

Computed index(const OperationContext& ctx, const OperationArgs&) {
  const World& world = ctx.world;
  // A folder's index is kept under its fingerprint, unless the user's overrides change categories.
  const bool keep = world.directory != nullptr && world.overrides == nullptr;
  std::optional<FolderFingerprint> fp;
  if (keep) fp = fingerprint_folder(world.directory->root());
  JsonWriter w;
  w.begin_object();
  write_fingerprint(w, fp, ctx.limits);
  const std::filesystem::path kept = keep ? world.directory->root() / kept_index_file : std::filesystem::path{};
  if (keep) {
    if (auto answer = read_kept_answer(kept, w.str(), ctx.limits.max_result_bytes)) {
      return Answer{std::move(*answer), OutputKind::Json, std::nullopt};
    }
  }
  std::vector<std::pair<std::uint32_t, bool>> dids;
  dids.reserve(world.models.size() + world.surfaces.size());
  for (const ModelEntry& m : world.models) dids.emplace_back(m.did, true);
  for (std::uint32_t s : world.surfaces) dids.emplace_back(s, false);
  write_index(w, index_entries(ctx, dids, index_jobs()));
  w.end_object();
  std::string document = w.take();
  if (keep && !ctx.too_large(document.size())) {
    if (auto written = keep_answer(kept, document, kept_index_start); !written && ctx.warnings != nullptr) {
      ctx.warnings->push_back(fmt::format("the index is not kept: {}", written.error()));
    }
  }
  return Answer{std::move(document), OutputKind::Json, std::nullopt};
}

}  // namespace vantrel::app::ops
