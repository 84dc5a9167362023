/*
 * Checks the resource sources. InMemorySource serves copies of stored records keyed by namespace
 * and file ID. DID type tests look only at an ID's top byte. FetchBudget wraps a source and stops
 * serving once the bytes it has served pass a byte limit. A local SizedSource also reports record
 * sizes, so the budget can refuse an oversized record before reading it.
 */
#include "vantrel/dat/resource_source.hpp"

#include <gtest/gtest.h>

using namespace vantrel::dat;

TEST(InMemorySource, ServesFreshCopiesUnderTheirNamespaceOnly) {
  InMemorySource source;
  // Inserted without a namespace, the record is found below under "eor/portal".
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
  // The ID appears in the message as eight uppercase hex digits.
  EXPECT_EQ(missing.error().message(), "File ID 02000099 not found in provider");
}

TEST(Did, OnlyTheTopByteDecidesTheType) {
  // The top byte selects the type (01 GfxObj, 02 SetupModel, 09 MotionTable), and the lower 24
  // bits are ignored.
  EXPECT_TRUE(is_did_type(0x01FFFFFF, DidType::GfxObj));
  EXPECT_FALSE(is_did_type(0x01FFFFFF, DidType::SetupModel));
  EXPECT_TRUE(is_did_type(0x02000000, DidType::SetupModel));
  EXPECT_TRUE(is_did_type(0x09000000, DidType::MotionTable));
  EXPECT_FALSE(is_did_type(0x00000009, DidType::MotionTable));
}

namespace {

// A source that tells record sizes and counts the records it reads.
class SizedSource final : public ResourceSource {
 public:
  // Holds the inner source by reference, so the inner source must outlive the wrapper.
  explicit SizedSource(const InMemorySource& inner) : inner_(inner) {}
  std::expected<Bytes, DatError> get_file_by_key(const FileKey& key) const override {
    // reads is mutable so this const override can count the record fetches it serves.
    ++reads;
    return inner_.get_file_by_key(key);
  }
  std::optional<std::uint64_t> record_size(const FileKey& key) const override {
    // Sizes come from fetching the record from the inner source directly, so asking for a size
    // does not change reads.
    auto bytes = inner_.get_file_by_key(key);
    return bytes ? std::optional<std::uint64_t>(bytes->size()) : std::nullopt;
  }
  mutable int reads = 0;

 private:
  const InMemorySource& inner_;
};

}  // namespace

TEST(FetchBudget, ServesRecordsUntilTheirBytesPassTheBudgetThenRefusesEveryRequest) {
  InMemorySource source;
  source.insert(0x01000001, Bytes(4, 1));
  source.insert(0x01000002, Bytes(6, 2));
  source.insert(0x01000003, Bytes(1, 3));

  // A budget of 10 bytes over the three records of 4, 6 and 1 bytes.
  const FetchBudget budget(source, 10);
  EXPECT_EQ(fetch_portal(budget, 0x01000001).value(), Bytes(4, 1));
  EXPECT_EQ(fetch_portal(budget, 0x01000002).value(), Bytes(6, 2));  // exactly the budget
  // A missing record passes the source's error through and adds nothing to the served bytes.
  EXPECT_EQ(fetch_portal(budget, 0x0100FFFF).error().message(), "File ID 0100FFFF not found in provider");
  EXPECT_FALSE(budget.exceeded());
  EXPECT_EQ(budget.served_bytes(), 10u);

  // 10 + 1 passes the budget, so the record is refused and the budget is marked exceeded.
  const auto passed = fetch_portal(budget, 0x01000003);
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error().message(), "Other error: fetch budget of 10 bytes spent");
  EXPECT_TRUE(budget.exceeded());
  // Once spent, nothing more is served, not even a record that was served before.
  EXPECT_EQ(fetch_portal(budget, 0x01000001).error().message(), "Other error: fetch budget of 10 bytes spent");

  // A source that tells sizes has a record too large for what is left refused before reading it.
  const SizedSource sized(source);
  const FetchBudget small(sized, 5);
  // The 4-byte record fits the 5-byte budget and is read once.
  EXPECT_TRUE(fetch_portal(small, 0x01000001).has_value());
  EXPECT_EQ(sized.reads, 1);
  // Only 1 byte is left for a 6-byte record, so it is refused without a read, as reads staying at
  // 1 shows.
  EXPECT_FALSE(fetch_portal(small, 0x01000002).has_value());
  EXPECT_EQ(sized.reads, 1);
  EXPECT_TRUE(small.exceeded());
  // The budget forwards size queries to its source.
  EXPECT_EQ(small.record_size({portal_namespace, 0x01000002}), 6u);
}
