/*
 * Checks the text parsers for DIDs and for colon-separated substitution, swap and overlay lists.
 * parse_did yields std::nullopt for any text it rejects, and each list parser does the same for a
 * whole entry when any field fails.
 */
#include "vantrel/app/args.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using vantrel::app::parse_did;
using vantrel::app::parse_overlay;
using vantrel::app::parse_substitution;
using vantrel::app::parse_swap;
using vantrel::web::PaletteOverlay;
using vantrel::web::PartSubstitution;
using vantrel::web::TextureSwap;

TEST(ArgsParseDid, AcceptsHexAndDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> want;
  };
  // Signs, a leading space, a bare "0x" and values above 0xFFFFFFFF all give nullopt. "0X1f" shows
  // that the prefix and the hex digits are read in either case.
  for (const Case& c : {Case{"0x02000099", 0x02000099u}, Case{"0X1f", 0x1Fu}, Case{"33554585", 33554585u},
                        Case{"0", 0u}, Case{"4294967295", 0xFFFFFFFFu}, Case{"4294967296", std::nullopt},
                        Case{"0x123456789", std::nullopt}, Case{"0x", std::nullopt}, Case{"", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"+1", std::nullopt}, Case{" 1", std::nullopt},
                        Case{"0x-1", std::nullopt}, Case{"12ab", std::nullopt}}) {
    // Labels each failure with the input text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_did(c.text), c.want);
  }
}

// The command line and the HTTP API share these rules: numbers in either form, part indices and
// palette positions within a byte, exactly the named number of fields.
TEST(ArgsLists, OneRuleSetForSubstitutionsSwapsAndOverlays) {
  EXPECT_EQ(parse_substitution("3:0x01000010"), (PartSubstitution{3, 0x01000010}));
  EXPECT_EQ(parse_substitution("0x0A:16777232"), (PartSubstitution{10, 0x01000010}));
  EXPECT_EQ(parse_swap("0:0x08000001:0x08000002"), (TextureSwap{0, 0x08000001, 0x08000002}));
  EXPECT_EQ(parse_overlay("0x04000001:16:0x4"), (PaletteOverlay{0x04000001, 16, 4}));
  // 255 is the highest part index or palette value accepted; 256 fails below.
  EXPECT_EQ(parse_overlay("0x04000001:255:255"), (PaletteOverlay{0x04000001, 255, 255}));
  // "1: 5" fails because spaces are not trimmed, and empty fields fail too.
  for (const char* bad : {"256:0x01000010", "1", "1:2:3", ":0x01000010", "1:", "-1:5", "1: 5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_substitution(bad), std::nullopt);
  }
  // In "0:1:0x100000000" the last field needs more than 32 bits.
  for (const char* bad : {"0:1", "0:1:2:3", "256:1:2", "0::2", "0:1:0x100000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_swap(bad), std::nullopt);
  }
  for (const char* bad : {"1:2", "1:256:1", "1:1:256", "1:2:3:4", "x:1:1", "1:0x:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_overlay(bad), std::nullopt);
  }
}

}  // namespace
