#pragma once
// Truncation checks for record readers.

#include <gtest/gtest.h>

#include <cstddef>
#include <span>

#include "vantrel/dat/byte_cursor.hpp"
#include "vantrel/test_support/bytes.hpp"

namespace vantrel::test {

// Decodes every proper prefix of a valid record, each copied to a vector of exactly that length
// so that AddressSanitizer sees a read past the cut, and expects a short read reported at or
// before the cut. check(n, error) may add assertions of its own.
template <class Decode, class Check>
void expect_every_prefix_short(std::span<const std::uint8_t> bytes, Decode decode, Check check) {
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(::testing::Message() << "prefix of " << n << " bytes");
    const Bytes cut = prefix(bytes, n);
    dat::ByteCursor cur(cut);
    auto r = decode(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), dat::ReadError::Kind::ShortRead);
    EXPECT_LE(r.error().position(), n);
    check(n, r.error());
  }
}

template <class Decode>
void expect_every_prefix_short(std::span<const std::uint8_t> bytes, Decode decode) {
  expect_every_prefix_short(bytes, decode, [](std::size_t, const dat::ReadError&) {});
}

}  // namespace vantrel::test
