/*
 * Checks the two renderings of DatError: the display text, which message() and fmt formatting must
 * produce identically, and the debug() form, which names the variant and its fields. It also
 * checks that ReadError text gives the byte position and then the context frames, innermost first.
 */
#include "vantrel/dat/error.hpp"

#include <gtest/gtest.h>

using namespace vantrel::dat;

// Every case is checked through message() and through fmt::format, so the formatter cannot drift
// from message(). File ids print as eight zero-padded upper-case hex digits: 0x1A becomes
// 0000001A.
TEST(DatError, DisplayTexts) {
  struct Case {
    DatError error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {DatError::Io{std::make_error_code(std::errc::permission_denied)}, "IO error: Permission denied"},
      {ReadError::short_read(3), "Binary read error: failed to fill whole buffer at byte 3"},
      {DatError::NotFound{0x02000099}, "File ID 02000099 not found in provider"},
      {DatError::DuplicateId{0x1A}, "Duplicate File ID 0000001A detected"},
      {DatError::DuplicateNamespacedId{"eor/portal", 0x01000001},
       "Duplicate namespaced file eor/portal:01000001 detected"},
      {DatError::InvalidMagic{"DAT"}, "Invalid magic for format: DAT"},
      {DatError::UnsupportedVersion{3}, "Unsupported version: 3"},
      {DatError::InvalidNamespace{"x/y"}, "Invalid namespace: x/y"},
      {DatError::Corruption{"bad block"}, "Corruption detected: bad block"},
      {DatError::DecompressionFailed{0xABCDEF}, "Failed to recover compressed file 00ABCDEF"},
      {DatError::PathError{"/no/such", std::make_error_code(std::errc::no_such_file_or_directory)},
       "Failed to open file at /no/such: No such file or directory"},
      {DatError::Other{"something"}, "Other error: something"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.want);
    EXPECT_EQ(fmt::format("{}", c.error), c.want);
  }
}

TEST(DatError, DebugFormNamesTheVariant) {
  // debug() prints ids in decimal, so 0x02000099 appears as 33554585 (33554432 + 153) and
  // 0x01000001 as 16777217.
  EXPECT_EQ(DatError(DatError::NotFound{0x02000099}).debug(), "NotFound(33554585)");
  EXPECT_EQ(DatError(DatError::DuplicateNamespacedId{"eor/portal", 0x01000001}).debug(),
            "DuplicateNamespacedId { namespace: \"eor/portal\", file_id: 16777217 }");
  EXPECT_EQ(DatError(DatError::Other{"x"}).debug(), "Other(\"x\")");
  EXPECT_EQ(DatError(DatError::UnsupportedVersion{3}).debug(), "UnsupportedVersion(3)");
  // Only the prefix is pinned for PathError and BinRead, because the rest comes from the nested
  // error code or ReadError.
  EXPECT_TRUE(DatError(DatError::PathError{"/a", std::make_error_code(std::errc::io_error)})
                  .debug()
                  .starts_with("PathError { path: \"/a\", source: "));
  EXPECT_TRUE(DatError(ReadError::short_read(0)).debug().starts_with("BinRead(ReadError { kind: ShortRead"));
}

TEST(ReadError, TextCarriesKindPositionAndFramesInnermostFirst) {
  ReadError e = ReadError::short_read(27);
  // add_context returns the error itself, so the calls chain. The frame added first ('z') is the
  // innermost one and is printed first.
  e.add_context("z", "Quaternion", "q.hpp", 1).add_context("orientation", "Frame", "f.hpp", 2);
  EXPECT_EQ(e.to_string(),
            "failed to fill whole buffer at byte 27; While parsing field 'z' in Quaternion; "
            "While parsing field 'orientation' in Frame");
  ASSERT_EQ(e.context().size(), 2u);
  // Frames are stored in the order they were added, so index 1 is the outer 'orientation' frame
  // with its file and line.
  EXPECT_EQ(e.context()[1].file, "f.hpp");
  EXPECT_EQ(e.context()[1].line, 2u);
  // A custom message gets " at byte N" appended, and with no frames nothing else follows.
  EXPECT_EQ(ReadError::message(8, "boom").to_string(), "boom at byte 8");
}
