// The counted-list reader every record uses: bounded reservation, negative counts, where a list
// cut short fails, and the all-or-nothing integer lists.
#include "counted_list.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/dat/graphics.hpp"
#include "vantrel/test_support/bytes.hpp"

using namespace vantrel::dat;
using vantrel::test::context_messages;
using vantrel::test::hex;
using vantrel::test::prefix;

namespace {

using Strings = std::vector<std::string>;

Bytes frames(std::size_t n) {
  ByteBuffer buf;
  for (std::size_t i = 0; i < n; ++i) {
    const float f = static_cast<float>(i);
    (void)write_record(buf, Frame{{f, 0, 0}, {1, 0, 0, 0}});
  }
  return buf.take();
}

}  // namespace

TEST(CountedList, FixedSizeListsReadWholeOrFailInTheElementThatRanOut) {
  const Bytes bytes = frames(3);  // 84 bytes
  struct Case {
    std::size_t have;      // bytes present
    std::uint64_t count;   // elements asked for
    std::size_t fail_at;   // 0: reads
    Strings frames;        // of the failure
  };
  const Case cases[] = {
      {84, 3, 0, {}},
      {84, 2, 0, {}},
      {84, 0, 0, {}},
      // The third Frame stops inside its origin's x, then inside its orientation's w.
      {58, 3, 56, {"While parsing field 'x' in Vector3", "While parsing field 'origin' in Frame"}},
      {70, 3, 68, {"While parsing field 'w' in Quaternion", "While parsing field 'orientation' in Frame"}},
      // A count far beyond the data fails at the first element that is not there at all.
      {84, 0xFFFFFFFF, 84, {"While parsing field 'x' in Vector3", "While parsing field 'origin' in Frame"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.have << " bytes, count " << c.count);
    const Bytes cut = prefix(bytes, c.have);
    ByteCursor cur(cut);
    auto r = detail::read_list<Frame>(cur, c.count);
    if (c.fail_at == 0) {
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(r->size(), c.count);
      for (std::size_t i = 0; i < r->size(); ++i) EXPECT_EQ((*r)[i].origin.x, static_cast<float>(i));
      EXPECT_EQ(cur.position(), 28 * c.count);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
      EXPECT_EQ(r.error().position(), c.fail_at);
      EXPECT_EQ(context_messages(r.error()), c.frames);
    }
  }
}

TEST(CountedList, ReservesNoMoreThanTheRemainingBytesHold) {
  // 0xFFFFFFFF elements of at least 4 bytes over 10 bytes: room for two at most.
  const Bytes bytes = hex("01000000 02000000 0300");
  ByteCursor cur(bytes);
  std::vector<std::uint32_t> out;
  const auto r = detail::append_list(cur, 0xFFFFFFFF, 4, out, detail::read_value_into<std::uint32_t>);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().position(), 8u);
  EXPECT_EQ(out.size(), 3u);         // two read, the third failed in place
  EXPECT_LT(out.capacity(), 16u);    // two reserved, grown once for the third

  // A smallest size of 0 bounds nothing but the count itself.
  std::vector<std::uint8_t> small;
  ByteCursor empty;
  detail::reserve_bounded(small, 5, empty, 0);
  EXPECT_EQ(small.capacity(), 5u);
  detail::reserve_bounded(small, 1u << 30, empty, 1);
  EXPECT_EQ(small.capacity(), 5u);
}

TEST(CountedList, ElementReaderFailuresPassThroughUnchanged) {
  const Bytes bytes = hex("01 02 03 04");
  ByteCursor cur(bytes);
  const auto third_refused = [](ByteCursor& c) -> ReadResult<std::uint8_t> {
    VANTREL_TRY(const std::uint8_t v, c.read_u8());
    if (v == 3) return std::unexpected(ReadError::message(c.position(), "three"));
    return v;
  };
  auto r = detail::read_list<std::uint8_t>(cur, 4, 1, third_refused);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ReadError::Kind::Message);
  EXPECT_EQ(r.error().text(), "three");
  EXPECT_EQ(r.error().position(), 3u);
  EXPECT_TRUE(r.error().context().empty());

  ByteCursor again(bytes);
  EXPECT_EQ(detail::read_list<std::uint8_t>(again, 2, 1, third_refused).value(),
            (std::vector<std::uint8_t>{1, 2}));
}

TEST(CountedList, UnsignedCountBeforeTheList) {
  const Bytes bytes = hex("02000000 0A000000 0B000000 FF");
  ByteCursor cur(bytes);
  EXPECT_EQ(detail::read_counted_list<std::uint32_t>(cur).value(), (std::vector<std::uint32_t>{10, 11}));
  EXPECT_EQ(cur.position(), 12u);

  const Bytes cut = hex("0200");  // the count itself cut short: a bare short read
  ByteCursor short_count(cut);
  auto r = detail::read_counted_list<std::uint32_t>(short_count);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().position(), 0u);
  EXPECT_TRUE(r.error().context().empty());
}

TEST(CountedList, SignedCountAsANamedField) {
  struct Case {
    std::int32_t count;
    ReadError::Kind kind;
    std::size_t position;
    std::string text;
  };
  // After a 4-byte id: the count at 4, two words at 8.
  const Case cases[] = {
      {2, ReadError::Kind::Message, 0, ""},  // reads
      {-1, ReadError::Kind::Message, 8, "negative list count -1"},
      {INT_MIN, ReadError::Kind::Message, 8, "negative list count -2147483648"},
      {3, ReadError::Kind::ShortRead, 16, "failed to fill whole buffer"},
      {INT_MAX, ReadError::Kind::ShortRead, 16, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ByteBuffer buf;
    buf.write_u32(0x04000001);
    buf.write_i32(c.count);
    buf.write_u32(7);
    buf.write_u32(8);
    const Bytes bytes = buf.take();
    ByteCursor cur(bytes);
    RecordReader reader(cur, "Demo");
    ASSERT_TRUE(reader.value<std::uint32_t>("id").has_value());
    auto r = detail::read_list_field<std::uint32_t>(reader, "items");
    if (c.text.empty()) {
      EXPECT_EQ(r.value(), (std::vector<std::uint32_t>{7, 8}));
      EXPECT_EQ(cur.position(), 16u);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().position(), c.position);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(context_messages(r.error()), Strings{"While parsing field 'items' in Demo"});
    EXPECT_EQ(cur.position(), 0u);  // back at the record's start
  }
}

TEST(IntList, ReadsAllOrNothing) {
  // Three i16 values; a fourth is asked for in the second case.
  const Bytes bytes = hex("0100 FEFF 0300");
  InlineList<std::int16_t, 8> out{9, 9, 9, 9, 9};
  ByteCursor cur(bytes);
  ASSERT_TRUE(detail::read_int_list(cur, 3, out).has_value());
  EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.end()), (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(cur.position(), 6u);

  for (const std::uint64_t count : {std::uint64_t{4}, std::uint64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(count);
    ByteCursor from_one(bytes);
    from_one.seek(2);
    std::vector<std::int16_t> untouched{5};
    auto r = detail::read_int_list(from_one, count, untouched);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
    EXPECT_EQ(r.error().position(), 2u);  // the list's first byte, not the first missing one
    EXPECT_EQ(from_one.position(), 2u);
    EXPECT_EQ(untouched, std::vector<std::int16_t>{5});
  }
}

TEST(IntList, ShortCopiesOfEveryLength) {
  // Lengths around each piece size of the short copy, each checked against a plain copy.
  Bytes src(70);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t n = 0; n <= src.size(); ++n) {
    SCOPED_TRACE(n);
    Bytes dst(n + 2, 0xEE);
    detail::copy_short(dst.data() + 1, src.data(), n);
    EXPECT_EQ(Bytes(dst.begin() + 1, dst.end() - 1), Bytes(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(dst.front(), 0xEE);
    EXPECT_EQ(dst.back(), 0xEE);
  }
}
