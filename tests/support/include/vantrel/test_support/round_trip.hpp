#pragma once
// For tests only (uses GoogleTest): a record's writer and reader agree.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"

namespace vantrel::test {

// Packs want (Record::pack), reads the bytes back (Record::unpack) and packs again: the record
// read is equal to want, exactly size bytes are written and consumed, and both packs give
// identical bytes.
template <class Record>
void expect_pack_round_trip(const Record& want, std::size_t size) {
  dat::ByteBuffer buf;
  ASSERT_TRUE(want.pack(buf).has_value());
  const std::vector<std::uint8_t> bytes = buf.take();
  EXPECT_EQ(bytes.size(), size);
  dat::ByteCursor cur(bytes);
  EXPECT_EQ(Record::unpack(cur).value(), want);
  EXPECT_EQ(cur.position(), bytes.size());
  dat::ByteBuffer again;
  ASSERT_TRUE(want.pack(again).has_value());
  EXPECT_EQ(again.bytes(), bytes);
}

}  // namespace vantrel::test
