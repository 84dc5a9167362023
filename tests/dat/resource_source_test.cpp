#include "vantrel/dat/resource_source.hpp"

#include <gtest/gtest.h>

using namespace vantrel::dat;

TEST(InMemorySource, ServesFreshCopiesUnderTheirNamespaceOnly) {
  InMemorySource source;
  source.insert(0x01000001, {1, 2, 3});
  source.insert("other/ns", 0x01000002, {9});

  auto a = source.get_file_by_key({"eor/portal", 0x01000001});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, (Bytes{1, 2, 3}));
  a->at(0) = 42;  // the caller owns its copy
  EXPECT_EQ(source.get_file_by_key({"eor/portal", 0x01000001}).value(), (Bytes{1, 2, 3}));

  auto miss = source.get_file_by_key({"eor/portal", 0x01000002});  // same id, other namespace
  ASSERT_FALSE(miss.has_value());
  ASSERT_NE(miss.error().get_if<DatError::NotFound>(), nullptr);
  EXPECT_EQ(miss.error().get_if<DatError::NotFound>()->file_id, 0x01000002u);

  auto missing = source.get_file_by_key({"eor/portal", 0x02000099});
  EXPECT_EQ(missing.error().message(), "File ID 02000099 not found in provider");
}

TEST(Did, OnlyTheTopByteDecidesTheType) {
  EXPECT_TRUE(is_did_type(0x01FFFFFF, DidType::GfxObj));
  EXPECT_FALSE(is_did_type(0x01FFFFFF, DidType::SetupModel));
  EXPECT_TRUE(is_did_type(0x02000000, DidType::SetupModel));
  EXPECT_TRUE(is_did_type(0x09000000, DidType::MotionTable));
  EXPECT_FALSE(is_did_type(0x00000009, DidType::MotionTable));
}
