/*
 * These tests exercise Animation's reader. A 16-byte header of id, flags, part count and frame
 * count comes first. If flag bit 0 is set, a root pose per frame follows, and then one
 * AnimationFrame per frame, each holding part_count poses and its hooks. The tests cover
 * header-only records, flag handling, trailing bytes, short reads with their context, and frame
 * errors surfacing unchanged. The last test requires read_first_frame to match a full read's
 * success, cursor position, error and first frame on every prefix.
 */
#include "vantrel/dat/file_type/animation.hpp"

#include <gtest/gtest.h>

#include "vantrel/test_support/bytes.hpp"
#include "vantrel/test_support/model_builder.hpp"
#include "vantrel/test_support/short_read.hpp"

using namespace vantrel::dat;
using namespace vantrel::test;

namespace {

// Overwrites four bytes in place, little-endian, to patch flags or a hook type inside encoded
// bytes.
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(Animation, EmptyHeaderDecodesWhateverTheFlags) {
  for (std::uint32_t flags : {0u, 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(flags);
    // id, flags, part_count 3, num_frames 0
    Bytes bytes = hex("01000003 00000000 03000000 00000000");
    set_u32(bytes, 4, flags);
    ByteCursor cur(bytes);
    const Animation a = Animation::read(cur).value();
    // With zero frames, setting flag bit 0 adds no root poses, so exactly the header is consumed.
    EXPECT_EQ(cur.position(), 16u);
    EXPECT_EQ(a.id, 0x03000001u);
    EXPECT_EQ(a.part_count, 3u);
    EXPECT_TRUE(a.root_frames.empty());
    EXPECT_TRUE(a.part_frames.empty());
  }
}

TEST(Animation, OnlyFlagBitZeroDecidesRootFrames) {
  struct Case {
    std::uint32_t flags;
    bool roots;
  };
  // 0xFFFFFFFE sets every bit except bit 0, so it must behave like 0.
  for (const Case& c : {Case{0, false}, Case{0xFFFFFFFE, false}, Case{1, true},
                        Case{0xFFFFFFFF, true}}) {
    SCOPED_TRACE(c.flags);
    const Animation want = animation(0x03000001, 2, 2, c.roots);
    Bytes bytes = encode(want);
    set_u32(bytes, 4, c.flags);
    ByteCursor cur(bytes);
    const Animation a = Animation::read(cur).value();
    // The decoded animation equals the encoded one whatever the other flag bits hold.
    EXPECT_EQ(a, want);
    EXPECT_EQ(cur.position(), bytes.size());
    // Without root frames the first AnimationFrame starts at offset 16.
    EXPECT_EQ(bytes.size(), 16 + (c.roots ? 2 * 28 : 0) + 2 * (2 * 28 + 4u));
  }
}

TEST(Animation, TrailingBytesAreLeftUnread) {
  const Animation want = animation(0x03000002, 1, 3, true);
  const Bytes bytes = encode(want);
  const Bytes longer = concat({bytes, hex("01020304 05")});
  ByteCursor cur(longer);
  EXPECT_EQ(Animation::read(cur).value(), want);
  // The five extra bytes remain unread after the cursor.
  EXPECT_EQ(cur.position(), bytes.size());
}

TEST(Animation, EveryPrefixIsAShortRead) {
  Animation a = animation(0x03000001, 2, 3, true);
  a.part_frames[1].hooks = {short_variable_hook(), fixed_hook(13, 1)};
  const Bytes bytes = encode(a);
  expect_every_prefix_short(bytes, Animation::read, [](std::size_t n, const ReadError& e) {
    if (n < 16) {
      EXPECT_TRUE(e.context().empty());  // the header adds no frame
    }
  });
}

TEST(Animation, FrameErrorsPassThroughUnchanged) {
  Animation a = animation(0x03000001, 1, 2);
  a.part_frames[1].hooks = {fixed_hook(1, 0)};
  Bytes bytes = encode(a);
  // 16 bytes of header, the first frame's 28-byte pose and 4-byte hook count, then the second
  // frame's pose and hook count: offset 80.
  const std::size_t hook_type_at = 16 + (28 + 4) + 28 + 4;
  set_u32(bytes, hook_type_at, 99);
  ByteCursor cur(bytes);
  auto r = Animation::read(cur);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Unsupported AnimationHook type: 0x00000063");
  // The reported position is past the hook's type and direction, so 80 + 8 = 88.
  EXPECT_EQ(r.error().position(), hook_type_at + 8);

  // The root pose starts at 16, so 5 bytes in falls inside origin's y. The context lists the
  // innermost field first.
  const Bytes cut = prefix(encode(animation(0x03000001, 1, 1, true)), 16 + 5);
  ByteCursor in_root(cut);
  EXPECT_EQ(context_messages(Animation::read(in_root).error()),
            (std::vector<std::string>{"While parsing field 'y' in Vector3",
                                      "While parsing field 'origin' in Frame"}));
}

TEST(Animation, HugeCountsEndInAShortRead) {
  struct Case {
    std::uint32_t flags, part_count, num_frames;
  };
  for (const Case& c : {Case{1, 1, 0xFFFFFFFF}, Case{0, 0, 0xFFFFFFFF}, Case{0, 0xFFFFFFFF, 0xFFFFFFFF},
                        Case{0, 0xFFFFFFFF, 1}}) {
    ByteBuffer buf;
    for (std::uint32_t v : {0x03000001u, c.flags, c.part_count, c.num_frames}) buf.write_u32(v);
    // Sixty-four zero bytes after the header are far too few for any of these counts, so each read
    // must end short.
    for (int i = 0; i < 16; ++i) buf.write_u32(0);
    const Bytes bytes = buf.take();
    ByteCursor cur(bytes);
    auto r = Animation::read(cur);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ReadError::Kind::ShortRead);
  }
}

TEST(AnimationFirstFrame, IsReadsFirstFrameAndFailsWhereReadFails) {
  // Root frames or not, hooks on the first and on later frames, no frames, trailing bytes.
  std::vector<Bytes> records;
  for (const bool roots : {false, true}) {
    Animation a = animation(0x03000001, 3, 4, roots);
    a.part_frames[0].hooks = {fixed_hook(2, 1)};
    a.part_frames[2].hooks = {short_variable_hook(), fixed_hook(13, 1)};
    records.push_back(encode(a));
  }
  records.push_back(encode(animation(0x03000002, 2, 0, true)));
  records.push_back(concat({encode(animation(0x03000003, 1, 2)), hex("0102")}));
  // A bad hook type on the last frame: read fails there, so must the first-frame read.
  Animation bad = animation(0x03000004, 1, 3);
  bad.part_frames[2].hooks = {fixed_hook(1, 0)};
  Bytes bad_bytes = encode(bad);
  // The last hook's payload is 4 bytes and its type field sits 8 bytes before that, so this
  // patches the type to 99.
  set_u32(bad_bytes, bad_bytes.size() - 4 - 8, 99);
  records.push_back(bad_bytes);

  for (std::size_t r = 0; r < records.size(); ++r) {
    // Every prefix too, each copied so that AddressSanitizer sees an over-read.
    for (std::size_t n = 0; n <= records[r].size(); ++n) {
      SCOPED_TRACE(testing::Message() << "record " << r << " prefix " << n);
      const Bytes cut = prefix(records[r], n);
      ByteCursor full_cur(cut), first_cur(cut);
      const auto full = Animation::read(full_cur);
      const auto first = Animation::read_first_frame(first_cur);
      ASSERT_EQ(first.has_value(), full.has_value());
      EXPECT_EQ(first_cur.position(), full_cur.position());
      // On failure, the first-frame reader must fail with the same error at the same position.
      if (!full) {
        EXPECT_EQ(first.error(), full.error());
        continue;
      }
      if (full->part_frames.empty()) {
        // An animation with no frames has no first frame, and the result is an empty optional.
        EXPECT_EQ(*first, std::nullopt);
      } else {
        EXPECT_EQ(*first, full->part_frames.front());
      }
    }
  }
}
