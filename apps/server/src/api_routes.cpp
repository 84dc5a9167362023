#include "vantrel/app/api_routes.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <sys/stat.h>

#include <fmt/format.h>

#include "vantrel/app/args.hpp"
#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/limits.hpp"
#include "vantrel/app/model_loading.hpp"
#include "vantrel/app/png.hpp"
#include "vantrel/app/surface_store.hpp"
#include "vantrel/web/keyframes.hpp"
#include "vantrel/web/lights.hpp"
#include "vantrel/web/surface_pixels.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view json_type = "application/json";
// How long browsers reuse the viewer's files and three.js without asking: the viewer's for a
// minute (an edited file shows on the next reload after that), three.js, which changes only
// with the lock file, for a day.
constexpr std::chrono::seconds viewer_max_age{60};
constexpr std::chrono::seconds three_max_age{24 * 3600};

ApiOutcome fail(unsigned status, std::string message) {
  return std::unexpected(ApiFailure{status, std::move(message)});
}

ApiOutcome json_body(std::string bytes) { return ApiBody{std::move(bytes), std::string(json_type)}; }

std::string did_text(std::uint32_t did) { return fmt::format("0x{:08X}", did); }

// --- request target ---------------------------------------------------------------------------

struct Target {
  std::vector<std::string> segments;  // decoded, empty ones dropped
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

std::expected<Target, ApiFailure> parse_target(std::string_view target) {
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  Target out;
  if (path.empty() || path.front() != '/') return std::unexpected(ApiFailure{400, "malformed request target"});
  // Split before decoding, so an escaped '/' stays inside its segment (and is then refused by the
  // static file check).
  for (std::size_t pos = 1; pos <= path.size();) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view raw = path.substr(pos, end - pos);
    pos = end + 1;
    if (raw.empty()) continue;
    auto decoded = percent_decode(raw);
    if (!decoded) return std::unexpected(ApiFailure{400, fmt::format("malformed escape in '{}'", raw)});
    out.segments.push_back(std::move(*decoded));
  }
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq));
    auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) return std::unexpected(ApiFailure{400, fmt::format("malformed escape in '{}'", pair)});
    out.query.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

std::expected<std::uint32_t, ApiFailure> did_param(std::string_view name, std::string_view text) {
  if (auto did = parse_did(text)) return *did;
  return std::unexpected(ApiFailure{400, fmt::format("malformed {} '{}'", name, text)});
}

// The optional DID-valued query parameters of an endpoint: each known name at most once.
struct DidParams {
  std::vector<std::optional<std::uint32_t>> values;
  // The key numbers: presence flag and value per parameter, so absent and 0 differ.
  void append_key(std::vector<std::uint32_t>& key) const {
    for (const auto& v : values) {
      key.push_back(v ? 1u : 0u);
      key.push_back(v.value_or(0));
    }
  }
};

std::expected<DidParams, ApiFailure> did_params(const Target& t, std::initializer_list<std::string_view> names) {
  DidParams out;
  out.values.resize(names.size());
  for (const auto& [name, value] : t.query) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) continue;  // unknown parameters do not change the answer
    auto did = did_param(name, value);
    if (!did) return std::unexpected(did.error());
    auto& slot = out.values[static_cast<std::size_t>(it - names.begin())];
    if (slot) return std::unexpected(ApiFailure{400, fmt::format("parameter {} given twice", name)});
    slot = *did;
  }
  return out;
}

// Surface overlays: overlay=PALETTE:OFFSET:LENGTH, repeatable.
std::expected<std::vector<web::PaletteOverlay>, ApiFailure> overlays_of(const Target& t) {
  std::vector<web::PaletteOverlay> out;
  for (const auto& [name, value] : t.query) {
    if (name != "overlay") continue;
    const auto overlay = parse_overlay(value);
    if (!overlay) return std::unexpected(ApiFailure{400, fmt::format("malformed overlay '{}'", value)});
    out.push_back(*overlay);
  }
  return out;
}

// --- computations (run on a worker) -------------------------------------------------------------

// Why a record cannot be answered, with its status: 404 when the source does not hold the record
// asked for (or its DID is of another type), 422 when it is there but it or a record it needs
// cannot be used. The diagnosis is made while computing the answer: nothing is fetched again.
ApiFailure failure_of(web::Diagnosis why) {
  return ApiFailure{why.kind == web::Diagnosis::Kind::Missing ? 404u : 422u, std::move(why.text)};
}

ApiOutcome json_outcome(std::expected<std::string, web::Diagnosis> document) {
  if (!document) return std::unexpected(failure_of(std::move(document).error()));
  return json_body(std::move(*document));
}

// A computation for did on its own fetch budget over the world's source (limits.hpp): op(source)
// gives the document, or why not; the budget's refusal when the records it needs pass it.
template <class Op>
ApiOutcome budgeted_json(const dat::ResourceSource& source, const OperationLimits& limits, std::uint32_t did,
                         Op&& op) {
  return json_outcome(within_fetch_budget(source, limits.fetch_budget_bytes, did, std::forward<Op>(op)));
}

ApiOutcome export_outcome(const World& world, std::uint32_t did, std::uint32_t stance, std::uint32_t command) {
  auto glb = within_fetch_budget(*world.source, world.limits.fetch_budget_bytes, did,
                                 [&](const dat::ResourceSource& s) {
                                   return export_glb(s, did, stance, command, world.overrides.get(), nullptr,
                                                     world.limits.max_result_bytes);
                                 });
  if (!glb) return std::unexpected(failure_of(std::move(glb).error()));
  return ApiBody{std::string(glb->begin(), glb->end()), "model/gltf-binary"};
}

ApiOutcome models_outcome(const World& world) { return json_body(models_json(world.models, world.surfaces)); }

ApiOutcome landblock_outcome(const World& world) {
  LandblockColumns columns;
  for (const dat::LandblockInfo& info : world.landblocks) columns.append(info);
  return json_body(landblock_json(columns));
}

// A surface as JSON (image empty) or one of its maps as PNG ("pixels.png", "normal.png",
// "height.png"), from the store's shared computation when there is a store. A surface that is
// not there is 404, one that does not resolve to pixels 422; a map it lacks is 404.
ApiOutcome surface_outcome(const World& world, std::uint32_t did, std::uint32_t palette,
                           const std::vector<web::PaletteOverlay>& overlays, std::string_view image,
                           SurfaceStore* store, const std::vector<std::uint32_t>& key) {
  const auto compute = [&]() -> SurfaceStore::SurfaceResult {
    return within_fetch_budget(*world.source, world.limits.fetch_budget_bytes, did,
                               [&](const dat::ResourceSource& source) {
                                 return surface_pixels(source, did, palette, overlays, world.overrides.get());
                               });
  };
  const SurfaceStore::Surface shared = store != nullptr ? store->get(key, compute) : nullptr;
  const SurfaceStore::SurfaceResult computed = store != nullptr ? SurfaceStore::SurfaceResult{} : compute();
  const SurfaceStore::SurfaceResult& pixels = store != nullptr ? *shared : computed;
  if (!pixels) return std::unexpected(failure_of(pixels.error()));
  const web::SurfacePixels& s = *pixels;
  const std::uint64_t max_bytes = world.limits.max_result_bytes;
  if (image.empty()) {
    if (auto e = result_too_large(did, surface_json_bytes_at_least(s), max_bytes)) {
      return std::unexpected(failure_of(*e));
    }
    return json_body(surface_json(s));
  }
  const auto& [bytes, channels] = image == "pixels.png"   ? std::pair{&s.pixels, 4}
                                  : image == "normal.png" ? std::pair{&s.normal_pixels, 3}
                                                          : std::pair{&s.height_pixels, 1};
  if (bytes->empty()) return fail(404, fmt::format("surface {} has no {} map", did_text(did), image.substr(0, image.find('.'))));
  auto png = encode_png(*bytes, s.width, s.height, channels);
  if (!png) return fail(500, png.error());
  if (auto e = result_too_large(did, png->size(), max_bytes)) return std::unexpected(failure_of(*e));
  return ApiBody{std::string(png->begin(), png->end()), "image/png"};
}

ApiOutcome read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(404, "unknown path");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(500, fmt::format("cannot read {}", file.filename().string()));
  return ApiBody{std::move(bytes), std::string(content_type_of(file))};
}

// The key of a file's contents: its path, size and modification time, so an edited file is read
// afresh. nullopt when the path is no longer a regular file (a link is not followed).
std::optional<std::vector<std::uint32_t>> file_version(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return std::vector<std::uint32_t>{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32),
                                    static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32),
                                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

// The real locations of static files by request path. Resolving a path walks each of its
// components (a system call each), so a location found once is kept; its file is checked on every
// request all the same (file_version), and one that is gone or no longer a regular file is
// resolved afresh. Holds locations that exist only, at most `limit` of them.
class ResolvedFiles {
 public:
  std::optional<fs::path> find(const std::string& key) {
    const std::lock_guard lock(mutex_);
    const auto it = files_.find(key);
    return it == files_.end() ? std::nullopt : std::optional(it->second);
  }
  void remember(const std::string& key, const fs::path& file) {
    const std::lock_guard lock(mutex_);
    if (files_.size() >= limit) files_.clear();
    files_.insert_or_assign(key, file);
  }
  void forget(const std::string& key) {
    const std::lock_guard lock(mutex_);
    files_.erase(key);
  }

 private:
  static constexpr std::size_t limit = 4096;
  std::mutex mutex_;
  std::unordered_map<std::string, fs::path> files_;
};

ApiRoute static_route(const Target& t, std::string_view raw_path, const fs::path& static_root) {
  std::string joined;
  for (const auto& s : t.segments) {
    joined += '/';
    joined += s;
  }
  const std::string_view path = joined.empty() ? std::string_view("/") : std::string_view(joined);
  static ResolvedFiles resolved;
  std::string memo_key = static_root.native();
  memo_key += '\n';
  memo_key += path;
  std::optional<fs::path> file = resolved.find(memo_key);
  std::optional<std::vector<std::uint32_t>> version;
  if (file) {
    version = file_version(*file);
    if (!version) {
      resolved.forget(memo_key);
      file.reset();
    }
  }
  if (!file) {
    file = resolve_static_path(path, static_root);
    if (file) version = file_version(*file);
    if (!file || !version) return fail(404, fmt::format("unknown path {}", raw_path));
    resolved.remember(memo_key, *file);
  }
  const bool three = !t.segments.empty() && t.segments[0] == "node_modules";
  std::string operation = "file:" + file->string();
  return ApiJob{std::move(operation), std::move(*version), [f = std::move(*file)] { return read_file(f); },
                three ? three_max_age : viewer_max_age};
}

ApiRoute api_route(const Target& t, std::string_view raw_path, const World& world, SurfaceStore* surfaces) {
  const auto& seg = t.segments;
  const std::string_view endpoint = seg.size() > 1 ? std::string_view(seg[1]) : std::string_view{};
  const auto unknown = [&] { return ApiRoute(fail(404, fmt::format("unknown path {}", raw_path))); };
  const auto source = world.source;
  const OperationLimits limits = world.limits;

  if (seg.size() == 2 && endpoint == "metrics") return MetricsRequest{.prometheus = false};
  if (seg.size() == 2 && endpoint == "models") {
    return ApiJob{"listModels", {}, [&world] { return models_outcome(world); }};
  }
  if (seg.size() == 2 && endpoint == "landblock") {
    return ApiJob{"fetchLandblock", {}, [&world] { return landblock_outcome(world); }};
  }
  if (seg.size() != 3 && !(endpoint == "surface" && seg.size() == 4)) return unknown();
  std::string_view did_text_in = seg[2];
  if (endpoint == "export") {
    if (!did_text_in.ends_with(".glb")) return unknown();
    did_text_in.remove_suffix(4);
  }
  auto did = did_param("DID", did_text_in);
  if (!did) return std::unexpected(did.error());
  // A DID of another type names nothing the endpoint could answer with (nothing is fetched).
  const bool model_endpoint = endpoint == "keyframes" || endpoint == "parts" || endpoint == "lights" ||
                              endpoint == "export" || endpoint == "cycles";
  if (auto wrong_type = model_endpoint ? model_type_error(*did) : std::nullopt) {
    return std::unexpected(failure_of(std::move(*wrong_type)));
  }

  if (endpoint == "keyframes" || endpoint == "export") {
    auto params = did_params(t, {"stance", "command", "motion_table"});
    if (!params) return std::unexpected(params.error());
    std::vector<std::uint32_t> key{*did};
    params->append_key(key);
    const std::uint32_t stance = params->values[0].value_or(0);
    // Without a command, both play the stance's default.
    const std::optional<std::uint32_t> command = params->values[1];
    if (endpoint == "export") {
      return ApiJob{"exportGlb", std::move(key), [&world, d = *did, stance, c = command.value_or(0)] {
                      return export_outcome(world, d, stance, c);
                    }};
    }
    return ApiJob{"fetchEntityAnimationKeyframes", std::move(key),
                  [source, limits, d = *did, stance, command, mt = params->values[2]] {
                    return budgeted_json(*source, limits, d, [&](const dat::ResourceSource& s) {
                      return keyframes_document(s, d, {}, {}, mt, command, stance, nullptr, limits.max_result_bytes);
                    });
                  }};
  }
  if (endpoint == "cycles") {
    return ApiJob{"fetchMotionCycles", {*did}, [source, limits, d = *did] {
                    return budgeted_json(*source, limits, d,
                                         [&](const dat::ResourceSource& s) { return cycles_document(s, d); });
                  }};
  }
  if (endpoint == "parts") {
    return ApiJob{"fetchSetupParts", {*did}, [source, limits, d = *did] {
                    return budgeted_json(*source, limits, d, [&](const dat::ResourceSource& s) {
                      return parts_document(s, d, {}, {}, nullptr, limits.max_result_bytes);
                    });
                  }};
  }
  if (endpoint == "lights") {
    return ApiJob{"fetchSetupLights", {*did}, [source, limits, d = *did] {
                    return budgeted_json(*source, limits, d,
                                         [&](const dat::ResourceSource& s) { return lights_document(s, d); });
                  }};
  }
  if (endpoint == "surface") {
    if (!dat::is_did_type(*did, dat::DidType::Surface)) {
      return fail(404, fmt::format("{} is not a surface (0x08) DID", did_text(*did)));
    }
    std::string operation = "fetchEntitySurfacePixels";
    if (seg.size() == 4) {
      if (seg[3] != "pixels.png" && seg[3] != "normal.png" && seg[3] != "height.png") return unknown();
      operation += '/' + seg[3];
    }
    auto palette = did_params(t, {"palette"});
    if (!palette) return std::unexpected(palette.error());
    auto overlays = overlays_of(t);
    if (!overlays) return std::unexpected(overlays.error());
    if (auto e = too_many_overlays(*did, overlays->size())) return std::unexpected(failure_of(std::move(*e)));
    std::vector<std::uint32_t> key{*did};
    palette->append_key(key);
    for (const auto& o : *overlays) key.insert(key.end(), {o.palette_id, o.offset, o.length});
    const std::string image = seg.size() == 4 ? seg[3] : std::string();
    // The JSON and the three maps share one surface computation, keyed without the image.
    return ApiJob{std::move(operation), key,
                  [&world, d = *did, p = palette->values[0].value_or(0), o = std::move(*overlays), image, surfaces,
                   key] { return surface_outcome(world, d, p, o, image, surfaces, key); }};
  }
  return unknown();
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned v = 0;
    if (i + 2 >= text.size()) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
    if (ec != std::errc{} || end != text.data() + i + 3 || v == 0) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

std::optional<fs::path> resolve_static_path(std::string_view path, const fs::path& static_root) {
  fs::path folder;
  std::string_view rest;
  const auto starts = [&](std::string_view prefix) {
    if (path.substr(0, prefix.size()) != prefix) return false;
    rest = path.substr(prefix.size());
    return rest.empty() || rest.front() == '/';
  };
  if (path == "/") {
    folder = static_root / "viewer";
    rest = "/index.html";
  } else if (starts("/viewer")) {
    folder = static_root / "viewer";
    if (rest.empty() || rest == "/") rest = "/index.html";
  } else if (starts("/node_modules/three")) {
    folder = static_root / "node_modules" / "three";
  } else {
    return std::nullopt;
  }
  fs::path relative;
  for (std::size_t pos = 1; pos <= rest.size();) {
    const std::size_t end = std::min(rest.find('/', pos), rest.size());
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\\') != std::string_view::npos) return std::nullopt;
    relative /= fs::path(std::string(part));
  }
  if (relative.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::canonical(base / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
  // The file's real location must lie inside the folder (a link may point anywhere).
  const auto [mismatch, unused] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (mismatch != base.end()) return std::nullopt;
  return file;
}

std::string_view content_type_of(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json" || ext == ".map") return json_type;
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".glb") return "model/gltf-binary";
  return "application/octet-stream";
}

ApiRoute route_request(std::string_view target, const World& world, const fs::path& static_root,
                       SurfaceStore* surfaces) {
  auto t = parse_target(target);
  if (!t) return std::unexpected(t.error());
  const std::string_view raw_path = target.substr(0, target.find('?'));
  if (!t->segments.empty() && t->segments[0] == "api") return api_route(*t, raw_path, world, surfaces);
  if (t->segments.size() == 1 && t->segments[0] == "metrics") return MetricsRequest{.prometheus = true};
  return static_route(*t, raw_path, static_root);
}

}  // namespace vantrel::app
