#pragma once
// For tests only (uses GoogleTest): every proper prefix of a valid record must fail to read.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/test_support/bytes.hpp"

namespace vantrel::test {

// Reads each proper prefix of bytes, copied to a fresh vector so that AddressSanitizer sees an
// over-read, with read(cursor) -> std::expected<T, dat::ReadError>. Each must be a short read
// whose context messages are want(n), with the cursor back at 0.
template <class Read, class Want>
void expect_every_prefix_fails(std::span<const std::uint8_t> bytes, Read read, Want want) {
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes cut = prefix(bytes, n);
    dat::ByteCursor cur(cut);
    auto r = read(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), dat::ReadError::Kind::ShortRead);
    EXPECT_EQ(context_messages(r.error()), std::vector<std::string>(want(n)));
    EXPECT_EQ(cur.position(), 0u);
  }
}

}  // namespace vantrel::test
