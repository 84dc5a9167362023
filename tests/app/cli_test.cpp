// The vantrel tool driven in-process over a record folder built in code: each command's JSON
// shape, the exit statuses, and hostile records that must end in a status, never a crash.
#include "vantrel/app/cli.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/app/directory_source.hpp"
#include "vantrel/app/gltf_export.hpp"
#include "vantrel/app/json_writer.hpp"
#include "vantrel/app/landblock_file.hpp"
#include "vantrel/app/limits.hpp"
#include "vantrel/app/png_cache.hpp"
#include "vantrel/app/sample_world.hpp"
#include "vantrel/app/serve.hpp"
#include "vantrel/dat/landblock.hpp"
#include "vantrel/dat/file_type/palette.hpp"
#include "vantrel/dat/file_type/surface.hpp"
#include "vantrel/dat/file_type/surface_texture.hpp"
#include "vantrel/dat/file_type/texture.hpp"
#include "vantrel/test_support/mesh_builder.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/texture_builder.hpp"
#include "vantrel/test_support/fifo_watchdog.hpp"
#include "vantrel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using vantrel::app::run_cli;
namespace dat = vantrel::dat;
namespace test = vantrel::test;

namespace {

constexpr std::uint32_t model_did = 0x02000099;
constexpr std::uint32_t mesh_a = 0x0100000A;
constexpr std::uint32_t mesh_b = 0x0100000B;
constexpr std::uint32_t mesh_c = 0x0100000C;
constexpr std::uint32_t red_surface = 0x08000001;   // solid colour
constexpr std::uint32_t grid_surface = 0x08000002;  // 2x2 texture
constexpr std::uint32_t blue_surface = 0x08000003;  // solid colour
constexpr std::uint32_t motion_table_did = 0x09000001;
constexpr std::uint32_t anim_did = 0x03000001;
constexpr std::uint32_t stance = 0x3D;
constexpr std::uint32_t command = 0x45000005;

dat::Bytes one_triangle(std::uint32_t id, std::uint32_t surface) {
  return test::MeshBuilder(id)
      .surface(surface)
      .vertex(0, {0, 0, 0}, {{0, 0}})
      .vertex(1, {1, 0, 0}, {{1, 0}})
      .vertex(2, {0, 1, 0}, {{0, 1}})
      .polygon(1, {0, 1, 2})
      .bytes();
}

dat::Bytes solid_surface(std::uint32_t colour) {
  dat::Surface s;
  s.surface_type = 0x01;
  s.color_value = colour;
  return test::encode(s);
}

// A folder with a two-part model (placement frame 0 puts part 1 at x = 7, a motion table whose
// default cycle is three frames at 30 per second with a hook on frame 2, one light), its meshes
// and surfaces.
class CliTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = vantrel::test::fresh_test_dir("vantrel-cli");
    put(mesh_a, one_triangle(mesh_a, red_surface));
    put(mesh_b, one_triangle(mesh_b, grid_surface));
    put(mesh_c, one_triangle(mesh_c, blue_surface));
    put(red_surface, solid_surface(0xFFFF0000));
    put(blue_surface, solid_surface(0xFF0000FF));

    dat::Surface grid;
    grid.surface_type = 0x02;
    grid.texture_refs = dat::TextureRefs{0x05000001, 0};
    put(grid_surface, test::encode(grid));
    dat::SurfaceTexture st;
    st.id = 0x05000001;
    st.textures = {0x06000001};
    put(0x05000001, test::encode(st));
    put(0x06000001, test::encode(test::make_texture(dat::PixelFormatKind::Rgb8, 2, 2,
                                                   {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255})));

    auto model = test::setup_model(model_did, {mesh_a, mesh_b});
    model.placement_frames[0].anim_frame.frames = {test::frame_at(0, 0, 0), test::frame_at(7, 0, 0)};
    model.default_motion_table = motion_table_did;
    dat::LightInfo light;
    light.viewer_space_location = test::frame_at(1, 2, 3);
    light.color = 0xFFFF0000;
    light.intensity = 1.5f;
    light.falloff = 10.0f;
    model.lights[3] = light;
    put(model_did, test::pack(model));

    auto anim = test::animation(anim_did, 2, 3);
    anim.part_frames[2].hooks.push_back(test::fixed_hook(1, -1));
    put(anim_did, test::encode(anim));
    put(motion_table_did,
        test::encode(test::motion_table(motion_table_did, stance, {{stance, command}},
                                        {{test::cycle_key(stance, command),
                                          test::motion_data({test::anim_range(anim_did)})}})));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(std::uint32_t did, const dat::Bytes& bytes) {
    ASSERT_TRUE(vantrel::app::write_record_file(dir_, dat::portal_namespace, did, bytes));
  }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
    json doc() const { return json::parse(out); }
  };

  // Runs `vantrel --source DIR args...`.
  Run run(std::vector<std::string> args) const {
    std::vector<std::string> all{"--source", dir_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_raw(all);
  }

  // Runs `vantrel args...`.
  static Run run_raw(const std::vector<std::string>& args) {
    std::vector<std::string> all{"vantrel"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& a : all) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    Run r;
    r.status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  static std::string hex(std::uint32_t did) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", did);
    return buf;
  }

  fs::path dir_;
};

using SampleWorldCli = CliTest;

std::set<std::uint32_t> surfaces_of(const json& tris) {
  std::set<std::uint32_t> out;
  for (const auto& t : tris) out.insert(t["surface_did"].get<std::uint32_t>());
  return out;
}

dat::LandblockInfo landblock(std::uint32_t id, std::uint32_t object, std::uint32_t building) {
  dat::LandblockInfo info;
  info.id = id;
  info.objects.push_back(dat::LandblockObject{object, test::frame_at(10, 20, 30)});
  dat::LandblockBuilding b;
  b.model_id = building;
  b.frame = test::frame_at(100, 110, 120);
  info.buildings.push_back(b);
  return info;
}

void expect_tri_shape(const json& t) {
  ASSERT_EQ(t["pos"].size(), 3u);
  for (const auto& p : t["pos"]) EXPECT_EQ(p.size(), 3u);
  ASSERT_EQ(t["uv"].size(), 3u);
  for (const auto& uv : t["uv"]) EXPECT_EQ(uv.size(), 2u);
  EXPECT_EQ(t["normal"].size(), 3u);
  EXPECT_TRUE(t["surface_did"].is_number_unsigned());
  EXPECT_TRUE(t["one_sided"].is_boolean());
}

TEST_F(CliTest, TrisOfModelWithSubstitutionsAndSwaps) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::uint32_t> surfaces;
  };
  for (const Case& c : {
           Case{{"tris", hex(model_did)}, {red_surface, grid_surface}},
           Case{{"tris", std::to_string(model_did), "--sub", "1:" + hex(mesh_c)}, {red_surface, blue_surface}},
           Case{{"tris", hex(model_did), "--sub", "1:" + hex(mesh_c), "--swap",
                 "1:" + hex(blue_surface) + ":" + hex(0x08000777)},
                {red_surface, 0x08000777}},
           // A mesh: drawn at identity with the swaps of part 0.
           Case{{"tris", hex(mesh_a), "--swap", "0:" + hex(red_surface) + ":" + hex(blue_surface)},
                {blue_surface}},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Run r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const json doc = r.doc();
    ASSERT_TRUE(doc["tris"].is_array());
    for (const auto& t : doc["tris"]) expect_tri_shape(t);
    EXPECT_EQ(surfaces_of(doc["tris"]), c.surfaces);
  }
}

TEST_F(CliTest, TrisAtAnimationFrame) {
  // Frame 2 of the animation puts part p at (2, p, 0): every corner of part 1 has y >= 1.
  const Run r = run({"tris", hex(model_did), "--at", hex(anim_did) + ":2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = r.doc();
  for (const auto& t : doc["tris"]) {
    for (const auto& p : t["pos"]) EXPECT_GE(p[0].get<float>(), 2.0f - 1e-5f);
  }
  const Run beyond = run({"tris", hex(model_did), "--at", hex(anim_did) + ":3"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(beyond.err.find("there is no frame 3"), std::string::npos) << beyond.err;
}

TEST_F(CliTest, PartsCarryRestPosesAndOwnSpaceTriangles) {
  const Run r = run({"parts", hex(model_did)});
  ASSERT_EQ(r.status, 0) << r.err;
  const json parts = r.doc()["parts"];
  ASSERT_EQ(parts.size(), 2u);
  for (const auto& p : parts) {
    ASSERT_EQ(p["origin"].size(), 3u);
    ASSERT_EQ(p["orientation"].size(), 4u);
    ASSERT_EQ(p["tris"].size(), 1u);
    for (const auto& c : p["tris"][0]["pos"]) EXPECT_LE(c[0].get<float>(), 1.5f);
  }
  // The idle frame (frame 0 of the default cycle: part p at (0, p, 0)) wins over the placement.
  EXPECT_EQ(parts[1]["origin"], json::parse("[0.0, 1.0, 0.0]"));
  EXPECT_EQ(parts[1]["orientation"], json::parse("[1.0, 0.0, 0.0, 0.0]"));
}

TEST_F(CliTest, KeyframesNameEveryField) {
  const Run r = run({"keyframes", hex(model_did), "--stance", "0", "--command", hex(command)});
  ASSERT_EQ(r.status, 0) << r.err;
  const json k = r.doc();
  EXPECT_EQ(k["part_count"], 2);
  EXPECT_EQ(k["part_tris"].size(), 2u);
  EXPECT_EQ(k["rest_origins"].size(), 6u);
  EXPECT_EQ(k["rest_orientations"].size(), 8u);
  EXPECT_EQ(k["num_frames"], 3);
  EXPECT_EQ(k["part_frames"].size(), 7u * 2 * 3);
  EXPECT_EQ(k["framerate"], 30.0);
  EXPECT_EQ(k["resolved_stance"], stance);
  ASSERT_EQ(k["hooks"].size(), 1u);
  const json& h = k["hooks"][0];
  EXPECT_DOUBLE_EQ(h["time"].get<double>(), 2.0 * (1.0 / 30.0));
  EXPECT_EQ(h["type"], 1);
  EXPECT_EQ(h["direction"], -1);
  EXPECT_EQ(h["data"], vantrel::app::base64_encode(test::fixed_hook(1, -1).data));

  EXPECT_EQ(k["command"], command);

  // Without a command the stance's default plays, and the document says which; command 0 is the
  // rest pose, as is a stance without a default.
  const json played = run({"keyframes", hex(model_did)}).doc();
  EXPECT_EQ(played["command"], command);
  EXPECT_EQ(played["part_frames"], k["part_frames"]);
  for (const auto& args : {std::vector<std::string>{"keyframes", hex(model_did), "--command", "0"},
                           std::vector<std::string>{"keyframes", hex(model_did), "--stance", "7"}}) {
    const json still = run(args).doc();
    EXPECT_EQ(still["command"], 0);
    EXPECT_EQ(still["num_frames"], 0);
    EXPECT_TRUE(still["hooks"].empty());
  }
}

TEST_F(CliTest, CyclesListTheTableAndWhatEachPlays) {
  const Run r = run({"cycles", hex(model_did)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.doc(), json::parse(fmt::format(
                         R"({{"did":{},"motion_table":{},"default_stance":{},"stances":[{{"stance":{},
                             "default_command":{},"commands":[{{"command":{},"frames":3,"framerate":30,
                             "default":true}}]}}]}})",
                         model_did, motion_table_did, stance, stance, command, command)));
  // A mesh has no cycles; a missing model is an error.
  const json mesh = run({"cycles", hex(mesh_a)}).doc();
  EXPECT_TRUE(mesh["motion_table"].is_null());
  EXPECT_TRUE(mesh["stances"].empty());
  EXPECT_EQ(run({"cycles", "0x02FFFFFF"}).status, 1);
}

TEST_F(CliTest, KeyframesBatchKeepsOrderAndErrors) {
  const Run r = run({"keyframes-batch", hex(model_did), hex(0x02000404), hex(mesh_a)});
  ASSERT_EQ(r.status, 0) << r.err;
  const json results = r.doc()["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["part_count"], 2);
  EXPECT_EQ(results[1]["error"], "build_entity_animation_data_inner: triangulate setup 0x02000404");
  EXPECT_EQ(results[2]["part_count"], 1);
}

TEST_F(CliTest, LightsSurfaceModels) {
  const json lights = run({"lights", hex(model_did)}).doc()["lights"];
  ASSERT_EQ(lights.size(), 1u);
  for (const char* key : {"index", "x", "y", "z", "r", "g", "b", "intensity", "falloff", "cone_angle"}) {
    EXPECT_TRUE(lights[0].contains(key)) << key;
  }
  EXPECT_EQ(lights[0]["index"], 3);
  EXPECT_EQ(lights[0]["r"], 1.0);
  EXPECT_EQ(lights[0]["intensity"], 1.5);
  EXPECT_TRUE(run({"lights", hex(mesh_a)}).doc()["lights"].empty());

  const fs::path png = dir_ / "red.png";
  const Run s = run({"surface", hex(red_surface), "--palette", "0", "--png", png.string()});
  ASSERT_EQ(s.status, 0) << s.err;
  const json sj = s.doc();
  EXPECT_EQ(sj["width"], 1);
  EXPECT_EQ(sj["height"], 1);
  EXPECT_EQ(sj["surface_type"], 1);
  EXPECT_TRUE(sj["category"].is_string());
  EXPECT_TRUE(sj["roughness"].is_null());
  EXPECT_TRUE(sj["normal_scale"].is_null());
  EXPECT_EQ(sj["pixels"], "/wAA/w==");  // FF 00 00 FF
  EXPECT_EQ(sj["normal_pixels"], "");
  EXPECT_EQ(sj["height_pixels"], "");
  std::ifstream f(png, std::ios::binary);
  std::string head(8, '\0');
  f.read(head.data(), 8);
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");

  const json grid = run({"surface", hex(grid_surface)}).doc();
  EXPECT_EQ(grid["width"], 2);
  EXPECT_FALSE(grid["normal_pixels"].get<std::string>().empty());

  const json models = run({"models"}).doc();
  EXPECT_EQ(models["models"], json::parse(R"([{"did": 16777226, "kind": "gfxobj"}, {"did": 16777227, "kind": "gfxobj"},
      {"did": 16777228, "kind": "gfxobj"}, {"did": 33554585, "kind": "setup"}])"));
  EXPECT_EQ(models["surfaces"], json::parse("[134217729, 134217730, 134217731]"));
}

TEST_F(CliTest, BadArgumentsExitTwoWithUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"frobnicate"},
           {"tris"},
           {"tris", "0xZZ"},
           {"tris", "-5"},
           {"tris", hex(model_did), "--sub", "1"},
           {"tris", hex(model_did), "--sub", "256:" + hex(mesh_a)},
           {"tris", hex(model_did), "--swap", "1:2"},
           {"tris", hex(mesh_a), "--at", hex(anim_did) + ":0"},
           {"tris", hex(model_did), "--at", "x:0"},
           {"keyframes", hex(model_did), "--stance", "abc"},
           {"keyframes-batch"},
           {"surface", hex(red_surface), "--overlay", "0x04000001:300:1"},
           {"surface", hex(red_surface), "--overlay", "0x04000001:256:1"},
           {"export", hex(model_did)},
           {"export", hex(model_did), "--all", "-o", "x"},
           {"export", "-o", "x"},
           {"export", hex(model_did), "-o", "x", "--shard", "1/2"},
           {"export", "--all", "-o", "x", "--shard", "0/3"},
           {"export", "--all", "-o", "x", "--shard", "4/3"},
           {"export", "--all", "-o", "x", "--shard", "3"},
           {"export", "--all", "-o", "x", "--shard", "1/0"},
           {"export", "--all", "-o", "x", "--shard", "1/2/3"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Run r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Usage"), std::string::npos) << r.err;
  }
  // A source folder that does not exist is a bad argument too.
  const char* argv[] = {"vantrel", "--source", "/nonexistent/vantrel", "models"};
  std::ostringstream out, err;
  EXPECT_EQ(run_cli(4, argv, out, err), 2);
}

TEST_F(CliTest, UnloadableRecordsExitOne) {
  put(0x02000500, {0x01, 0x02, 0x03});  // truncated
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"tris", hex(0x02000404)}, "vantrel: model 0x02000404: File ID 02000404 not found"},
           Case{{"parts", hex(0x02000500)}, "vantrel: model 0x02000500: "},
           Case{{"lights", hex(0x02000500)}, "vantrel: model 0x02000500: "},
           Case{{"tris", hex(red_surface)}, "vantrel: 0x08000001 is not a model (0x02) or mesh (0x01) DID"},
           // Keyframes and export say what tris says, not the keyframe builder's own text.
           Case{{"keyframes", hex(0x02000404)}, "vantrel: model 0x02000404: File ID 02000404 not found in provider\n"},
           Case{{"keyframes", hex(0x05000001)}, "vantrel: 0x05000001 is not a model (0x02) or mesh (0x01) DID\n"},
           Case{{"export", hex(0x02000404), "-o", (dir_ / "x.glb").string()},
                "vantrel: model 0x02000404: File ID 02000404 not found in provider\n"},
           Case{{"cycles", hex(0x02000500)}, "vantrel: model 0x02000500: failed to fill whole buffer at byte 0\n"},
           // A surface names the link of its chain that failed.
           Case{{"surface", hex(0x08000404)}, "vantrel: surface 0x08000404: File ID 08000404 not found in provider\n"},
           // A surface is whatever record its DID names: one that is not there is missing.
           Case{{"surface", "0"}, "vantrel: surface 0x00000000: File ID 00000000 not found in provider\n"},
           Case{{"tris", hex(model_did), "--at", hex(0x03000404) + ":0"},
                "vantrel: animation 0x03000404: File ID 03000404 not found in provider\n"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Run r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // The sample world's cloth with a palette it does not hold.
  const Run cloth = run_raw({"surface", "0x0800A00F", "--palette", "0x0400FFFF"});
  EXPECT_EQ(cloth.status, 1);
  EXPECT_EQ(cloth.err, "vantrel: surface 0x0800A00F: palette 0x0400FFFF: File ID 0400FFFF not found in provider\n");
}

// A mesh's surface list may name a surface by any DID: the tool hands it to the library as it is,
// and a surface under another top byte answers exactly as the same record under 0x08 does.
TEST_F(CliTest, SurfacesAnswerWhateverTheTopByteOfTheirDid) {
  constexpr std::uint32_t foreign = 0x0AA0B4E9;
  const Run grid = run({"surface", hex(grid_surface), "--png", (dir_ / "grid.png").string()});
  ASSERT_EQ(grid.status, 0) << grid.err;
  std::ifstream grid_file(dir_ / "eor/portal/08000002.bin", std::ios::binary);
  const dat::Bytes grid_bytes((std::istreambuf_iterator<char>(grid_file)), std::istreambuf_iterator<char>());
  put(foreign, grid_bytes);
  put(0x0100000D, one_triangle(0x0100000D, foreign));

  const Run same = run({"surface", hex(foreign), "--png", (dir_ / "foreign.png").string()});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, grid.out);
  const auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir_ / "foreign.png"), read(dir_ / "grid.png"));
  // The mesh that names it draws with it, and its glTF file carries its texture.
  EXPECT_EQ(run({"tris", "0x0100000D"}).doc()["tris"][0]["surface_did"], foreign);
  const Run exported = run({"export", "0x0100000D", "-o", (dir_ / "m.glb").string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  ASSERT_TRUE(loader.LoadBinaryFromFile(&model, &error, &warning, (dir_ / "m.glb").string())) << error;
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_GE(model.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0);
  EXPECT_FALSE(model.images.empty());
}

// An image is encoded once in the process: exporting a model again encodes none of its images
// afresh, and writes the same file.
TEST_F(CliTest, ExportsEncodeEachImageOnce) {
  const Run first = run({"export", hex(model_did), "-o", (dir_ / "a.glb").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const vantrel::app::PngCacheStats before = vantrel::app::png_cache_stats();
  const Run second = run({"export", hex(model_did), "-o", (dir_ / "b.glb").string()});
  ASSERT_EQ(second.status, 0) << second.err;
  const vantrel::app::PngCacheStats after = vantrel::app::png_cache_stats();
  EXPECT_EQ(after.encoded, before.encoded);
  EXPECT_GT(after.reused, before.reused);
  const auto read = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir_ / "a.glb"), read(dir_ / "b.glb"));
}

// Every prefix of the model record, and garbage, through every command: a status, never a crash.
TEST_F(CliTest, HostileRecordsEndInAStatus) {
  auto model = test::setup_model(model_did, {mesh_a, mesh_b});
  model.default_motion_table = motion_table_did;
  const dat::Bytes whole = test::pack(model);
  std::vector<dat::Bytes> records;
  for (std::size_t n = 0; n < whole.size(); n += 3) records.emplace_back(whole.begin(), whole.begin() + n);
  records.push_back(dat::Bytes(64, 0xFF));
  records.push_back(dat::Bytes{0x99, 0, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});  // 2^31 parts
  for (const dat::Bytes& bytes : records) {
    SCOPED_TRACE(bytes.size());
    put(0x02000600, bytes);
    for (const char* cmd : {"tris", "parts", "keyframes", "lights"}) {
      const Run r = run({cmd, hex(0x02000600)});
      EXPECT_EQ(r.status, 1) << cmd;
      EXPECT_TRUE(r.out.empty());
    }
    EXPECT_EQ(run({"export", hex(0x02000600), "-o", (dir_ / "h.glb").string()}).status, 1);
  }

  // Broken meshes, motion tables, animations and surfaces only leave their pieces out.
  put(mesh_b, dat::Bytes(40, 0xEE));
  put(anim_did, dat::Bytes{1, 2, 3});
  put(motion_table_did, dat::Bytes(7, 0x80));
  put(red_surface, dat::Bytes{0x02, 0, 0, 0, 0xFF});
  const Run tris = run({"tris", hex(model_did)});
  ASSERT_EQ(tris.status, 0) << tris.err;
  EXPECT_EQ(surfaces_of(tris.doc()["tris"]), std::set<std::uint32_t>{red_surface});
  const Run k = run({"keyframes", hex(model_did), "--command", hex(command)});
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.doc()["num_frames"], 0);
  EXPECT_TRUE(k.doc()["part_tris"][1].empty());
  EXPECT_EQ(run({"surface", hex(red_surface)}).status, 1);
  EXPECT_EQ(run({"export", hex(model_did), "-o", (dir_ / "m.glb").string()}).status, 0);
}

// The export read back: a y-up root over one node per part at its rest pose and a node for the
// light, a material per surface with its category, and the cycle looping over num_frames /
// framerate seconds, named and with its hook.
TEST_F(CliTest, ExportReadsBackAsGltf) {
  const Run r = run({"export", hex(model_did), "-o", (dir_ / "model.glb").string(), "--command", hex(command)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.doc()["did"], model_did);

  std::ifstream f(dir_ / "model.glb", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  tinygltf::TinyGLTF loader;
  tinygltf::Model m;
  std::string error, warning;
  ASSERT_TRUE(loader.LoadBinaryFromMemory(&m, &error, &warning,
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<unsigned>(bytes.size())))
      << error;
  ASSERT_EQ(m.nodes.size(), 4u);
  ASSERT_EQ(m.nodes[0].rotation.size(), 4u);
  EXPECT_NEAR(m.nodes[0].rotation[0], -std::sqrt(0.5), 1e-9);
  EXPECT_NEAR(m.nodes[0].rotation[3], std::sqrt(0.5), 1e-9);
  EXPECT_EQ(m.nodes[0].children, (std::vector<int>{1, 2, 3}));
  ASSERT_EQ(m.nodes[2].translation.size(), 3u);
  EXPECT_EQ(m.nodes[2].translation[1], 1.0);  // idle frame: part 1 at (0, 1, 0)
  // The light: red, at (1, 2, 3) of the model's space, its falloff as the range.
  ASSERT_EQ(m.lights.size(), 1u);
  EXPECT_EQ(m.lights[0].type, "point");
  EXPECT_EQ(m.lights[0].color, (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_EQ(m.lights[0].intensity, 1.5);
  EXPECT_EQ(m.lights[0].range, 10.0);
  EXPECT_EQ(m.nodes[3].name, "light 3");
  EXPECT_EQ(m.nodes[3].translation, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(m.nodes[3].extensions.at("KHR_lights_punctual").Get("light").GetNumberAsInt(), 0);
  EXPECT_EQ(m.materials.size(), 2u);
  for (const auto& material : m.materials) EXPECT_TRUE(material.extras.Get("category").IsString()) << material.name;
  EXPECT_EQ(m.images.size(), 3u);  // red colour, grid colour and grid normals
  for (const auto& img : m.images) EXPECT_EQ(img.mimeType, "image/png");
  ASSERT_EQ(m.animations.size(), 1u);
  const auto& anim = m.animations[0];
  EXPECT_EQ(anim.name, fmt::format("stance 0x{:08X} command 0x{:08X}", anim.extras.Get("stance").GetNumberAsInt(),
                                   command));
  EXPECT_EQ(anim.extras.Get("command").GetNumberAsDouble(), double{command});
  EXPECT_TRUE(anim.extras.Get("default").Get<bool>());
  ASSERT_EQ(anim.extras.Get("hooks").ArrayLen(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(anim.extras.Get("hooks").Get(0).Get("time").GetNumberAsDouble()), 2.0f / 30.0f);
  EXPECT_EQ(anim.channels.size(), 4u);
  const auto& times = m.accessors[static_cast<std::size_t>(anim.samplers[0].input)];
  EXPECT_EQ(times.count, 4u);  // three frames and the closing key
  EXPECT_FLOAT_EQ(static_cast<float>(times.maxValues[0]), 3.0f / 30.0f);

  // Without --command the stance's default command plays: here the three-frame cycle.
  const Run idle = run({"export", hex(model_did), "-o", (dir_ / "idle.glb").string()});
  ASSERT_EQ(idle.status, 0) << idle.err;
  EXPECT_EQ(idle.doc()["command"], command);
  std::ifstream idle_file(dir_ / "idle.glb", std::ios::binary);
  const std::string idle_bytes((std::istreambuf_iterator<char>(idle_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(idle_bytes, bytes);

  // --motion-table: the model's own table named gives the same file; a table the folder lacks
  // plays nothing.
  const auto exported = [&](const std::string& table) {
    const fs::path out = dir_ / fmt::format("table-{}.glb", table);
    EXPECT_EQ(run({"export", hex(model_did), "-o", out.string(), "--motion-table", table}).status, 0) << table;
    std::ifstream in(out, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(exported(hex(motion_table_did)), bytes);
  const std::string still = exported("0x09000999");
  tinygltf::Model without;
  ASSERT_TRUE(loader.LoadBinaryFromMemory(&without, &error, &warning, reinterpret_cast<const unsigned char*>(still.data()),
                                          static_cast<unsigned>(still.size())))
      << error;
  EXPECT_TRUE(without.animations.empty());
  EXPECT_EQ(without.nodes.size(), m.nodes.size());

  // Every model of the folder: one file each, the summary lists them.
  const Run all = run({"export", "--all", "-o", (dir_ / "all").string()});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.doc()["exported"].size(), 4u);
  EXPECT_TRUE(all.doc()["failed"].empty());
  EXPECT_TRUE(fs::exists(dir_ / "all" / "02000099.glb"));
}

TEST_F(CliTest, LandblockColumnsFromFiles) {
  ASSERT_TRUE(vantrel::app::write_landblock_file(dir_, landblock(0xA9B4FFFE, 0x01000010, 0x02000111)));
  ASSERT_TRUE(vantrel::app::write_landblock_file(dir_, landblock(0x12340000, 0x01000020, 0x02000222)));
  const Run r = run({"landblock"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json c = r.doc();
  // Files ascending by id, each landblock's objects before its buildings.
  EXPECT_EQ(c["id"], 0x12340000u);
  EXPECT_EQ(c["model_ids"], json({0x01000020u, 0x02000222u, 0x01000010u, 0x02000111u}));
  EXPECT_EQ(c["landblock_ids"], json({0x12340000u, 0x12340000u, 0xA9B4FFFEu, 0xA9B4FFFEu}));
  EXPECT_EQ(c["positions"].size(), 12u);
  EXPECT_EQ(c["positions"][3], 100.0);
  EXPECT_EQ(c["quaternions"].size(), 16u);
  EXPECT_EQ(c["scales"], json({1.0, 1.0, 1.0, 1.0}));
  EXPECT_EQ(c["is_building"], json({0, 1, 0, 1}));

  // A file that does not hold a landblock is left out with a warning; the others still answer.
  std::ofstream(dir_ / "landblock" / "00000001.json") << "{not json";
  const Run bad = run({"landblock"});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.out, r.out);
  EXPECT_EQ(bad.err, "vantrel: warning: landblock file left out: " +
                         (fs::canonical(dir_) / "landblock" / "00000001.json").string() + ": not valid JSON\n");
}

// The index: per model and surface the facts, a broken record with its cause, no progress line
// when standard error is no terminal, and the document kept beside the folder.
TEST_F(CliTest, IndexListsTheFactsAndKeepsThemBesideTheFolder) {
  put(0x02000555, {0x55, 0x05, 0x00});  // a model record of three bytes
  const Run r = run({"index"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const json index = r.doc();
  const auto model = std::find_if(index["models"].begin(), index["models"].end(),
                                  [](const json& m) { return m["did"] == model_did; });
  ASSERT_NE(model, index["models"].end());
  EXPECT_EQ(*model, json({{"did", model_did}, {"kind", "setup"}, {"parts", 2}, {"triangles", 2}, {"has_cycles", true},
                          {"cycles", 1}, {"has_lights", true}, {"lights", 1}, {"surfaces", {red_surface, grid_surface}}}));
  EXPECT_EQ(index["models"].size(), 4u);  // the model and its three meshes
  const auto grid = std::find_if(index["surfaces"].begin(), index["surfaces"].end(),
                                 [](const json& s) { return s["did"] == grid_surface; });
  ASSERT_NE(grid, index["surfaces"].end());
  EXPECT_EQ((*grid)["format"], "RGB8");
  EXPECT_EQ((*grid)["models"], json({mesh_b, model_did}));
  EXPECT_EQ(index["broken"], json({{{"did", 0x02000555}, {"record", "model"},
                                    {"error", "model 0x02000555: failed to fill whole buffer at byte 0"}}}));
  std::ifstream kept(dir_ / "index.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()) + "\n", r.out);
  const Run again = run({"index"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, r.out);

  // The sample world's: every model usable, nothing kept anywhere.
  const Run sample = run_raw({"index"});
  ASSERT_EQ(sample.status, 0) << sample.err;
  EXPECT_EQ(sample.doc()["fingerprint"], nullptr);
  EXPECT_EQ(sample.doc()["broken"], json::array());
}

// A FIFO named like a record is an error of that record, at once: the tool never waits for a
// writer (the watchdog ends the wait, and fails the test, should it ever block).
TEST_F(CliTest, AFifoNamedLikeARecordFailsWithoutBlocking) {
  const fs::path fifo = dir_ / "eor" / "portal" / "01000D05.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const test::FifoWatchdog watchdog(fifo);
  const Run r = run({"tris", "0x01000D05"});
  EXPECT_FALSE(watchdog.fired()) << "the tool blocked on the FIFO";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vantrel: mesh 0x01000D05: Corruption detected: record file " +
                       (fs::canonical(dir_) / "eor" / "portal" / "01000D05.bin").string() + " is not a regular file\n");
}

// An answer larger than --max-result-mb is refused, by every command that makes one, before it is
// printed or written; a smaller limit than the default is what a user sets for a small machine.
TEST_F(CliTest, AnswersLargerThanTheResultLimitAreRefused) {
  // 12,000 parts that name one one-triangle mesh: about 1.4 MB of triangles as JSON.
  put(0x02000700, test::pack(test::setup_model(0x02000700, std::vector<std::uint32_t>(12000, mesh_a))));
  const std::string limit = "the answer would be at least";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"tris", "0x02000700"},
           {"parts", "0x02000700"},
           {"keyframes", "0x02000700"},
           {"keyframes-batch", "0x02000700"},
           {"export", "0x02000700", "-o", (dir_ / "big.glb").string()}}) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> with = args;
    with.insert(with.end(), {"--max-result-mb", "1"});
    const Run refused = run(with);
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_NE(refused.err.find(limit), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("more than the 1048576 allowed (--max-result-mb)"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "big.glb"));
    const Run fine = run(args);
    EXPECT_EQ(fine.status, 0) << fine.err;
  }
  EXPECT_EQ(run({"tris", "0x02000700", "--max-result-mb", "0"}).status, 2);

  // A keyframe track of 1,000 parts x 100 frames is at least 2 bytes a float: refused from its
  // size, before it is built.
  auto crowd = test::setup_model(0x02000702, std::vector<std::uint32_t>(1000, mesh_a));
  crowd.default_motion_table = 0x09000702;
  put(0x02000702, test::pack(crowd));
  put(0x03000702, test::encode(test::animation(0x03000702, 0, 100)));
  put(0x09000702, test::encode(test::motion_table(0x09000702, stance, {{stance, command}},
                                                  {{test::cycle_key(stance, command),
                                                    test::motion_data({test::anim_range(0x03000702)})}})));
  const Run track = run({"keyframes", "0x02000702", "--max-result-mb", "1"});
  EXPECT_EQ(track.status, 1);
  EXPECT_EQ(track.err, "vantrel: 0x02000702: the answer would be at least 1400000 bytes, more than the 1048576 "
                       "allowed (--max-result-mb)\n");

  // A surface whose document is too large but whose PNG is small: --png writes the file and
  // prints what it wrote, with a warning for the document.
  dat::Surface flat;
  flat.surface_type = 0x02;
  flat.texture_refs = dat::TextureRefs{0x05000009, 0};
  put(0x08000009, test::encode(flat));
  put(0x05000009, test::encode(dat::SurfaceTexture{0x05000009, 0, 0, {0x06000009}}));
  put(0x06000009, test::encode(test::make_texture(dat::PixelFormatKind::Rgb8, 512, 512, dat::Bytes(512 * 512 * 3, 90))));
  EXPECT_EQ(run({"surface", "0x08000009", "--max-result-mb", "1"}).status, 1);
  const Run png_only = run({"surface", "0x08000009", "--png", (dir_ / "flat.png").string(), "--max-result-mb", "1"});
  EXPECT_EQ(png_only.status, 0) << png_only.err;
  EXPECT_EQ(png_only.doc()["file"], (dir_ / "flat.png").string());
  EXPECT_GT(fs::file_size(dir_ / "flat.png"), 0u);
  EXPECT_NE(png_only.err.find("vantrel: warning: 0x08000009: the answer would be at least"), std::string::npos)
      << png_only.err;
}

// A surface request carries at most 64 overlays.
TEST_F(CliTest, MoreThanSixtyFourOverlaysAreRefused) {
  std::vector<std::string> args{"surface", hex(grid_surface)};
  for (int i = 0; i < 64; ++i) args.insert(args.end(), {"--overlay", "0x04000001:0:1"});
  const Run fine = run(args);
  EXPECT_EQ(fine.status, 0) << fine.err;
  args.insert(args.end(), {"--overlay", "0x04000001:0:1"});
  const Run refused = run(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vantrel: 0x08000002: 65 overlays, more than the 64 a request may carry\n");
}

// The tool's own options go before or after the subcommand; unknown commands are named and
// --version answers.
TEST_F(CliTest, ToolOptionsBeforeOrAfterTheSubcommand) {
  const Run before = run_raw({"--source", dir_.string(), "models"});
  ASSERT_EQ(before.status, 0) << before.err;
  const Run after = run_raw({"models", "--source", dir_.string()});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  const Run exported = run_raw({"export", hex(model_did), "-o", (dir_ / "after.glb").string(), "--source", dir_.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(fs::exists(dir_ / "after.glb"));

  const Run bogus = run_raw({"bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_EQ(bogus.err.rfind("vantrel: unknown command 'bogus'\n", 0), 0u) << bogus.err;
  const Run version = run_raw({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vantrel 0.1.0\n");
}

// A --source that holds no record folder, or one that cannot be listed, fails for every command;
// an empty record file is named.
TEST_F(CliTest, SourceWithoutARecordFolderIsAnError) {
  const fs::path unrelated = dir_ / "unrelated";
  fs::create_directories(unrelated);
  const fs::path file_in_place = dir_ / "file-in-place";
  fs::create_directories(file_in_place / "eor");
  std::ofstream(file_in_place / "eor" / "portal") << "not a folder";
  for (const fs::path& source : {dir_ / "eor", unrelated, file_in_place}) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"models"}, {"tris", hex(model_did)}, {"landblock"}}) {
      SCOPED_TRACE(source.string() + " " + args.front());
      std::vector<std::string> all{"--source", source.string()};
      all.insert(all.end(), args.begin(), args.end());
      const Run r = run_raw(all);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(r.err, "vantrel: --source " + source.string() +
                           " holds no eor/portal folder: a record folder holds eor/portal/DDDDDDDD.bin files "
                           "(`vantrel sample --out DIR` writes one)\n");
    }
  }
  // So does `vantrel serve`, its --source after the command; so does an override file it cannot read.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve", "--port", "0", "--source", (dir_ / "eor").string()},
        std::vector<std::string>{"serve", "--port", "0", "--overrides", (dir_ / "missing.json").string()}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<const char*> argv{"vantrel"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const std::array commands{vantrel::app::serve_command()};
    EXPECT_EQ(run_cli(static_cast<int>(argv.size()), argv.data(), out, err, commands), 1);
  }

  put(0x02000700, {});
  const Run empty = run({"tris", hex(0x02000700)});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, fmt::format("vantrel: model 0x02000700: Corruption detected: record file {} is empty\n",
                                   (fs::canonical(dir_) / "eor/portal/02000700.bin").string()));
}

// The server's limits come from the command line, with their defaults when absent; values out of
// range are bad arguments.
TEST_F(CliTest, ServeTakesItsLimits) {
  const auto serve = [](std::vector<std::string> args, vantrel::app::ServerOptions& seen) {
    std::vector<const char*> argv{"vantrel", "serve"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const std::array commands{
        vantrel::app::serve_command([&seen](const vantrel::app::ServerOptions& o, const vantrel::app::ToolSettings&) {
          seen = o;
          return 0;
        })};
    return run_cli(static_cast<int>(argv.size()), argv.data(), out, err, commands);
  };
  vantrel::app::ServerOptions defaults;
  ASSERT_EQ(serve({}, defaults), 0);
  EXPECT_EQ(defaults.max_connections, 512u);
  EXPECT_EQ(defaults.max_connections_per_client, 64u);
  EXPECT_EQ(defaults.header_timeout, std::chrono::seconds(5));
  EXPECT_EQ(defaults.idle_timeout, std::chrono::seconds(15));
  vantrel::app::ServerOptions given;
  ASSERT_EQ(serve({"--max-connections", "100", "--max-connections-per-client", "0", "--header-timeout", "0.5",
                   "--idle-timeout", "60"},
                  given),
            0);
  EXPECT_EQ(given.max_connections, 100u);
  EXPECT_EQ(given.max_connections_per_client, 0u);
  EXPECT_EQ(given.header_timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(given.idle_timeout, std::chrono::seconds(60));
  for (const char* bad : {"--max-connections=0", "--header-timeout=0", "--idle-timeout=-1"}) {
    SCOPED_TRACE(bad);
    vantrel::app::ServerOptions unused;
    EXPECT_EQ(serve({bad}, unused), 2);
  }
}

// An option that names nothing of the model is a warning; the document stays what it would be
// without it.
TEST_F(CliTest, OptionsThatNameNothingWarn) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> same_as;
    std::string warning;
  };
  for (const Case& c : {
           Case{{"tris", hex(model_did), "--sub", "9:" + hex(mesh_c)}, {"tris", hex(model_did)},
                "substitution 9:0x0100000C: model 0x02000099 has no part 9 (it has 2: 0-1)"},
           Case{{"parts", hex(model_did), "--swap", "5:" + hex(red_surface) + ":" + hex(blue_surface)},
                {"parts", hex(model_did)},
                "swap 5:0x08000001:0x08000003: model 0x02000099 has no part 5 (it has 2: 0-1)"},
           Case{{"keyframes", hex(model_did), "--command", "0x45000099"},
                {"keyframes", hex(model_did), "--command", "0"},
                "command 0x45000099: motion table 0x09000001 has no cycle for command 0x45000099 in stance 0x3D; "
                "model 0x02000099 stays at rest"},
           Case{{"keyframes", hex(model_did), "--stance", "0x99"},
                {"keyframes", hex(model_did), "--stance", "0x99", "--command", "0"},
                "stance 0x99: motion table 0x09000001 names no default command for it; model 0x02000099 stays "
                "at rest"},
           Case{{"tris", hex(mesh_a), "--swap", "1:" + hex(red_surface) + ":" + hex(blue_surface)}, {"tris", hex(mesh_a)},
                "swap 1:0x08000001:0x08000003: mesh 0x0100000A is a single part (0)"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Run r = run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vantrel: warning: " + c.warning + "\n");
    // The same document, but for the command that a keyframes document says it was asked to play.
    json got = r.doc();
    json want = run(c.same_as).doc();
    got.erase("command");
    want.erase("command");
    EXPECT_EQ(got, want);
  }
}

// --overrides labels surfaces before the built-in table, on the tool and in the export; a file
// that cannot be used is an error.
TEST_F(CliTest, UserOverridesTakePrecedence) {
  const fs::path doc = dir_ / "overrides.json";
  std::ofstream(doc) << R"({"version": 1, "overrides": {"0x08000002": {"category": "Tile", "roughness": 0.3}}})";
  const json plain = run({"surface", hex(grid_surface)}).doc();
  ASSERT_NE(plain["category"], "Tile");
  for (const auto& args : {std::vector<std::string>{"--overrides", doc.string(), "surface", hex(grid_surface)},
                           std::vector<std::string>{"surface", hex(grid_surface), "--overrides", doc.string()}}) {
    const Run r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.doc()["category"], "Tile");
    EXPECT_FLOAT_EQ(r.doc()["roughness"].get<float>(), 0.3f);
    EXPECT_EQ(r.doc()["pixels"], plain["pixels"]);
  }
  // The export's material takes the user's roughness.
  ASSERT_EQ(run({"--overrides", doc.string(), "export", hex(mesh_b), "-o", (dir_ / "b.glb").string()}).status, 0);
  tinygltf::TinyGLTF loader;
  tinygltf::Model m;
  std::string error, warning;
  ASSERT_TRUE(loader.LoadBinaryFromFile(&m, &error, &warning, (dir_ / "b.glb").string())) << error;
  ASSERT_EQ(m.materials.size(), 1u);
  EXPECT_DOUBLE_EQ(m.materials[0].pbrMetallicRoughness.roughnessFactor, 0.3);

  std::ofstream(dir_ / "empty.json") << R"({"version": 1, "overrides": {}})";
  for (const char* name : {"missing.json", "empty.json"}) {
    SCOPED_TRACE(name);
    const Run r = run({"--overrides", (dir_ / name).string(), "models"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err.rfind("vantrel: --overrides ", 0), 0u) << r.err;
  }
}

// Without --source the tool runs on the built-in sample world; written out as a folder, the world
// answers the same documents.
TEST_F(SampleWorldCli, FolderOfTheSampleWorldAnswersTheSame) {
  const Run run_models = run_raw({"models"});
  ASSERT_EQ(run_models.status, 0) << run_models.err;
  const json models = run_models.doc();
  ASSERT_FALSE(models["models"].empty());
  ASSERT_FALSE(models["surfaces"].empty());
  for (const auto& m : models["models"]) {
    const auto did = m["did"].get<std::uint32_t>();
    EXPECT_EQ(m["kind"], (did >> 24) == 0x02 ? "setup" : "gfxobj");
  }

  const fs::path out = dir_ / "world";
  ASSERT_EQ(run_raw({"sample", "--out", out.string()}).status, 0);
  const auto from_folder = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--source", out.string()});
    return run_raw(args);
  };
  EXPECT_EQ(from_folder({"landblock"}).doc(), run_raw({"landblock"}).doc());
  const json listed = from_folder({"models"}).doc();
  // The folder lists every record; the sample world's own list is a choice among them.
  for (const auto& m : models["models"]) {
    EXPECT_NE(std::find(listed["models"].begin(), listed["models"].end(), m), listed["models"].end()) << m;
  }
  EXPECT_EQ(listed["surfaces"], models["surfaces"]);
  // Beside the records, the override document that labels the house's brick and roof tiles.
  const std::string brick = hex(vantrel::app::sample::surface_brick);
  const std::string roof = hex(vantrel::app::sample::surface_roof);
  const std::string overrides = (out / "overrides.json").string();
  EXPECT_EQ(from_folder({"--overrides", overrides, "surface", brick}).doc()["category"], "Stone");
  EXPECT_EQ(from_folder({"--overrides", overrides, "surface", roof}).doc()["category"], "Tile");
  EXPECT_NE(from_folder({"surface", roof}).doc()["category"], "Tile");
  for (const auto& m : models["models"]) {
    const std::string did = std::to_string(m["did"].get<std::uint32_t>());
    EXPECT_EQ(from_folder({"keyframes", did}).out, run_raw({"keyframes", did}).out) << did;
  }
}

}  // namespace

TEST_F(SampleWorldCli, ExportAllOnManyWorkersAndInShardsWritesTheSameFiles) {
  const auto files_of = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  };
  // The summary without the folder names, which differ between runs.
  const auto summary = [](const Run& r, const fs::path& folder) {
    json doc = r.doc();
    for (auto& e : doc["exported"]) e["file"] = fs::relative(e["file"].get<std::string>(), folder).string();
    return doc;
  };
  const Run one = run_raw({"export", "--all", "--jobs", "1", "-o", (dir_ / "one").string()});
  ASSERT_EQ(one.status, 0) << one.err;
  const auto want = files_of(dir_ / "one");
  ASSERT_GT(want.size(), 3u);

  const Run many = run_raw({"export", "--all", "--jobs", "3", "-o", (dir_ / "many").string()});
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(files_of(dir_ / "many"), want);
  EXPECT_EQ(summary(many, dir_ / "many"), summary(one, dir_ / "one"));

  // Images encoded once change no byte, however little memory keeps them.
  const Run small_cache = run_raw({"export", "--all", "--image-cache-mb", "1", "-o", (dir_ / "small").string()});
  vantrel::app::set_png_cache_capacity(vantrel::app::encoded_png_cache_bytes);
  ASSERT_EQ(small_cache.status, 0) << small_cache.err;
  EXPECT_EQ(files_of(dir_ / "small"), want);
  EXPECT_EQ(run_raw({"export", "--all", "--image-cache-mb", "0", "-o", (dir_ / "none").string()}).status, 2);

  // Three shards cover every model once: no model in two, the union the whole export.
  std::map<std::string, std::string> joined;
  for (int k = 1; k <= 3; ++k) {
    const fs::path folder = dir_ / ("shard" + std::to_string(k));
    const Run part = run_raw({"export", "--all", "--shard", fmt::format("{}/3", k), "-o", folder.string()});
    ASSERT_EQ(part.status, 0) << part.err;
    for (auto& [name, bytes] : files_of(folder)) EXPECT_TRUE(joined.emplace(name, std::move(bytes)).second) << name;
  }
  EXPECT_EQ(joined, want);
  EXPECT_EQ(run_raw({"export", "--all", "--shard", "1/1", "-o", (dir_ / "whole").string()}).status, 0);
  EXPECT_EQ(files_of(dir_ / "whole"), want);
}
