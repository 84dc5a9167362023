/*
 * Tests the server's request handling without a network: percent decoding, static paths confined
 * to the viewer and three folders, content types, and route_request's keys, statuses and labels.
 * API tests build a World over an in-memory record store, route a target, and run the resulting
 * job through run_job, as the server would, whether the job is staged or not. Failures are
 * compared as whole ApiFailure values, status and message together. One test counts the source's
 * fetches for each job. Others change world.limits between runs to hit the fetch budget, the
 * result cap and the overlay count.
 */
#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/static_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"

namespace fs = std::filesystem;
using namespace vantrel;

namespace vantrel::app {
// Found by argument-dependent lookup because it sits in ApiFailure's namespace, so gtest prints a
// failed comparison as status then message, e.g. "404 surface 0x08000404: …".
void PrintTo(const ApiFailure& f, std::ostream* os) { *os << f.status << " " << f.message; }
}  // namespace vantrel::app

namespace {

// A job's answer as the server computes it: in one step, or prepared and then rendered.
app::ApiOutcome run_job(const app::ApiJob& job) {
  // An unstaged job answers in one call to work().
  if (!job.staged()) return job.work();
  const app::PreparedResult prepared = job.prepare();
  // A failed prepare step is turned into an ApiFailure by failure_of, so both paths yield the same
  // ApiOutcome type.
  if (!prepared) return std::unexpected(app::failure_of(prepared.error()));
  return job.render(**prepared);
}

}  // namespace

// Escapes decode in either letter case, so "%2e%2E/a%20b" becomes "../a b". Decoding does not
// reject the ".." it produces; that is left to path resolution.
TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnesAndNul) {
  EXPECT_EQ(app::percent_decode("%2e%2E/a%20b"), "../a b");
  // Refused: a lone "%", one hex digit, non-hex digits, an escape cut off at the end, and "%00",
  // which would produce a NUL byte.
  for (std::string_view bad : {"%", "%2", "%zz", "a%0", "%00"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(app::percent_decode(bad), std::nullopt);
  }
}

// Builds a small tree under the temp directory: a repo with viewer and node_modules folders, plus
// a secret file outside the repo.
class StaticFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps concurrent test processes apart, and remove_all clears
    // anything left by an earlier run.
    root_ = fs::temp_directory_path() / ("vantrel-static-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "repo/viewer/sub");
    fs::create_directories(root_ / "repo/node_modules/three/build");
    fs::create_directories(root_ / "repo/node_modules/other");
    // Each file holds a single "x"; only its existence matters to resolution.
    for (const char* f : {"repo/viewer/index.html", "repo/viewer/sub/a.js", "repo/node_modules/three/build/three.module.js",
                          "repo/node_modules/other/x.js", "repo/package.json", "secret.txt"}) {
      std::ofstream(root_ / f) << "x";
    }
    // A link inside the viewer folder that points outside the repo; it must be refused even though
    // its name looks like a viewer file.
    fs::create_symlink(root_ / "secret.txt", root_ / "repo/viewer/link.txt");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(StaticFiles, ServesOnlyTheViewerAndThreeFolders) {
  // Expected paths are built from the canonical repo path, so they match resolved paths even if
  // the temp directory is reached through a symlink.
  const fs::path repo = fs::canonical(root_ / "repo");
  // Both "/" and "/viewer" map to the viewer's index.html.
  EXPECT_EQ(app::resolve_static_path("/", repo), repo / "viewer/index.html");
  EXPECT_EQ(app::resolve_static_path("/viewer", repo), repo / "viewer/index.html");
  EXPECT_EQ(app::resolve_static_path("/viewer/sub/a.js", repo), repo / "viewer/sub/a.js");
  // A doubled slash resolves like a single one.
  EXPECT_EQ(app::resolve_static_path("/viewer//sub/a.js", repo), repo / "viewer/sub/a.js");
  EXPECT_EQ(app::resolve_static_path("/node_modules/three/build/three.module.js", repo),
            repo / "node_modules/three/build/three.module.js");
  // Refused: files outside the two folders, ".." and "." segments, directories, missing files, the
  // escaping symlink, other node_modules packages, the three folder itself, a "/viewerx" prefix
  // match, and backslash-separated parent steps.
  for (std::string_view refused :
       {"/package.json", "/viewer/../package.json", "/viewer/./index.html", "/viewer/sub", "/viewer/missing.js",
        "/viewer/link.txt", "/node_modules/other/x.js", "/node_modules/three/../other/x.js",
        "/node_modules/three", "/viewerx/index.html", "/viewer/sub\\..\\..\\package.json"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(app::resolve_static_path(refused, repo), std::nullopt);
  }
}

TEST(ContentType, NamesTheViewersFileKinds) {
  EXPECT_EQ(app::content_type_of("a/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(app::content_type_of("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(app::content_type_of("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(app::content_type_of("x.png"), "image/png");
  // A name with no extension falls back to application/octet-stream.
  EXPECT_EQ(app::content_type_of("LICENSE"), "application/octet-stream");
}

TEST(RouteRequest, KeysIncludeEveryParameterThatChangesTheAnswer) {
  const app::World world;
  // Yields the operation and its cache key, or ("-", empty) for a route that is not a job, so an
  // unexpected refusal shows up as a mismatch.
  const auto key_of = [&](std::string_view target) {
    auto route = app::route_request(target, world, "/nonexistent");
    const auto* job = std::get_if<app::ApiJob>(&route.what);
    return job ? std::pair(job->operation, job->key) : std::pair(std::string("-"), std::vector<std::uint32_t>{});
  };
  const auto plain = key_of("/api/keyframes/0x02000001");
  EXPECT_EQ(plain.first, "fetchEntityAnimationKeyframes");
  // 33554433 is 0x02000001 in decimal, so both spellings share a key, and a parameter the
  // operation does not read does not change it.
  EXPECT_EQ(plain, key_of("/api/keyframes/33554433?unrelated=1"));
  // Spellings of the same answer share its key: stance 0 is the default stance, motion table 0 the
  // model's own, an overlay of no colours changes nothing; command 0 (the rest pose) is not the
  // default command.
  EXPECT_EQ(plain, key_of("/api/keyframes/0x02000001?stance=0x00000000&motion_table=0"));
  // Command 0 is the rest pose, not the default command, so it must get a key of its own.
  EXPECT_NE(plain, key_of("/api/keyframes/0x02000001?command=0"));
  // Palette 0 means no override, and an overlay of length 0 copies no colours, so both keys equal
  // the plain surface's.
  EXPECT_EQ(key_of("/api/surface/0x08000001?palette=0"), key_of("/api/surface/0x08000001?overlay=0x04000001:7:0"));
  // Unlike keyframes, an export with command 0 shares the plain export's key.
  EXPECT_EQ(key_of("/api/export/0x02000001.glb?command=0"), key_of("/api/export/0x02000001.glb"));
  // The same number given as stance and as command must not collide.
  EXPECT_NE(key_of("/api/keyframes/0x02000001?stance=0x0000003D"), key_of("/api/keyframes/0x02000001?command=0x0000003D"));
  // The JSON answer and the PNG image of one surface are different answers.
  EXPECT_NE(key_of("/api/surface/0x08000001"), key_of("/api/surface/0x08000001/pixels.png"));
  // Overlay lengths 8 and 9 copy different colour counts, so the keys differ.
  EXPECT_NE(key_of("/api/surface/0x08000001?overlay=0x04000001:0:8"),
            key_of("/api/surface/0x08000001?overlay=0x04000001:0:9"));
  EXPECT_NE(key_of("/api/surface/0x08000001?palette=0x04000001"), key_of("/api/surface/0x08000001"));
}

TEST(RouteRequest, MalformedInputIs400AndUnknownPathsAre404) {
  const app::World world;
  struct Case {
    std::string_view target;
    unsigned status;
  };
  // 400 covers bad hex, a repeated parameter, an overlay with two fields, an overlay length of
  // 256, a broken escape, and a target without a leading slash. 404 covers unknown paths, missing
  // or extra segments, and a wrong image name or extension.
  for (const Case& c : {Case{"/api/keyframes/0xZZ", 400}, Case{"/api/surface/not-a-did", 400},
                        Case{"/api/keyframes/0x02000001?stance=0xZZ", 400},
                        Case{"/api/keyframes/0x02000001?stance=1&stance=2", 400},
                        Case{"/api/surface/0x08000001?overlay=0x04000001:0", 400},
                        Case{"/api/surface/0x08000001?overlay=0x04000001:0:256", 400},
                        Case{"/api/surface/0x08000001?palette=%zz", 400}, Case{"/api/export/0xZZ.glb", 400},
                        Case{"/api/lights/%", 400}, Case{"/api/nothing-here", 404}, Case{"/api", 404},
                        Case{"/api/keyframes", 404}, Case{"/api/keyframes/1/2", 404},
                        Case{"/api/surface/0x08000001/other.png", 404}, Case{"/api/export/0x02000001.gltf", 404},
                        Case{"/elsewhere", 404}, Case{"no-slash", 400}}) {
    SCOPED_TRACE(c.target);
    auto route = app::route_request(c.target, world, "/nonexistent");
    const auto* refused = std::get_if<app::ApiFailure>(&route.what);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->status, c.status);
  }
}

// Each request counts under its operation's label (an image of a surface under "surface_png"),
// the server's own paths under theirs, anything unknown under "other".
TEST(RouteRequest, LabelsRequestsByOperation) {
  // A malformed DID still counts under its operation's label. An unknown API operation such as
  // tris counts as "other".
  const app::World world;
  struct Case {
    std::string_view target;
    std::string_view label;
  };
  for (const Case& c : {Case{"/api/keyframes/0x02000001", "keyframes"}, Case{"/api/keyframes/0xZZ", "keyframes"},
                        Case{"/api/export/0x02000001.glb", "export"}, Case{"/api/surface/0x08000001", "surface"},
                        Case{"/api/surface/0x08000001/normal.png", "surface_png"}, Case{"/api/models", "models"},
                        Case{"/api/metrics", "api_metrics"}, Case{"/metrics", "metrics"}, Case{"/", "viewer"},
                        Case{"/viewer/missing.js", "viewer"}, Case{"/node_modules/three/x.js", "three"},
                        Case{"/api/tris/0x02000001", "other"}, Case{"/api/nothing", "other"},
                        Case{"/elsewhere", "other"}, Case{"no-slash", "other"}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(app::route_request(c.target, world, "/nonexistent").label, c.label);
  }
}

// A surface is whatever record its DID names, whatever the DID's top byte: the same record under
// 0x08 and under another byte gives the same answers.
TEST(RouteRequest, SurfacesAnswerWhateverTheTopByteOfTheirDid) {
  // A solid-colour surface needs no texture chain, so one record stored under two DIDs is all the
  // test needs.
  dat::InMemorySource records;
  dat::Surface solid;
  solid.surface_type = 0x01;
  solid.color_value = 0xFF336699;
  records.insert(0x08000001, test::encode(solid));
  records.insert(0x0AA0B4E9, test::encode(solid));
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);
  // The empty suffix asks for the JSON answer; "/pixels.png" asks for the image.
  for (std::string_view image : {"", "/pixels.png"}) {
    SCOPED_TRACE(image);
    const auto answer = [&](std::uint32_t did) {
      auto route = app::route_request(fmt::format("/api/surface/0x{:08X}{}", did, image), world, "/nonexistent");
      const auto* job = std::get_if<app::ApiJob>(&route.what);
      return job != nullptr ? run_job(*job) : app::ApiOutcome{};
    };
    const app::ApiOutcome foreign = answer(0x0AA0B4E9);
    // On failure the server's message is printed, not just the test's own text.
    ASSERT_TRUE(foreign.has_value()) << foreign.error().message;
    EXPECT_EQ(foreign, answer(0x08000001));
  }
}

// A record the source does not hold is 404, one that is there but cannot be used 422; either way
// the answer carries the cause, and the record asked for was fetched once, for the answer itself.
TEST(RouteRequest, MissingIs404UnusableIs422AndNothingIsFetchedAgainToSayWhy) {
  dat::InMemorySource records;
  // Too short to parse, so the model's routes must answer 422; the expected text names byte 4.
  records.insert(0x02000500, {0x00, 0x05, 0x00, 0x02, 0x00, 0x00});  // a model cut short
  records.insert(0x08000002, {0x02, 0x00});  // a surface cut short
  // The counting wrapper logs every DID the jobs request, in order.
  auto counting = std::make_shared<test::CountingSource>(records);
  app::World world;
  world.source = counting;
  struct Case {
    std::string target;
    std::uint32_t did;
    unsigned status;
    std::string message;
  };
  const std::string missing = "model 0x02000404: File ID 02000404 not found in provider";
  const std::string cut_short = "model 0x02000500: failed to fill whole buffer at byte 4";
  // The same records are reached through keyframes with and without a command, parts, lights,
  // cycles, export, surface, and a surface image at DID 0. For each, the status and the full
  // message are checked.
  for (const Case& c : {Case{"/api/keyframes/0x02000404", 0x02000404, 404, missing},
                        Case{"/api/keyframes/0x02000500?command=0x45000005", 0x02000500, 422, cut_short},
                        Case{"/api/keyframes/0x02000500", 0x02000500, 422, cut_short},
                        Case{"/api/parts/0x02000500", 0x02000500, 422, cut_short},
                        Case{"/api/lights/0x02000404", 0x02000404, 404, missing},
                        Case{"/api/lights/0x02000500", 0x02000500, 422, cut_short},
                        Case{"/api/cycles/0x02000500", 0x02000500, 422, cut_short},
                        Case{"/api/export/0x02000404.glb", 0x02000404, 404, missing},
                        Case{"/api/export/0x02000500.glb", 0x02000500, 422, cut_short},
                        Case{"/api/parts/0x01000404", 0x01000404, 404,
                             "mesh 0x01000404: File ID 01000404 not found in provider"},
                        Case{"/api/surface/0x08000404", 0x08000404, 404,
                             "surface 0x08000404: File ID 08000404 not found in provider"},
                        Case{"/api/surface/0x00000000/pixels.png", 0, 404,
                             "surface 0x00000000: File ID 00000000 not found in provider"},
                        Case{"/api/surface/0x08000002", 0x08000002, 422,
                             "surface 0x08000002: failed to fill whole buffer at byte 0; While parsing field 'surface_type' in Surface"}}) {
    SCOPED_TRACE(c.target);
    auto route = app::route_request(c.target, world, "/nonexistent");
    auto* job = std::get_if<app::ApiJob>(&route.what);
    ASSERT_NE(job, nullptr);
    // Only requests made after this point belong to this job; earlier cases share the log.
    const std::size_t before = counting->requested().size();
    const app::ApiOutcome outcome = run_job(*job);
    const std::vector<std::uint32_t> asked(counting->requested().begin() + static_cast<std::ptrdiff_t>(before),
                                           counting->requested().end());
    // The DID is fetched exactly once, so the cause in the message comes from that first fetch,
    // not from a second read.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), c.did), 1);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), (app::ApiFailure{c.status, c.message}));
  }
}

// Each computation reads its records through a fetch budget of its own and refuses an answer past
// the result limit, both 422 with the reason; a surface request with more than 64 overlays is
// refused before any work (no job).
TEST(RouteRequest, FetchBudgetResultLimitAndOverlayCountAre422WithTheReason) {
  // One 3,000-part model, a one-triangle mesh, and a textured surface chained through a surface
  // texture to a 256 by 256 RGB texture.
  dat::InMemorySource records;
  // 3,000 parts naming one mesh: one fetch of the mesh, about 300 KB of triangles as JSON.
  records.insert(0x02000600, test::pack(test::setup_model(0x02000600, std::vector<std::uint32_t>(3000, 0x01000600))));
  records.insert(0x01000600, test::one_triangle_mesh(0x01000600, 0x08000600).bytes());
  dat::Surface surface;
  surface.surface_type = 0x02;
  surface.texture_refs = dat::TextureRefs{0x05000600, 0};
  records.insert(0x08000600, test::encode(surface));
  records.insert(0x05000600, test::encode(dat::SurfaceTexture{0x05000600, 0, 0, {0x06000600}}));
  // 256 × 256 × 3 = 196,608 bytes of pseudo-random values, so the texture's size dominates the
  // budget.
  dat::Bytes noise(256 * 256 * 3);  // pixels that no PNG compresses much
  std::uint32_t x = 1;
  // A linear congruential step; the top byte of each new state fills the next byte.
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  records.insert(0x06000600, test::encode(test::make_texture(dat::PixelFormatKind::Rgb8, 256, 256, noise)));
  // The keyframes read the model three times (its default command, its parts, its cycle) and
  // the mesh once.
  const std::uint64_t model_bytes = 3 * records.get_file_by_key({"eor/portal", 0x02000600})->size() +
                                    records.get_file_by_key({"eor/portal", 0x01000600})->size();
  // The budget set below must cover the model reads plus 1000 bytes but stay under the noise
  // alone, so any route that reads the texture runs out.
  ASSERT_LT(model_bytes + 1000, noise.size());
  app::World world;
  world.source = std::make_shared<dat::InMemorySource>(records);

  // EXPECT_NE lets the loop go on after a refusal, returning a default outcome in its place.
  const auto outcome_of = [&](const std::string& target) {
    auto route = app::route_request(target, world, "/nonexistent");
    auto* job = std::get_if<app::ApiJob>(&route.what);
    EXPECT_NE(job, nullptr) << target;
    return job != nullptr ? run_job(*job) : app::ApiOutcome{};
  };
  const std::vector<std::string> targets{"/api/keyframes/0x02000600",
                                         "/api/parts/0x02000600",
                                         "/api/export/0x02000600.glb",
                                         "/api/surface/0x08000600",
                                         "/api/surface/0x08000600/pixels.png",
                                         "/api/surface/0x08000600/pixels.webp",
                                         "/api/export/0x02000600.glb?compress=1",
                                         "/api/export/0x02000600.glb?compress=1&linked_textures=1"};
  // With default limits every target, including the compressed and linked-texture exports,
  // succeeds.
  for (const std::string& target : targets) EXPECT_TRUE(outcome_of(target).has_value()) << target;

  world.limits.fetch_budget_bytes = model_bytes + 1000;  // the model and its mesh, not the texture
  const std::string spent = fmt::format("fetch budget of {} bytes spent", model_bytes + 1000);
  // These three targets (the export and both surface forms) read the texture, so they spend the
  // budget. Each message starts with the DID the request named.
  for (const std::string& target : {targets[2], targets[3], targets[4]}) {
    SCOPED_TRACE(target);
    const auto refused = outcome_of(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 422u);
    EXPECT_EQ(refused.error().message,
              (target.find("surface") != std::string::npos ? "0x08000600: " : "0x02000600: ") + spent);
  }
  // Keyframes read only the model and its mesh, which fit inside the budget.
  EXPECT_TRUE(outcome_of(targets[0]).has_value());  // the model and its mesh fit

  // Limits are reset first so the spent budget does not mask the result cap. Every target's answer
  // is larger than 10,000 bytes.
  world.limits = app::OperationLimits{};
  world.limits.max_result_bytes = 10000;
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const auto refused = outcome_of(target);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().status, 422u);
    // The message names the command-line flag that raises the limit.
    EXPECT_NE(refused.error().message.find("bytes, more than the 10000 allowed (--max-result-mb)"), std::string::npos)
        << refused.error().message;
  }

  std::string many = "/api/surface/0x08000600?";
  // Sixty-five overlays, each well formed on its own, one more than a request may carry.
  for (int i = 0; i < 65; ++i) many += "overlay=0x04000001:0:1&";
  const auto route = app::route_request(many, world, "/nonexistent");
  // The refusal happens while routing, so no job exists and nothing is fetched.
  const auto* refused = std::get_if<app::ApiFailure>(&route.what);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(*refused, (app::ApiFailure{422, "0x08000600: 65 overlays, more than the 64 a request may carry"}));
}
