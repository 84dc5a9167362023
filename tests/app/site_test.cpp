// `vantrel site` on the built-in sample world: every manifest entry is what the server's route
// answers for its URL, N shards and their finish write the tree of one run, and a rerun skips
// what is finished.
#include "vantrel/app/site.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/json_shapes.hpp"
#include "vantrel/app/open_world.hpp"
#include "vantrel/test_support/temp_dir.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return std::move(s).str();
}

// Every file under root by its relative path, with its bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
  }
  return files;
}

// A viewer of three files where the site looks for one: its page, a module, three.js.
const fs::path& static_root() {
  static const fs::path root = [] {
    const fs::path r = test::fresh_test_dir("vantrel-site-viewer");
    fs::create_directories(r / "viewer");
    fs::create_directories(r / "node_modules" / "three" / "build");
    fs::create_directories(r / "node_modules" / "three" / "examples" / "jsm");
    std::ofstream(r / "viewer" / "index.html")
        << "<html><head><meta charset=\"utf-8\"><script type=\"importmap\">{\"imports\": {\"three\": "
           "\"/node_modules/three/build/three.module.js\"}}</script><script type=\"module\" "
           "src=\"/viewer/main.js\"></script></head></html>\n";
    std::ofstream(r / "viewer" / "main.js") << "import * as THREE from 'three';\n";
    std::ofstream(r / "node_modules" / "three" / "build" / "three.module.js") << "export {};\n";
    return r;
  }();
  return root;
}

SiteOptions options_for(const fs::path& out) {
  SiteOptions o;
  o.out = out;
  o.static_root = static_root();
  o.jobs = 2;
  return o;
}

int build(const SiteOptions& o, std::string* log = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_site(o, ToolSettings{}, out, err);
  if (log != nullptr) *log = out.str() + err.str();
  return status;
}

// The manifest of a written site: canonical URL -> (status, file).
std::map<std::string, std::pair<unsigned, std::string>> manifest_of(const fs::path& root) {
  const std::string page = slurp(root / "index.html");
  const std::string marker = "<meta name=\"vantrel-site\" content=\"";
  const std::size_t at = page.find(marker);
  EXPECT_NE(at, std::string::npos);
  const std::size_t from = at + marker.size();
  const auto site = nlohmann::json::parse(slurp(root / page.substr(from, page.find('"', from) - from)));
  const auto buckets = site["buckets"];
  std::map<std::string, std::pair<unsigned, std::string>> out;
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    const auto bucket = nlohmann::json::parse(slurp(root / buckets[b].get<std::string>()));
    for (const auto& [url, entry] : bucket.items()) {
      EXPECT_EQ(manifest_bucket(url, static_cast<std::uint32_t>(buckets.size())), b) << url;
      if (entry.is_string()) {
        out[url] = {200, entry.get<std::string>()};
      } else {
        out[url] = {entry[0].get<unsigned>(), entry[1].get<std::string>()};
      }
    }
  }
  EXPECT_EQ(site["entries"].get<std::size_t>(), out.size());
  return out;
}

// What the server's route answers for target: its status and body.
std::pair<unsigned, std::string> served(std::string_view target, const World& world) {
  Route route = route_request(target, world, static_root());
  if (auto* failure = std::get_if<ApiFailure>(&route.what)) return {failure->status, error_json(failure->message)};
  auto& job = std::get<ApiJob>(route.what);
  ApiOutcome outcome;
  if (job.staged()) {
    const auto prepared = job.prepare();
    outcome = prepared ? job.render(**prepared) : std::unexpected(failure_of(prepared.error()));
  } else {
    outcome = job.work();
  }
  if (!outcome) return {outcome.error().status, error_json(outcome.error().message)};
  return {200, outcome->bytes};
}

TEST(Site, EveryEntryIsTheServersAnswerForItsUrl) {
  const fs::path dir = test::fresh_test_dir("vantrel-site");
  ASSERT_EQ(build(options_for(dir)), 0);
  const auto manifest = manifest_of(dir);
  auto opened = open_world(ToolSettings{}, true);
  ASSERT_TRUE(opened);
  for (const auto& [url, answer] : manifest) {
    SCOPED_TRACE(url);
    const auto [status, body] = served(url, opened->world);
    EXPECT_EQ(answer.first, status);
    EXPECT_TRUE(body == slurp(dir / answer.second));
  }
  // What the viewer asks for: the lists, a model's glb (its cycles and lights inside), every
  // image output of a surface (an error answer for the output its format has none of); not the
  // JSON documents of a model or a surface, which the viewer does not read.
  for (const std::string url :
       {"/api/models", "/api/index", "/api/landblock", "/api/export/0x0200A001.glb?compress=1&linked_textures=1",
        "/api/export/0x0200A004.glb?compress=1&linked_textures=1",
        "/api/surface/0x0800A001/texture.ktx2", "/api/surface/0x0800A001/normal_lossy.webp", "/api/surface/0x0800A001/thumb.png",
        "/api/surface/0x0800A00F/pixels.webp"}) {
    EXPECT_TRUE(manifest.contains(url)) << url;
  }
  for (const std::string url : {"/api/surface/0x0800A001", "/api/cycles/0x0200A001", "/api/lights/0x0200A004",
                                "/api/keyframes/0x0200A001"}) {
    EXPECT_FALSE(manifest.contains(url)) << url;
  }
  // The entry document loads the viewer from the version folder.
  const std::string page = slurp(dir / "index.html");
  const std::size_t at = page.find("src=\"./v/");
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + 7;
  EXPECT_TRUE(fs::exists(dir / page.substr(from, page.find('"', from) - from)));
  EXPECT_FALSE(fs::exists(dir / ".tmp"));
}

TEST(Site, ShardsAndTheirFinishWriteTheTreeOfOneRun) {
  const fs::path one = test::fresh_test_dir("vantrel-site-one");
  const fs::path sharded = test::fresh_test_dir("vantrel-site-sharded");
  ASSERT_EQ(build(options_for(one)), 0);
  SiteOptions o = options_for(sharded);
  for (const char* shard : {"3/3", "1/3"}) {
    o.shard = shard;
    ASSERT_EQ(build(o), 0) << shard;
  }
  // A finish before every shard is written says what is missing and writes no entry document.
  o.shard.clear();
  o.finish = true;
  std::string log;
  EXPECT_EQ(build(o, &log), 1);
  EXPECT_NE(log.find("items are not written yet"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(sharded / "index.html"));
  o.finish = false;
  o.shard = "2/3";
  ASSERT_EQ(build(o), 0);
  o.shard.clear();
  o.finish = true;
  ASSERT_EQ(build(o), 0);
  EXPECT_TRUE(tree_of(one) == tree_of(sharded));
}

TEST(Site, RerunWritesOnlyWhatIsMissing) {
  const fs::path dir = test::fresh_test_dir("vantrel-site-rerun");
  ASSERT_EQ(build(options_for(dir)), 0);
  const auto before = tree_of(dir);
  // A run stopped midway: one model's part file is not there, a temporary file is left behind.
  fs::remove(dir / "parts" / "m" / "0200A001.json");
  fs::create_directories(dir / ".tmp" / "host-1");
  std::ofstream(dir / ".tmp" / "host-1" / "7") << "half";
  std::string log;
  ASSERT_EQ(build(options_for(dir), &log), 0);
  EXPECT_NE(log.find("items already written, 1 to go"), std::string::npos) << log;
  EXPECT_NE(log.find("\"written\":1,"), std::string::npos) << log;
  EXPECT_TRUE(tree_of(dir) == before);
}

TEST(Site, RefusesBadOptions) {
  const fs::path dir = test::fresh_test_dir("vantrel-site-bad");
  struct Case {
    const char* what;
    std::string out;
    std::string shard;
    bool finish;
  };
  for (const Case& c : {Case{"no --out", "", "", false}, Case{"K above N", dir.string(), "4/3", false},
                        Case{"K zero", dir.string(), "0/3", false}, Case{"no N", dir.string(), "1", false},
                        Case{"--finish with --shard", dir.string(), "1/2", true}}) {
    SiteOptions o = options_for(c.out);
    o.shard = c.shard;
    o.finish = c.finish;
    EXPECT_EQ(build(o), 2) << c.what;
  }
}

TEST(Site, CanonicalUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"/api/models", "/api/models"},
      {"/api/keyframes/0x0200A001?stance=0x0&command=0x45000005",
       "/api/keyframes/0x0200A001?command=0x45000005&stance=0x00000000"},
      {"/api/keyframes/0x0200A001?command=0x45000005&stance=0x00000000",
       "/api/keyframes/0x0200A001?command=0x45000005&stance=0x00000000"},
      {"/api/export/0x0200A001.glb?linked_textures=1&compress=1",
       "/api/export/0x0200A001.glb?compress=1&linked_textures=1"},
      {"/api/surface/0x0800A00F/pixels.png?overlay=0x0400A002:0:8&palette=0x0400a002&overlay=1:2:3",
       "/api/surface/0x0800A00F/pixels.png?overlay=0x0400A002:0:8&overlay=1:2:3&palette=0x0400A002"},
  };
  for (const auto& [url, canonical] : cases) EXPECT_EQ(canonical_api_url(url), canonical) << url;
  // The viewer's api.js computes the same buckets (tests/viewer/viewer_logic.test.mjs).
  EXPECT_EQ(manifest_bucket("/api/models", 1u << 20), 0xCB39Du);
  EXPECT_EQ(manifest_bucket("/api/models", 7), 2u);
}

}  // namespace
}  // namespace vantrel::app
