/*
 * Checks how a folder-backed record source maps a namespace and id to a file path, and which names
 * it refuses to serve. Each test builds a tree under a fresh root from the fixture, using
 * write_record_file or hand-made files, links, folders and FIFOs. It then opens a DirectorySource
 * on the data folder and reads through fetch_portal, get_file_by_key, list, list_checked and
 * record_size. Expected failures pin down both the error kind and the exact message, including the
 * resolved path under root().
 */
#include "vantrel/app/directory_source.hpp"
#include "vantrel/test_support/fifo_watchdog.hpp"
#include "vantrel/test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

class DirectorySourceTest : public testing::Test {
 protected:
  // Every test gets its own root, and its data folder exists before any source is opened on it.
  void SetUp() override {
    root_ = vantrel::test::fresh_test_dir("vantrel-dirsource");
    fs::create_directories(root_ / "data");
  }
  // remove_all deletes links as links without following them, so link targets are removed only
  // because they also sit under root_.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

}  // namespace

TEST_F(DirectorySourceTest, ServesRecordFilesByNamespaceAndUpperCaseHexName) {
  // The id 0x0100ABCD becomes the name 0100ABCD.bin: eight upper-case hex digits, under the
  // namespace's folders.
  ASSERT_TRUE(app::write_record_file(root_ / "data", "eor/portal", 0x0100ABCD, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(fs::exists(root_ / "data/eor/portal/0100ABCD.bin"));
  const app::DirectorySource source(root_ / "data");
  EXPECT_EQ(dat::fetch_portal(source, 0x0100ABCD).value(), (dat::Bytes{1, 2, 3}));
  EXPECT_EQ(source.list("eor/portal"), (std::vector<std::uint32_t>{0x0100ABCD}));

  auto missing = dat::fetch_portal(source, 0x0100ABCE);
  ASSERT_FALSE(missing.has_value());
  // The missing id is printed in the same eight-digit upper-case form as the file name.
  EXPECT_EQ(missing.error().message(), "File ID 0100ABCE not found in provider");
}

TEST_F(DirectorySourceTest, NamespacesAndLinksNeverLeaveTheFolder) {
  std::ofstream(root_ / "secret.bin") << "secret";
  fs::create_directories(root_ / "data/eor/portal");
  // The link sits at the exact path of a well-formed record, so only the rule on following links
  // can refuse it.
  fs::create_symlink(root_ / "secret.bin", root_ / "data/eor/portal/01000001.bin");
  const app::DirectorySource source(root_ / "data");

  // These namespaces climb out, are absolute, hold an empty or backslashed segment, or are empty.
  // Each is reported as InvalidNamespace, a different kind from the PathError that a real lookup
  // gives.
  for (const char* ns : {"..", "../data", "/etc", "eor/../..", "eor//portal", "eor\\portal", ""}) {
    SCOPED_TRACE(ns);
    auto r = source.get_file_by_key({ns, 0x01000001});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is<dat::DatError::InvalidNamespace>());
  }
  auto linked = dat::fetch_portal(source, 0x01000001);
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().is<dat::DatError::PathError>());
}

TEST_F(DirectorySourceTest, UnreadableEntriesAreReportedNotFatal) {
  // A name that exists but cannot be opened as a file fails with PathError, not with not-found.
  fs::create_directories(root_ / "data/eor/portal/02000001.bin");  // a folder where a file should be
  const app::DirectorySource source(root_ / "data");
  auto r = dat::fetch_portal(source, 0x02000001);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<dat::DatError::PathError>());
  EXPECT_TRUE(r.error().message().starts_with("Failed to open file at "));
}

TEST_F(DirectorySourceTest, AnEmptyRecordFileIsNamedAndAnUnlistableFolderSaysWhy) {
  // Writing zero bytes succeeds; only reading treats the empty record as corruption.
  ASSERT_TRUE(app::write_record_file(root_ / "data", "eor/portal", 0x02000002, std::vector<std::uint8_t>{}));
  const app::DirectorySource source(root_ / "data");
  auto empty = dat::fetch_portal(source, 0x02000002);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Corruption detected: record file " + (source.root() / "eor/portal/02000002.bin").string() +
                                         " is empty");

  // list_checked reports why listing failed, while list turns the same failure into an empty
  // result.
  const auto unlisted = source.list_checked("eor/other");
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(unlisted.error(), "cannot list " + (source.root() / "eor/other").string() + ": No such file or directory");
  EXPECT_TRUE(source.list("eor/other").empty());
}

// Only a regular file is read: a FIFO named like a record is refused without waiting for a writer
// (the watchdog ends the wait, and fails the test, should it ever block), and a size is told only
// for a regular file.
TEST_F(DirectorySourceTest, AFifoNamedLikeARecordIsRefusedWithoutBlocking) {
  fs::create_directories(root_ / "data/eor/portal");
  const fs::path fifo = root_ / "data/eor/portal/01000D05.bin";
  // Opening a FIFO for reading in the usual way would wait for a writer, which is the hang this
  // test guards against.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(app::write_record_file(root_ / "data", "eor/portal", 0x01000D06, std::vector<std::uint8_t>{1, 2, 3}));
  const app::DirectorySource source(root_ / "data");

  // The watchdog is made before the fetch so that it can end a blocked open.
  const test::FifoWatchdog watchdog(fifo);
  const auto r = dat::fetch_portal(source, 0x01000D05);
  EXPECT_FALSE(watchdog.fired()) << "reading the FIFO blocked";
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Corruption detected: record file " + (source.root() / "eor/portal/01000D05.bin").string() +
                                     " is not a regular file");
  const auto key = [](std::uint32_t did) { return dat::FileKey{dat::portal_namespace, did}; };
  // FIFO, 3-byte regular file and absent id: only the regular file has a size.
  EXPECT_EQ(source.record_size(key(0x01000D05)), std::nullopt);
  EXPECT_EQ(source.record_size(key(0x01000D06)), 3u);
  EXPECT_EQ(source.record_size(key(0x01000D07)), std::nullopt);
}

// Links are followed while they stay inside the folder, whether relative or absolute (openat2
// refuses the absolute ones, and the resolving path serves them), and refused with "permission
// denied" as soon as they lead out, from the record itself or from a folder on the way; the
// record's size is told exactly when its bytes are served.
TEST_F(DirectorySourceTest, LinksAreFollowedInsideTheFolderAndRefusedOutside) {
  const fs::path data = root_ / "data";
  fs::create_directories(data / "eor/portal");
  fs::create_directories(data / "kept");
  fs::create_directories(root_ / "outside/portal");
  std::ofstream(data / "kept/inside.bin") << "in";
  std::ofstream(root_ / "secret.bin") << "secret";
  std::ofstream(root_ / "outside/portal/01000001.bin") << "secret";
  // eor2 is a folder link leading out of data; it is used by the final check.
  fs::create_directory_symlink(root_ / "outside", data / "eor2");

  struct Case {
    std::uint32_t did;
    fs::path target;  // of the link DATA/eor/portal/DDDDDDDD.bin
    const char* want;  // the bytes, or the error message's end
  };
  const fs::path portal = data / "eor/portal";
  // Links to kept/inside.bin, relative or absolute, are served. Both links to secret.bin leave
  // data and are refused. The dangling link inside data reads as not found rather than as refused.
  for (const Case& c : {Case{0x01000011, "../../kept/inside.bin", "in"},
                        Case{0x01000012, data / "kept/inside.bin", "in"},
                        Case{0x01000013, "../../../secret.bin", ": Permission denied"},
                        Case{0x01000014, root_ / "secret.bin", ": Permission denied"},
                        Case{0x01000015, "../../kept/missing.bin", "File ID 01000015 not found in provider"}}) {
    SCOPED_TRACE(c.target.string());
    fs::create_symlink(c.target, portal / fmt::format("{:08X}.bin", c.did));
    // The source is opened after each new link, so it sees that case's tree.
    const app::DirectorySource source(data);
    const auto r = dat::fetch_portal(source, c.did);
    const auto size = source.record_size({dat::portal_namespace, c.did});
    if (std::string(c.want) == "in") {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(std::string(r->begin(), r->end()), "in");
      EXPECT_EQ(size, 2u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().message().ends_with(c.want)) << r.error().message();
      EXPECT_EQ(size, std::nullopt);
    }
  }

  const app::DirectorySource source(data);
  // eor2/portal is a valid namespace; the refusal comes from the folder link on the way, not from
  // the record file.
  const auto through_folder = source.get_file_by_key({"eor2/portal", 0x01000001});
  ASSERT_FALSE(through_folder.has_value());
  EXPECT_EQ(through_folder.error().message(),
            "Failed to open file at " + (source.root() / "eor2/portal/01000001.bin").string() + ": Permission denied");
}
