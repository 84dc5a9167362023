/*
 * Tests landblock JSON files end to end: writing them into a root's landblock folder, listing them
 * in id order, reading them back equal, the error text for each kind of malformed file, and how a
 * folder world loads them while leaving out the files it cannot use. A fixture gives each test a
 * fresh temporary root and deletes it afterwards. Tests that need odd inputs use its write helper
 * to put arbitrary text at any path.
 */
#include "vantrel/app/landblock_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/app/world.hpp"
#include "vantrel/test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = vantrel::app;
namespace dat = vantrel::dat;

class LandblockFiles : public testing::Test {
 protected:
  void SetUp() override { root_ = vantrel::test::fresh_test_dir("vantrel-landblock"); }
  void TearDown() override { fs::remove_all(root_); }
  // Parent folders are created first, so a test can place text at paths the landblock writer
  // itself never makes.
  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  fs::path root_;
};

TEST_F(LandblockFiles, LandblockFilesListInIdOrderAndRoundTrip) {
  dat::LandblockInfo a;
  a.id = 0x12340000;
  a.objects = {{0x02000001, {{1.5f, -2.25f, 3e-7f}, {0.5f, 0.5f, 0.5f, 0.5f}}}};
  dat::LandblockInfo b;
  b.id = 0x0000FFFF;
  b.value = 7;
  b.objects = {{0x0100A020, {{96, 70, 0}, {0.98f, 0, 0, 0.2f}}}};
  b.buildings = {{0x0200A002, {{96, 110, 0}, {1, 0, 0, 0}}, 1, 0, {{{1, 2}}, {{3}}}}};
  ASSERT_TRUE(app::write_landblock_file(root_, a).has_value());
  ASSERT_TRUE(app::write_landblock_file(root_, b).has_value());
  write(root_ / "landblock" / "notes.json", "{}");
  write(root_ / "landblock" / "0000ffff.json", "{}");  // lower-case: not a landblock file

  // Only upper-case hex names count. b (0x0000FFFF) therefore lists before a (0x12340000), and
  // notes.json and the lower-case copy of b's name are skipped.
  const auto files = app::list_landblock_files(root_);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "0000FFFF.json");
  EXPECT_EQ(files[1].filename(), "12340000.json");
  EXPECT_EQ(app::read_landblock_file(files[0]).value(), b);
  EXPECT_EQ(app::read_landblock_file(files[1]).value(), a);
  // A root with no landblock folder lists nothing rather than failing.
  EXPECT_TRUE(app::list_landblock_files(root_ / "missing").empty());
}

TEST_F(LandblockFiles, MalformedLandblockFilesAreErrors) {
  // Valid placement fields for the buildings case, so that its only fault is the entry value.
  const std::string placement = R"("model_id": "0x01000001", "origin": [0, 0, 0], "orientation": [1, 0, 0, 0])";
  // (file text, a piece of the message)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "not valid JSON"},
      {"[]", "expected an object"},
      {R"({"objects": []})", "missing id"},
      {R"({"id": -1})", "id: expected an unsigned 32-bit value"},
      {R"({"id": "0x123456789"})", "id: expected an unsigned 32-bit value"},
      {R"({"id": 4294967296})", "id: expected an unsigned 32-bit value"},
      {R"({"id": 1, "objects": {}})", "objects: expected an array"},
      {R"({"id": 1, "objects": [{"origin": [0, 0, 0]}]})", "objects[0]: missing model_id"},
      {R"({"id": 1, "objects": [{"model_id": 1, "origin": [0, 0], "orientation": [1, 0, 0, 0]}]})",
       "objects[0].origin: expected an array of 3 numbers"},
      {R"({"id": 1, "objects": [{"model_id": 1, "origin": [0, 0, 0], "orientation": [1, 0, "0", 0]}]})",
       "objects[0].orientation: expected an array of 4 numbers"},
      {R"({"id": 1, "buildings": [{)" + placement + R"(, "entries": [[70000]]}]})",
       "buildings[0].entries[0]: expected an unsigned 16-bit value"},
      {R"({"id": 1, "extra_map": [[1]]})", "extra_map: expected [key, value] pairs"},
  };
  // Every case rewrites the same file. The message is matched as a substring, so it may carry more
  // around the expected piece. 4294967296 is 2^32, one past the 32-bit range, and 70000 is above
  // 65535.
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    write(root_ / "lb.json", text);
    const auto r = app::read_landblock_file(root_ / "lb.json");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find(want), std::string::npos) << r.error();
  }
  // A file that does not exist is also an error, not an empty landblock.
  EXPECT_FALSE(app::read_landblock_file(root_ / "absent.json").has_value());
}

// A folder world reads the landblock files it can use and leaves out, with one warning each, a
// file that leads out of the folder (a link to a landblock elsewhere) or does not hold a
// landblock; a FIFO named like one is never opened.
TEST_F(LandblockFiles, AFolderWorldLeavesOutLandblockFilesItCannotUse) {
  const fs::path dir = root_ / "world";
  fs::create_directories(dir / "eor/portal");
  dat::LandblockInfo inside;
  inside.id = 0x12340000;
  dat::LandblockInfo elsewhere;
  elsewhere.id = 0x22220000;
  ASSERT_TRUE(app::write_landblock_file(dir, inside).has_value());
  ASSERT_TRUE(app::write_landblock_file(root_ / "elsewhere", elsewhere).has_value());
  // The link sits inside the world's landblock folder but points at a valid landblock file outside
  // the world root.
  fs::create_symlink(root_ / "elsewhere/landblock/22220000.json", dir / "landblock/22220000.json");
  write(dir / "landblock/33330000.json", "not json");
  // Opening a FIFO for reading blocks while it has no writer, so the test can finish only if the
  // loader never opens this file.
  ASSERT_EQ(::mkfifo((dir / "landblock/44440000.json").c_str(), 0600), 0);

  auto world = app::open_directory_world(dir);
  ASSERT_TRUE(world.has_value()) << world.error();
  // Problems come back as warning strings instead of a failed load, and world->landblocks receives
  // only the usable files.
  const std::vector<std::string> warnings = app::load_landblocks(*world);
  ASSERT_EQ(world->landblocks.size(), 1u);
  EXPECT_EQ(world->landblocks[0], inside);
  // One warning for the link and one for the non-JSON file; the FIFO draws none.
  ASSERT_EQ(warnings.size(), 2u);
  // The expected paths are built from the root the world reports rather than from dir.
  const fs::path root = world->directory->root();
  EXPECT_EQ(warnings[0], "landblock file " + (root / "landblock/22220000.json").string() + " left out: it leads outside " +
                             root.string());
  EXPECT_EQ(warnings[1], "landblock file left out: " + (root / "landblock/33330000.json").string() + ": not valid JSON");
}

}  // namespace
