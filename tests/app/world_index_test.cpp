// The index of a world: the facts per model and per surface, the users of each surface, broken
// records listed with their cause, each record on a budget of its own, the index kept beside a
// folder until the folder changes, and /api/index.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantrel/app/api_routes.hpp"
#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/operation.hpp"
#include "vantrel/app/world.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/small_world.hpp"
#include "vantrel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace vantrel;
namespace sw = vantrel::test::small_world;

namespace {

// The small world served from memory, its models and surfaces listed as a folder lists them.
app::World memory_world() {
  auto source = std::make_shared<dat::InMemorySource>();
  app::World world;
  for (auto& [did, bytes] : sw::records()) {
    source->insert(did, bytes);
    if (dat::is_did_type(did, dat::DidType::SetupModel) || dat::is_did_type(did, dat::DidType::GfxObj)) {
      world.models.push_back(app::ModelEntry{did});
    } else if (dat::is_did_type(did, dat::DidType::Surface)) {
      world.surfaces.push_back(did);
    }
  }
  world.source = std::move(source);
  return world;
}

const app::Operation& index_operation() {
  const app::Operation* op = app::find_operation("index");
  EXPECT_NE(op, nullptr);
  return *op;
}

json index_of(const app::World& world) {
  const auto answer = app::run_operation(index_operation(), world, {});
  EXPECT_TRUE(answer.has_value()) << answer.error().text;
  return answer ? json::parse(answer->bytes) : json{};
}

// The entry of did in a list of the index, or null.
json entry(const json& list, std::uint32_t did) {
  for (const json& e : list) {
    if (e["did"] == did) return e;
  }
  return nullptr;
}

}  // namespace

TEST(WorldIndex, ListsTheFactsOfEveryModelAndSurfaceAndTheCauseOfEveryBrokenRecord) {
  const app::World world = memory_world();
  const json index = index_of(world);
  EXPECT_EQ(index["fingerprint"], nullptr);  // a world of no folder keeps nothing

  struct ModelCase {
    std::uint32_t did;
    json want;
  };
  const auto facts = [](std::string_view kind, int parts, int triangles, int cycles, int lights,
                        std::vector<std::uint32_t> surfaces) {
    return json{{"kind", kind},         {"parts", parts},   {"triangles", triangles},
                {"has_cycles", cycles != 0}, {"cycles", cycles}, {"has_lights", lights != 0},
                {"lights", lights},     {"surfaces", surfaces}};
  };
  for (const ModelCase& c :
       {ModelCase{sw::model_two_parts, facts("setup", 2, 9, 2, 1, {sw::surface_rgb, sw::surface_solid})},
        ModelCase{sw::model_one_part, facts("setup", 1, 8, 0, 0, {sw::surface_solid})},
        ModelCase{sw::mesh_triangle, facts("gfxobj", 1, 1, 0, 0, {sw::surface_rgb})},
        ModelCase{sw::mesh_grid, facts("gfxobj", 1, 8, 0, 0, {sw::surface_solid})}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.did));
    json got = entry(index["models"], c.did);
    ASSERT_NE(got, nullptr);
    got.erase("did");
    EXPECT_EQ(got, c.want);
  }
  EXPECT_EQ(index["models"].size(), 4u);

  struct SurfaceCase {
    std::uint32_t did;
    std::string format;
    int width, height;
    std::vector<std::uint32_t> users;
  };
  for (const SurfaceCase& c : {SurfaceCase{sw::surface_rgb, "R8G8B8", 2, 2, {sw::mesh_triangle, sw::model_two_parts}},
                               SurfaceCase{sw::surface_solid, "solid", 1, 1,
                                           {sw::mesh_grid, sw::model_two_parts, sw::model_one_part}},
                               SurfaceCase{sw::surface_unused, "DXT1", 8, 4, {}}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.did));
    const json got = entry(index["surfaces"], c.did);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got["format"], c.format);
    EXPECT_EQ(got["width"], c.width);
    EXPECT_EQ(got["height"], c.height);
    EXPECT_EQ(got["models"], c.users);
    // The category is the one the surface's own answer gives.
    app::OperationArgs args;
    args.did = c.did;
    const auto surface = app::run_operation(*app::find_operation("surface"), world, args);
    ASSERT_TRUE(surface.has_value()) << surface.error().text;
    EXPECT_EQ(got["category"], json::parse(surface->bytes)["category"]);
  }
  EXPECT_EQ(index["surfaces"].size(), 3u);

  // A broken record is listed with the text its own answer fails with.
  const auto failure = [&](std::string_view operation, std::uint32_t did) {
    app::OperationArgs args;
    args.did = did;
    const auto answer = app::run_operation(*app::find_operation(operation), world, args);
    EXPECT_FALSE(answer.has_value());
    return answer ? std::string() : answer.error().text;
  };
  EXPECT_EQ(index["broken"],
            (json{{{"did", sw::broken_model}, {"record", "model"}, {"error", failure("tris", sw::broken_model)}},
                  {{"did", sw::broken_surface},
                   {"record", "surface"},
                   {"error", failure("surface", sw::broken_surface)}}}));
  EXPECT_EQ(index["broken"][1]["error"],
            "surface 0x08000034: texture 0x06000034: File ID 06000034 not found in provider");
}

// The whole world is far more than one budget; each record past its own is broken, the rest listed.
TEST(WorldIndex, ReadsEachRecordOnABudgetOfItsOwn) {
  app::World world = memory_world();
  std::uint64_t all = 0;
  for (const auto& [did, bytes] : sw::records()) all += bytes.size();
  world.limits.fetch_budget_bytes = 64;  // the solid surface (read twice, 20 bytes) fits; no mesh does
  ASSERT_GT(all, 10 * world.limits.fetch_budget_bytes);
  const json index = index_of(world);
  EXPECT_NE(entry(index["surfaces"], sw::surface_solid), nullptr);
  const json mesh = entry(index["broken"], sw::mesh_grid);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh["error"], "0x01000012: fetch budget of 64 bytes spent");
  EXPECT_EQ(index["models"].size() + index["surfaces"].size() + index["broken"].size(),
            world.models.size() + world.surfaces.size());
}

TEST(WorldIndex, IsKeptBesideAFolderUntilTheFolderChanges) {
  const fs::path dir = test::fresh_test_dir("vantrel-index");
  for (const auto& [did, bytes] : sw::records()) ASSERT_TRUE(app::write_record_file(dir, dat::portal_namespace, did, bytes));
  const auto open = [&] {
    auto world = app::open_directory_world(dir);
    EXPECT_TRUE(world.has_value());
    return std::move(*world);
  };
  const auto answer_of = [&](const app::World& world) {
    web::Warnings warnings;
    auto answer = app::run_operation(index_operation(), world, {}, 0, &warnings);
    EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(warnings, web::Warnings{});
    return answer ? answer->bytes : std::string{};
  };
  const auto kept = [&] {
    std::ifstream in(dir / "index.json");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  const std::string first = answer_of(open());
  EXPECT_EQ(kept(), first);
  const json fingerprint = json::parse(first)["fingerprint"];
  EXPECT_EQ(fingerprint["files"], sw::records().size());
  EXPECT_EQ(fingerprint["version"], 1);

  // A kept index under the folder's fingerprint is the answer as it is.
  const std::string prefix = first.substr(0, first.find("\"models\""));
  const std::string marked = prefix + R"("models":[],"surfaces":[],"broken":[],"marked":true})";
  std::ofstream(dir / "index.json", std::ios::trunc) << marked;
  EXPECT_EQ(answer_of(open()), marked);

  // With the user's overrides the categories may differ: computed, and nothing kept.
  app::World with_overrides = open();
  with_overrides.overrides = std::make_shared<const web::OverrideTable>(
      web::parse_overrides_str(R"({"version": 1, "overrides": {"0x08000031": {"category": "Stone"}}})"));
  const json overridden = json::parse(answer_of(with_overrides));
  EXPECT_EQ(overridden["fingerprint"], nullptr);
  EXPECT_EQ(entry(overridden["surfaces"], sw::surface_rgb)["category"], "Stone");
  EXPECT_EQ(kept(), marked);

  // A record more: another fingerprint, computed again and kept again.
  constexpr std::uint32_t added = 0x01000099;
  ASSERT_TRUE(app::write_record_file(dir, dat::portal_namespace, added,
                                     test::one_triangle_mesh(added, sw::surface_solid).bytes()));
  const std::string again = answer_of(open());
  EXPECT_NE(again, marked);
  EXPECT_NE(entry(json::parse(again)["models"], added), nullptr);
  EXPECT_EQ(kept(), again);

  // A file of that name that is no index is the user's: answered all the same, never replaced.
  std::ofstream(dir / "index.json", std::ios::trunc) << "my notes";
  web::Warnings warnings;
  const auto answer = app::run_operation(index_operation(), open(), {}, 0, &warnings);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, again);
  EXPECT_EQ(warnings, web::Warnings{"the index is not kept: " + (fs::canonical(dir) / "index.json").string() +
                                    " is there and is not a kept answer"});
  EXPECT_EQ(kept(), "my notes");
  fs::remove_all(dir);
}

TEST(WorldIndex, AnswersOverHttpAsOneHeavyJob) {
  const app::World world = memory_world();
  const app::Route route = app::route_request("/api/index", world, "/nonexistent");
  EXPECT_EQ(route.label, "index");
  const auto* job = std::get_if<app::ApiJob>(&route.what);
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->heavy);
  const app::ApiOutcome outcome = job->work();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->content_type, "application/json");
  EXPECT_EQ(outcome->bytes, app::run_operation(index_operation(), world, {})->bytes);
  // The index has no DID segment.
  const app::Route deeper = app::route_request("/api/index/0x02000010", world, "/nonexistent");
  const auto* refused = std::get_if<app::ApiFailure>(&deeper.what);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status, 404u);
}
