/*
 * Tests the surface override table. parse_overrides_str reads a JSON document (a version plus an
 * overrides object keyed by hex DID) into an OverrideTable of optional category, roughness and
 * normal scale, warning on stderr. lookup, the shipped table and classify_with_overrides build on
 * that table. Each parse is wrapped in a stderr capture, so tests compare both the table and the
 * exact warning text. Per-entry problems skip only that entry or field with one warning line.
 * Structural errors empty the whole table with a single failure line.
 */
#include "vantrel/web/surface_overrides.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

using namespace vantrel::web;
using vantrel::dat::SurfaceCategory;
using vantrel::dat::SurfaceStats;
using C = SurfaceCategory;

namespace {

// What one parse returned, together with everything written to stderr during it.
struct Parsed {
  OverrideTable table;
  std::string warnings;
};

Parsed parse_capturing(std::string_view text) {
  // Capture starts before the parse and is read right after it, so only this call's warnings land
  // in the result.
  testing::internal::CaptureStderr();
  auto table = parse_overrides_str(text);
  return {std::move(table), testing::internal::GetCapturedStderr()};
}

// {"version":1,"overrides":{"<key>":<entry>}}
std::string one_entry(std::string_view key, std::string_view entry, int version = 1) {
  // Key and entry are pasted in raw, so a caller can pass a key with its quotes or backslashes
  // already escaped.
  return "{\"version\":" + std::to_string(version) + ",\"overrides\":{\"" + std::string(key) + "\":" +
         std::string(entry) + "}}";
}

// An entry with only a category.
OverrideEntry cat(C c) { return {c, std::nullopt, std::nullopt}; }

// The fixed start of the single line a rejected document prints. The parser's error text that
// follows is not checked.
const std::string failure_prefix = "surface_overrides: failed to parse override JSON — returning empty map. Error: ";

}  // namespace

TEST(ParseOverrides, ReadsEntriesAndWarnsExactly) {
  struct Case {
    std::string text;
    OverrideTable want;
    std::string warnings;
  };
  // An unknown category label warns and drops just that field; the entry stays only if another
  // field is set. A category that is not a string is dropped silently. An entry left with nothing
  // is not stored. Null fields count as absent. Labels are case-sensitive. A version other than 1
  // only warns.
  const Case cases[] = {
      {R"({"version":1,"overrides":{}})", {}, ""},
      {one_entry("0x06001234", R"({"category":"Stone"})"), {{0x06001234, cat(C::Stone)}}, ""},
      {R"({"version":1,"overrides":{"0x06001234":{"category":"Wood"},"06005678":{"category":"Tile","notes":"x"}}})",
       {{0x06001234, cat(C::Wood)}, {0x06005678, cat(C::Tile)}},
       ""},
      {one_entry("not-a-did", R"({"category":"Stone"})"), {},
       "surface_overrides: invalid DID key \"not-a-did\" — skipping entry\n"},
      {one_entry("0x06000001", R"({"category":null,"roughness":0.7})"),
       {{0x06000001, {std::nullopt, 0.7f, std::nullopt}}},
       ""},
      {one_entry("0x06000001", R"({"category":"Plasma","roughness":0.5})"),
       {{0x06000001, {std::nullopt, 0.5f, std::nullopt}}},
       "surface_overrides: unknown category \"Plasma\" for 0x06000001 — skipping field\n"},
      {one_entry("6000001", R"({"category":"Plasma"})"), {},
       "surface_overrides: unknown category \"Plasma\" for 6000001 — skipping field\n"},
      {one_entry("1", R"({"category":"stone","normal_scale":2})"), {{1, {std::nullopt, std::nullopt, 2.0f}}},
       "surface_overrides: unknown category \"stone\" for 1 — skipping field\n"},
      // Categories that are not texts mean none, silently.
      {one_entry("1", R"({"category":5,"normal_scale":1.5})"), {{1, {std::nullopt, std::nullopt, 1.5f}}}, ""},
      {one_entry("1", R"({"category":[],"roughness":1})"), {{1, {std::nullopt, 1.0f, std::nullopt}}}, ""},
      {one_entry("1", R"({"category":true})"), {}, ""},
      {one_entry("1", R"({"notes":"nothing to override"})"), {}, ""},
      {one_entry("1", R"({"category":"Snow","roughness":null})"), {{1, cat(C::Snow)}}, ""},
      // Numbers past the float range become infinities rather than undefined conversions.
      {one_entry("1", R"({"roughness":1e39,"normal_scale":-1e300})"),
       {{1, {std::nullopt, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}}},
       ""},
      {one_entry("1", R"({"roughness":3.4028235e38})"), {{1, {std::nullopt, std::numeric_limits<float>::max(), std::nullopt}}}, ""},
      {one_entry("1", R"({"category":"Lava"})", 2), {{1, cat(C::Lava)}},
       "surface_overrides: unsupported version 2 (expected 1) — proceeding anyway\n"},
      {one_entry(R"(a\"b\\c)", R"({"category":"Lava"})"), {},
       "surface_overrides: invalid DID key \"a\\\"b\\\\c\" — skipping entry\n"},
  };
  // The last case's key decodes to a quote and a backslash, and its warning shows the key escaped
  // again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = parse_capturing(c.text);
    EXPECT_EQ(got.table, c.want);
    EXPECT_EQ(got.warnings, c.warnings);
  }
}

TEST(ParseOverrides, DidKeysAreHexWithPrefixesStripped) {
  struct Case {
    const char* key;
    std::optional<std::uint32_t> want;
  };
  // Keys need no prefix and must fit 32 bits by value: sixteen digits with leading zeros pass,
  // while 100000000 does not. Empty, negative, space-led and non-hex keys fail.
  for (const Case& c : {Case{"0x06001234", 0x06001234}, Case{"0X06001234", 0x06001234}, Case{"06005678", 0x06005678},
                        Case{"0x0x0X0Xab", 0xAB}, Case{"0X0x1", std::nullopt}, Case{"+ff", 0xFF},
                        Case{"0x+FF", 0xFF}, Case{"++1", std::nullopt}, Case{"+", std::nullopt},
                        Case{"", std::nullopt}, Case{"0x", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"0000000012345678", 0x12345678}, Case{"FFFFFFFF", 0xFFFFFFFF},
                        Case{"100000000", std::nullopt}, Case{" 1", std::nullopt}, Case{"1g", std::nullopt}}) {
    SCOPED_TRACE(c.key);
    const auto got = parse_capturing(one_entry(c.key, R"({"category":"Metal"})"));
    // A valid key gives exactly one entry and no output. An invalid one gives an empty table and
    // exactly the skip warning, naming the key as written.
    if (c.want) {
      EXPECT_EQ(got.table, (OverrideTable{{*c.want, cat(C::Metal)}}));
      EXPECT_EQ(got.warnings, "");
    } else {
      EXPECT_TRUE(got.table.empty());
      EXPECT_EQ(got.warnings, "surface_overrides: invalid DID key \"" + std::string(c.key) + "\" — skipping entry\n");
    }
  }
}

TEST(ParseOverrides, MalformedDocumentsGiveAnEmptyTableAndOneWarning) {
  // Each text fails as a whole: missing version or overrides, a version that is not a non-negative
  // integer within 32 bits, overrides that are not an object, or a field of the wrong type in any
  // entry.
  for (const std::string& text :
       {std::string("not json at all {{"), std::string(""), std::string("[]"), std::string(R"({"overrides":{}})"),
        std::string(R"({"version":1})"), std::string(R"({"version":"1","overrides":{}})"),
        std::string(R"({"version":-1,"overrides":{}})"), std::string(R"({"version":1.0,"overrides":{}})"),
        std::string(R"({"version":4294967296,"overrides":{}})"), std::string(R"({"version":1,"overrides":[]})"),
        one_entry("1", "5"), one_entry("1", R"({"category":"Stone","roughness":"rough"})"),
        // A bad entry spoils the whole document, even after a good one.
        std::string(R"({"version":2,"overrides":{"1":{"category":"Stone"},"2":{"normal_scale":[1]}}})")}) {
    SCOPED_TRACE(text);
    const auto got = parse_capturing(text);
    EXPECT_TRUE(got.table.empty());
    EXPECT_THAT(got.warnings, testing::StartsWith(failure_prefix));
    // Exactly one line: no per-entry or version warning is printed next to the failure, even for
    // the version-2 document.
    EXPECT_EQ(std::count(got.warnings.begin(), got.warnings.end(), '\n'), 1);
    EXPECT_TRUE(got.warnings.ends_with("\n"));
  }
}

TEST(ParseOverrides, EveryLabelMapsToItsCode) {
  const char* labels[] = {"Stone", "Wood", "Metal", "Sand",  "Lava", "Water",  "Foliage",
                          "Cloth", "Dirt", "Snow",  "Brick", "Tile", "Generic"};
  std::string text = R"({"version":1,"overrides":{)";
  // Keys are the single hex digits 0 to c, so entry i has DID i and label labels[i].
  for (int i = 0; i < 13; ++i) text += (i ? "," : "") + std::string("\"") + "0123456789abc"[i] + "\":{\"category\":\"" + labels[i] + "\"}";
  text += "}}";
  const auto got = parse_capturing(text);
  ASSERT_EQ(got.table.size(), 13u);
  // The label order matches the enum's numeric codes 0 to 12.
  for (std::uint32_t i = 0; i < 13; ++i) EXPECT_EQ(got.table.at(i).category, static_cast<SurfaceCategory>(i)) << i;
  EXPECT_EQ(got.warnings, "");
}

TEST(ParseOverrides, LookupFindsOnlyTableEntries) {
  const auto table = parse_overrides_str(one_entry("0x06001234", R"({"category":"Stone"})"));
  ASSERT_NE(lookup(table, 0x06001234), nullptr);
  EXPECT_EQ(lookup(table, 0x06001234)->category, C::Stone);
  // A DID missing from the table gives a null pointer, not a default entry.
  EXPECT_EQ(lookup(table, 0xDEADBEEF), nullptr);
}

TEST(ShippedOverrides, HoldsTheAuditedTable) {
  const auto doc = shipped_overrides_document();
  // Pins the shipped text's layout, with two-space indents and a first key beginning 0x08.
  EXPECT_TRUE(doc.starts_with("{\n  \"version\": 1,\n  \"overrides\": {\n    \"0x08"));
  const auto got = parse_capturing(doc);
  EXPECT_EQ(got.warnings, "");
  // Parsing the shipped text must reproduce the compiled-in map without warnings, so the text and
  // the map cannot drift apart.
  EXPECT_EQ(got.table, surface_overrides_map());
  const OverrideTable want{
      {0x080000DD, cat(C::Generic)}, {0x0800073E, cat(C::Cloth)}, {0x080008CA, cat(C::Cloth)},
      {0x080008F3, cat(C::Dirt)},    {0x08000914, cat(C::Stone)}, {0x080001B5, cat(C::Stone)},
      {0x08000262, cat(C::Stone)},   {0x08000497, cat(C::Stone)},
      {0x080006E2, {C::Generic, 0.25f, std::nullopt}},
      {0x080007E6, {C::Generic, 0.3f, std::nullopt}}};
  EXPECT_EQ(surface_overrides_map(), want);
  // Every entry carries its audit note.
  std::size_t notes = 0;
  // Counts occurrences of the notes key; each search starts at at + 1 to move past the previous
  // match.
  for (auto at = doc.find("\"notes\": \""); at != std::string_view::npos; at = doc.find("\"notes\": \"", at + 1)) ++notes;
  EXPECT_EQ(notes, 10u);
}

TEST(ClassifyWithOverrides, TableWinsWhereItHasACategory) {
  SurfaceStats white;  // bright, even, unsaturated: the heuristic says Snow
  white.mean_r = white.mean_g = white.mean_b = white.lum_mean = 1.0f;
  ASSERT_EQ(vantrel::dat::classify(white, 0), C::Snow);

  // A DID absent from the table keeps the heuristic's category and leaves roughness and normal
  // scale as NaN, meaning no override.
  const auto plain = classify_with_overrides(white, 0, 0x08FFFFFF);
  EXPECT_EQ(plain.category, C::Snow);
  EXPECT_TRUE(std::isnan(plain.roughness));
  EXPECT_TRUE(std::isnan(plain.normal_scale));

  EXPECT_EQ(classify_with_overrides(white, 0, 0x080000DD).category, C::Generic);
  // Even with a different second argument, the table's category wins. Its roughness passes
  // through, while the unset normal scale stays NaN.
  const auto glass = classify_with_overrides(white, 0x10, 0x080006E2);
  EXPECT_EQ(glass.category, C::Generic);
  EXPECT_EQ(glass.roughness, 0.25f);
  EXPECT_TRUE(std::isnan(glass.normal_scale));
}
