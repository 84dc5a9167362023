#include "vantrel/app/site.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "vantrel/app/args.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/open_world.hpp"
#include "vantrel/app/operation.hpp"
#include "vantrel/dat/error.hpp"

namespace vantrel::app {

namespace fs = std::filesystem;

namespace {

// Manifest entries per bucket, about: a bucket is fetched whole the first time one of its URLs
// is asked for, so it stays a few tens of kilobytes.
constexpr std::size_t entries_per_bucket = 256;
constexpr auto progress_interval = std::chrono::seconds(2);

// One manifest entry: the canonical URL, the HTTP status `vantrel serve` answers it with and the
// file (relative to the site's root) holding the body it sends.
struct Entry {
  std::string url;
  unsigned status = 200;
  std::string file;
};

// What the site is made of, each item written by one shard and finished by its part file.
enum class ItemKind : std::uint8_t { World, Model, Surface };
struct Item {
  ItemKind kind = ItemKind::World;
  std::uint32_t did = 0;
  std::string_view world_operation;  // World: the operation ("index", "models", "landblock")
};

// The world's own answers, in the order they are started: the index first, the longest.
constexpr std::array<std::string_view, 3> world_operations{"index", "models", "landblock"};

std::string did_text(std::uint32_t did) { return fmt::format("0x{:08X}", did); }

fs::path part_path(const Item& item) {
  switch (item.kind) {
    case ItemKind::World:
      return fs::path("parts") / "w" / fmt::format("{}.json", item.world_operation);
    case ItemKind::Model:
      return fs::path("parts") / "m" / fmt::format("{:08X}.json", item.did);
    case ItemKind::Surface:
      return fs::path("parts") / "s" / fmt::format("{:08X}.json", item.did);
  }
  return {};
}

std::string item_name(const Item& item) {
  switch (item.kind) {
    case ItemKind::World:
      return std::string(item.world_operation);
    case ItemKind::Model:
      return "model " + did_text(item.did);
    case ItemKind::Surface:
      return "surface " + did_text(item.did);
  }
  return {};
}

std::string content_hash(std::string_view bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return fmt::format("{:016x}{:016x}", h.high64, h.low64);
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::unexpected(fmt::format("cannot open {}", path.string()));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return std::move(s).str();
}

// Writes the site's files: each under a temporary name of this process in DIR/.tmp/, then renamed
// into place, so a final name only ever holds a whole file.
class TreeWriter {
 public:
  explicit TreeWriter(fs::path root) : root_(std::move(root)) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    // Shards of other machines may share the folder: the host and the process keep them apart.
    tmp_ = root_ / ".tmp" / fmt::format("{}-{}", host, getpid());
  }

  [[nodiscard]] const fs::path& root() const noexcept { return root_; }

  // rel holds bytes afterwards. A file already there is kept when keep_existing (its name says
  // its content), else replaced.
  std::expected<void, std::string> put(const fs::path& rel, std::string_view bytes, bool keep_existing) {
    const fs::path final_path = root_ / rel;
    std::error_code ec;
    if (keep_existing && fs::exists(final_path, ec)) return {};
    fs::create_directories(final_path.parent_path(), ec);
    if (ec) {
      return std::unexpected(fmt::format("cannot create {}: {}", final_path.parent_path().string(), ec.message()));
    }
    fs::create_directories(tmp_, ec);
    if (ec) return std::unexpected(fmt::format("cannot create {}: {}", tmp_.string(), ec.message()));
    const fs::path tmp = tmp_ / std::to_string(counter_.fetch_add(1));
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      if (!f) return std::unexpected(fmt::format("cannot open {} for writing", tmp.string()));
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      f.close();
      if (!f) {
        fs::remove(tmp, ec);
        return std::unexpected(fmt::format("cannot write {}", tmp.string()));
      }
    }
    fs::rename(tmp, final_path, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return std::unexpected(fmt::format("cannot rename into {}: {}", final_path.string(), ec.message()));
    }
    return {};
  }

  // A content-addressed file: prefix/<hh>/<hash>.<ext>, its path relative to the root.
  std::expected<std::string, std::string> put_hashed(std::string_view prefix, std::string_view bytes,
                                                     std::string_view extension) {
    const std::string hash = content_hash(bytes);
    std::string rel = fmt::format("{}/{}/{}.{}", prefix, hash.substr(0, 2), hash, extension);
    if (auto r = put(rel, bytes, true); !r) return std::unexpected(r.error());
    return rel;
  }

 private:
  fs::path root_;
  fs::path tmp_;
  std::atomic<std::uint64_t> counter_{0};
};

// Collects one item's entries: each answer (or its error, as the server's body for it) stored
// under its content's name.
class ItemEntries {
 public:
  explicit ItemEntries(TreeWriter& tree) : tree_(tree) {}

  std::expected<void, std::string> add(std::string url, const std::expected<Answer, OperationError>& answer) {
    if (answer) {
      VANTREL_TRY(std::string file, tree_.put_hashed("a", answer->bytes, extension_of(answer->kind)));
      entries_.push_back(Entry{std::move(url), 200, std::move(file)});
    } else {
      VANTREL_TRY(std::string file, tree_.put_hashed("a", error_json(answer.error().text), "json"));
      entries_.push_back(Entry{std::move(url), http_status_of(answer.error().kind), std::move(file)});
    }
    return {};
  }

  // The part file's document: [[url, status, file], ...] by URL.
  std::string part_document() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.url < b.url; });
    JsonWriter w;
    w.begin_array();
    for (const Entry& e : entries_) w.begin_array().value(e.url).value(e.status).value(e.file).end_array();
    w.end_array();
    return w.take();
  }

 private:
  TreeWriter& tree_;
  std::vector<Entry> entries_;
};

const Operation& operation(std::string_view name) {
  const Operation* op = find_operation(name);
  return *op;  // the table holds every operation named here
}

OperationArgs args_of(std::uint32_t did) {
  OperationArgs args;
  args.did = did;
  return args;
}

// What the viewer reads about a model: its compact glb with linked textures, every cycle (with
// its hooks) and the lights inside. The JSON answers about a model (cycles, lights, keyframes) are
// for inspection and scripts; a site with a live server sends them there.
std::expected<void, std::string> model_item(const World& world, std::uint32_t did, ItemEntries& out) {
  OperationArgs compact = args_of(did);
  compact.compact = true;
  compact.linked_textures = true;
  return out.add(fmt::format("/api/export/{}.glb?compress=1&linked_textures=1", did_text(did)),
                 run_operation(operation("export"), world, compact));
}

// Every image output of a surface, from one preparation. The surface document (output 0: the
// pixels and maps again, in base64) is left out: the viewer draws from the image files, and the
// documents would be four fifths of a site's bytes. A site with a live server sends it there.
std::expected<void, std::string> surface_item(const World& world, std::uint32_t did, ItemEntries& out) {
  const Operation& op = operation("surface");
  const OperationArgs args = args_of(did);
  const auto prepared = prepare_operation(op, world, args);
  for (std::size_t i = 1; i < op.outputs.size(); ++i) {
    std::string url = fmt::format("/api/surface/{}/{}", did_text(did), op.outputs[i].name);
    auto answer = prepared ? render_operation(op, world, args, **prepared, i)
                           : std::expected<Answer, OperationError>(std::unexpected(prepared.error()));
    if (auto r = out.add(std::move(url), answer); !r) return r;
  }
  return {};
}

// Progress on standard error: a redrawn line on a terminal, else a line every few seconds once
// the run has taken that long (a short run says nothing).
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::size_t total)
      : err_(err), total_(total), tty_(isatty(STDERR_FILENO) == 1), last_(std::chrono::steady_clock::now()) {}

  void done(const std::string& what) {
    const std::lock_guard lock(mutex_);
    ++done_;
    const auto now = std::chrono::steady_clock::now();
    const bool last = done_ == total_;
    if (!(last && drawn_) && now - last_ < (tty_ ? std::chrono::milliseconds(100) : progress_interval)) return;
    last_ = now;
    drawn_ = true;
    err_ << (tty_ ? "\r" : "") << fmt::format("vantrel site: {} of {} items ({})", done_, total_, what)
         << (!tty_ || last ? "\n" : "") << std::flush;
  }

 private:
  std::ostream& err_;
  std::size_t total_;
  bool tty_;
  std::mutex mutex_;
  std::size_t done_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::vector<Item> all_items(const World& world) {
  std::vector<Item> items;
  for (const std::string_view op : world_operations) items.push_back(Item{ItemKind::World, 0, op});
  for (const ModelEntry& m : world.models) items.push_back(Item{ItemKind::Model, m.did, {}});
  for (const std::uint32_t s : world.surfaces) items.push_back(Item{ItemKind::Surface, s, {}});
  return items;
}

bool item_in_shard(const Item& item, const Shard& shard) {
  // The world's answers belong to the first shard.
  return item.kind == ItemKind::World ? shard.index == 0 : in_shard(item.did, shard);
}

// What a run did: the items of its part, those it wrote, those already written before it, and the
// failures, one line each.
struct ItemsRun {
  std::size_t items = 0;
  std::size_t written = 0;
  std::size_t skipped = 0;
  std::vector<std::string> failures;
};

// Writes the items of shard that have no part file yet, on jobs threads.
ItemsRun write_items(const World& world, const Shard& shard, unsigned jobs, TreeWriter& tree, std::ostream& err) {
  std::vector<Item> todo;
  std::size_t finished = 0;
  for (const Item& item : all_items(world)) {
    if (!item_in_shard(item, shard)) continue;
    std::error_code ec;
    if (fs::exists(tree.root() / part_path(item), ec)) {
      ++finished;
    } else {
      todo.push_back(item);
    }
  }
  if (finished != 0) err << fmt::format("vantrel site: {} items already written, {} to go\n", finished, todo.size());
  ItemsRun run;
  run.items = finished + todo.size();
  run.skipped = finished;
  ProgressLine progress(err, todo.size());
  std::vector<std::string> failures;
  std::mutex failures_mutex;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t n = next.fetch_add(1); n < todo.size(); n = next.fetch_add(1)) {
      const Item& item = todo[n];
      std::expected<void, std::string> written;
      try {
        ItemEntries entries(tree);
        switch (item.kind) {
          case ItemKind::World: {
            OperationArgs none;
            written = entries.add(fmt::format("/api/{}", item.world_operation),
                                  run_operation(operation(item.world_operation), world, none));
            break;
          }
          case ItemKind::Model:
            written = model_item(world, item.did, entries);
            break;
          case ItemKind::Surface:
            written = surface_item(world, item.did, entries);
            break;
        }
        // The part file last: it says every answer of the item is in place.
        if (written) written = tree.put(part_path(item), entries.part_document(), false);
      } catch (const std::exception& e) {  // out of memory: this item fails, the others go on
        written = std::unexpected(std::string(e.what()));
      }
      if (!written) {
        const std::lock_guard lock(failures_mutex);
        failures.push_back(fmt::format("{}: {}", item_name(item), written.error()));
      }
      progress.done(item_name(item));
    }
  };
  const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(todo.size(), 1)));
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  std::sort(failures.begin(), failures.end());
  run.written = todo.size() - failures.size();
  run.failures = std::move(failures);
  return run;
}

// The viewer's files and three.js's that it imports, as (path in the version folder, source).
std::expected<std::vector<std::pair<std::string, fs::path>>, std::string> viewer_files(const fs::path& static_root) {
  std::vector<std::pair<std::string, fs::path>> files;
  const auto add_tree = [&](const fs::path& folder, const std::string& as) -> std::expected<void, std::string> {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot read {}: {}", folder.string(), ec.message()));
    for (const auto& e : it) {
      if (e.is_regular_file()) files.emplace_back(as + "/" + fs::relative(e.path(), folder).generic_string(), e.path());
    }
    return {};
  };
  const fs::path three = static_root / "node_modules" / "three";
  if (auto r = add_tree(static_root / "viewer", "viewer"); !r) return std::unexpected(r.error());
  if (auto r = add_tree(three / "examples" / "jsm", "three/examples/jsm"); !r) return std::unexpected(r.error());
  for (const char* name : {"three.module.js", "three.core.js"}) {
    std::error_code ec;
    const fs::path file = three / "build" / name;
    if (fs::exists(file, ec)) files.emplace_back(fmt::format("three/build/{}", name), file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Copies the viewer into v/<hash>/ (the hash of every path and byte in it); returns that folder.
std::expected<std::string, std::string> write_viewer(const fs::path& static_root, TreeWriter& tree) {
  VANTREL_TRY(const auto files, viewer_files(static_root));
  std::vector<std::string> contents;
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) return std::unexpected(std::string("out of memory"));
  XXH3_128bits_reset(state);
  for (const auto& [rel, source] : files) {
    auto bytes = read_file(source);
    if (!bytes) {
      XXH3_freeState(state);
      return std::unexpected(bytes.error());
    }
    const std::uint64_t size = bytes->size();
    XXH3_128bits_update(state, rel.data(), rel.size() + 1);  // with its terminating zero
    XXH3_128bits_update(state, &size, sizeof size);
    XXH3_128bits_update(state, bytes->data(), bytes->size());
    contents.push_back(std::move(*bytes));
  }
  const XXH128_hash_t h = XXH3_128bits_digest(state);
  XXH3_freeState(state);
  const std::string folder = fmt::format("v/{:016x}{:016x}", h.high64, h.low64);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto r = tree.put(fs::path(folder) / files[i].first, contents[i], true); !r) return std::unexpected(r.error());
  }
  return folder;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The finish step: every item's part file read back into the manifest buckets, the viewer, the
// site document, then the entry document.
int finish(const World& world, const SiteOptions& options, TreeWriter& tree, JsonWriter& summary, std::ostream& err) {
  std::map<std::string, std::pair<unsigned, std::string>> manifest;
  std::vector<std::string> missing;
  for (const Item& item : all_items(world)) {
    const fs::path part = tree.root() / part_path(item);
    std::error_code ec;
    if (!fs::exists(part, ec)) {
      missing.push_back(item_name(item));
      continue;
    }
    auto text = read_file(part);
    const auto doc = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (!doc.is_array()) {
      err << fmt::format("vantrel site: {} is not a part file ({}); remove it and run its shard again\n",
                         part.string(), text ? "not a JSON array" : text.error());
      return 1;
    }
    for (const auto& e : doc) {
      if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[1].is_number_unsigned() || !e[2].is_string() ||
          !fs::exists(tree.root() / e[2].get<std::string>(), ec)) {
        err << fmt::format("vantrel site: {} names a file that is not there; remove it and run its shard again\n",
                           part.string());
        return 1;
      }
      manifest.emplace(e[0].get<std::string>(), std::pair{e[1].get<unsigned>(), e[2].get<std::string>()});
    }
  }
  if (!missing.empty()) {
    err << fmt::format("vantrel site: {} of {} items are not written yet (run their shards again):", missing.size(),
                       all_items(world).size());
    for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 8); ++i) err << ' ' << missing[i];
    err << (missing.size() > 8 ? " ...\n" : "\n");
    return 1;
  }
  std::uint32_t bucket_count = 1;
  while (bucket_count * entries_per_bucket < manifest.size()) bucket_count *= 2;
  std::vector<JsonWriter> buckets(bucket_count);
  for (JsonWriter& b : buckets) b.begin_object();
  for (const auto& [url, answer] : manifest) {
    JsonWriter& b = buckets[manifest_bucket(url, bucket_count)];
    b.key(url);
    if (answer.first == 200) {
      b.value(answer.second);
    } else {
      b.begin_array().value(answer.first).value(answer.second).end_array();
    }
  }
  JsonWriter site;
  site.begin_object().key("version").value(std::uint32_t{1}).key("live");
  if (options.live.empty()) {
    site.null();
  } else {
    site.value(options.live);
  }
  site.key("entries").value(static_cast<std::uint64_t>(manifest.size())).key("buckets").begin_array();
  for (JsonWriter& b : buckets) {
    b.end_object();
    auto file = tree.put_hashed("m", b.take(), "json");
    if (!file) {
      err << "vantrel site: " << file.error() << '\n';
      return 1;
    }
    site.value(*file);
  }
  site.end_array().end_object();
  auto viewer = write_viewer(options.static_root, tree);
  auto site_file = viewer ? tree.put_hashed("m", site.take(), "json") : std::unexpected(viewer.error());
  auto page = site_file ? read_file(options.static_root / "viewer" / "index.html") : std::unexpected(site_file.error());
  if (!page) {
    err << "vantrel site: " << page.error() << '\n';
    return 1;
  }
  // The viewer's own page, its absolute paths turned into the version folder's (relative, so
  // the site may live under any prefix; "./" as an import map wants it), with the site document
  // named for the viewer.
  replace_all(*page, "\"/viewer/", fmt::format("\"./{}/viewer/", *viewer));
  replace_all(*page, "\"/node_modules/three/", fmt::format("\"./{}/three/", *viewer));
  const std::string meta = fmt::format("\n  <meta name=\"vantrel-site\" content=\"{}\">", *site_file);
  const std::string charset = "<meta charset=\"utf-8\">";
  const std::size_t at = page->find(charset);
  page->insert(at == std::string::npos ? 0 : at + charset.size(), meta);
  if (auto w = tree.put("index.html", *page, false); !w) {
    err << "vantrel site: " << w.error() << '\n';
    return 1;
  }
  std::error_code ec;
  fs::remove_all(tree.root() / ".tmp", ec);
  summary.key("answers").value(static_cast<std::uint64_t>(manifest.size()));
  summary.key("buckets").value(bucket_count).key("viewer").value(*viewer);
  summary.key("entry").value((tree.root() / "index.html").string());
  return 0;
}

}  // namespace

std::string canonical_api_url(std::string_view url) {
  const std::size_t q = url.find('?');
  std::string out(url.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::vector<std::string> params;
  for (const QueryPair& pair : split_query(url.substr(q + 1))) {
    const std::string_view value = pair.value;
    const auto did = value.starts_with("0x") || value.starts_with("0X") ? parse_did(value) : std::nullopt;
    params.push_back(fmt::format("{}={}", pair.name, did ? did_text(*did) : std::string(value)));
  }
  // By name only, the values of a repeated name kept in their order.
  std::stable_sort(params.begin(), params.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a).substr(0, a.find('=')) < std::string_view(b).substr(0, b.find('='));
  });
  for (std::size_t i = 0; i < params.size(); ++i) out += (i == 0 ? "?" : "&") + params[i];
  return out;
}

std::uint32_t manifest_bucket(std::string_view canonical_url, std::uint32_t buckets) noexcept {
  std::uint32_t h = 2166136261u;
  for (const char c : canonical_url) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return buckets == 0 ? 0 : h % buckets;
}

int run_site(const SiteOptions& options, const ToolSettings& settings, std::ostream& out, std::ostream& err) {
  if (options.out.empty()) {
    err << "vantrel site: --out DIR is required\n";
    return 2;
  }
  std::optional<Shard> shard;
  if (!options.shard.empty()) {
    shard = parse_shard(options.shard);
    if (!shard) {
      err << fmt::format("vantrel site: invalid --shard '{}': expected K/N with 1 <= K <= N\n", options.shard);
      return 2;
    }
    if (options.finish) {
      err << "vantrel site: --finish runs after the shards, without --shard\n";
      return 2;
    }
  }
  auto opened = open_world(settings, true);
  if (!opened) {
    err << "vantrel site: " << opened.error().text << '\n';
    return opened.error().bad_argument ? 2 : 1;
  }
  for (const std::string& w : opened->warnings) err << "vantrel site: warning: " << w << '\n';
  const World& world = opened->world;
  TreeWriter tree(options.out);
  JsonWriter summary;
  summary.begin_object().key("out").value(options.out.string());
  if (!options.finish) {
    const unsigned jobs = options.jobs != 0 ? options.jobs : usable_processors();
    const ItemsRun run = write_items(world, shard.value_or(Shard{}), jobs, tree, err);
    if (!run.failures.empty()) {
      for (const std::string& f : run.failures) err << "vantrel site: " << f << '\n';
      err << fmt::format("vantrel site: {} items failed; a rerun writes them and skips the others\n",
                         run.failures.size());
      return 1;
    }
    if (shard) summary.key("shard").value(fmt::format("{}/{}", shard->index + 1, shard->count));
    summary.key("items").value(static_cast<std::uint64_t>(run.items));
    summary.key("written").value(static_cast<std::uint64_t>(run.written));
    summary.key("skipped").value(static_cast<std::uint64_t>(run.skipped));
  }
  if (!shard) {
    if (const int status = finish(world, options, tree, summary, err); status != 0) return status;
  }
  out << summary.end_object().take() << '\n';
  return 0;
}

}  // namespace vantrel::app
